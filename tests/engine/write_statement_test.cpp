// Statement forms SQLite users write against a linked table: those whose
// meaning cannot be kept are refused before anything reaches the source, and
// the transaction around them goes on.
#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

struct FormCase {
    Source source;
    const char* sql;
    const char* refusal;  // part of the message
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << sourceLabel(c.source) << ": " << c.sql; }

class StatementForm : public WriteFixture, public ::testing::WithParamInterface<FormCase> {
protected:
    Source source() const override { return GetParam().source; }
};

TEST_P(StatementForm, IsRefusedBeforeAnythingIsSentAndTheTransactionGoesOn) {
    allowWrites();
    ASSERT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'kept' WHERE id = 2"), "");
    std::string refusal = run(GetParam().sql);
    EXPECT_TRUE(contains(refusal, GetParam().refusal)) << refusal;
    EXPECT_EQ(run("COMMIT"), "");
    EXPECT_EQ(atSource("SELECT id, name, qty FROM " + at("ITEMS") + " ORDER BY id"),
              (Lines{"1|one|5", "2|kept|1", "3|three|7"}));
}

std::vector<FormCase> formCases() {
    const std::vector<std::pair<const char*, const char*>> forms = {
        {"INSERT OR IGNORE INTO z_ITEMS(id, name) VALUES (4, 'new'), (1, 'dup')", "INSERT OR IGNORE is not supported"},
        {"INSERT OR REPLACE INTO z_ITEMS(id, name) VALUES (1, 'dup')", "INSERT OR REPLACE (or REPLACE) is not"},
        {"REPLACE INTO z_ITEMS(id, name) VALUES (1, 'dup')", "INSERT OR REPLACE (or REPLACE) is not"},
        {"INSERT OR FAIL INTO z_ITEMS(id, name) VALUES (4, 'new'), (1, 'dup')", "INSERT OR FAIL is not supported"},
        {"UPDATE OR IGNORE z_ITEMS SET qty = qty - 6", "UPDATE OR IGNORE is not supported"},
        {"UPDATE OR REPLACE z_ITEMS SET id = 1 WHERE id = 3", "UPDATE OR REPLACE is not supported"},
        {"INSERT INTO z_ITEMS(id, name) VALUES (1, 'dup') ON CONFLICT DO NOTHING", "UPSERT not implemented"},
        {"INSERT INTO z_ITEMS(id, name) VALUES (1, 'dup') ON CONFLICT(id) DO UPDATE SET name = 'x'",
         "UPSERT not implemented"},
    };
    std::vector<FormCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (const auto& [sql, refusal] : forms) out.push_back({s, sql, refusal});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, StatementForm, ::testing::ValuesIn(formCases()), [](const auto& i) {
    std::string name = sourceLabel(i.param.source) + "_" + std::to_string(i.index);
    return name;
});

class InsertForms : public Writes {};

// A row with every column NULL: each column takes the source's default, in
// the form each source knows (MariaDB has no DEFAULT VALUES).
TEST_P(InsertForms, ARowOfNullsTakesTheDefaults) {
    allowWrites();
    EXPECT_EQ(run("INSERT INTO z_LOOSE VALUES (NULL, NULL)"), "");
    EXPECT_EQ(run("INSERT INTO z_LOOSE(b) VALUES (NULL)"), "");
    EXPECT_EQ(atSource("SELECT count(*), count(a), count(b) FROM " + at("LOOSE")), (Lines{"3|1|1"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, InsertForms, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
