// Statements that change many rows, each its own transaction, so their
// changes go to the source in batches: the source ends up holding what an
// ordinary table of the output holds after the same statement, a statement
// SQLite refuses is refused whole, and a row changed at the source between
// the read and the write is still a write conflict.
#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

struct BatchCase {
    Source source;
    const char* sql;  // on the table "T": z_ITEMS, then the model
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << sourceLabel(c.source) << ": " << c.sql; }

class Batched : public WriteFixture, public ::testing::WithParamInterface<BatchCase> {
protected:
    Source source() const override { return GetParam().source; }
    void SetUp() override {
        WriteFixture::SetUp();
        if (::testing::Test::IsSkipped()) return;
        // Rows 10 to 1209: more than two batches.
        auto& cfg = testsupport::OdbcConfig::get();
        if (pg())
            cfg.runPostgresSql("ovd_writes", "INSERT INTO \"ITEMS\" SELECT g, 'n' || g, g % 7, NULL FROM "
                                             "generate_series(10, 1209) g");
        else if (maria())
            cfg.runMariaSql("ovd_writes", "INSERT INTO ITEMS SELECT seq, CONCAT('n', seq), seq % 7, NULL FROM "
                                          "seq_10_to_1209");
        else
            runOnFile("WITH RECURSIVE g(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM g WHERE i < 1209) "
                      "INSERT INTO ITEMS SELECT i, 'n' || i, i % 7, NULL FROM g");
        allowWrites();
        ASSERT_EQ(run("CREATE TABLE model(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER CHECK (qty "
                      ">= 0), note VARCHAR(20))"),
                  "");
        ASSERT_EQ(run("INSERT INTO model SELECT id, name, qty, note FROM z_ITEMS"), "");
    }
    static std::string on(std::string sql, const std::string& table) {
        for (size_t at = sql.find(" T"); at != std::string::npos; at = sql.find(" T", at + 1))
            if (at + 2 == sql.size() || sql[at + 2] == ' ') sql.replace(at + 1, 1, table);
        return sql;
    }
    Lines model() {
        Lines out;
        for (const auto& row : query("SELECT id, name, qty, coalesce(note, '') FROM model ORDER BY id"))
            out.push_back(row[0].substr(2) + "|" + row[1].substr(2) + "|" + row[2].substr(2) + "|" + row[3].substr(2));
        return out;
    }
    Lines source() {
        return atSource("SELECT id, name, qty, coalesce(note, '') FROM " + at("ITEMS") + " ORDER BY id");
    }
};

TEST_P(Batched, TheSourceHoldsWhatSQLiteHolds) {
    const std::string linked = run(on(GetParam().sql, "z_ITEMS"));
    const std::string plain = run(on(GetParam().sql, "model"));
    EXPECT_EQ(linked.empty(), plain.empty()) << linked << " / " << plain;
    EXPECT_EQ(source(), model());
}

struct Change {
    sqlite3* db;
    std::string sql;
    bool done = false;
};

// Changes row 700 at the source once, while the statement reads.
void changeAtSource(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* c = static_cast<Change*>(sqlite3_user_data(ctx));
    if (!c->done && sqlite3_value_int64(argv[0]) == 700) {
        c->done = true;
        sqlite3_exec(c->db, c->sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_result_int(ctx, 1);
}

class BatchedConflict : public Batched {};

TEST_P(BatchedConflict, ARowChangedAtTheSourceIsAWriteConflict) {
    link("ITEMS", "z_SAME");
    Change change{db_->handle(), "UPDATE z_SAME SET note = 'theirs' WHERE id = 700"};
    sqlite3_create_function(db_->handle(), "change_at_source", 1, SQLITE_UTF8, &change, changeAtSource, nullptr,
                            nullptr);
    const Lines before = source();
    std::string failure = run("UPDATE z_ITEMS SET note = 'mine' WHERE change_at_source(id)");
    EXPECT_TRUE(change.done);
    EXPECT_TRUE(contains(failure, "Write conflict on 'z_ITEMS'")) << failure;
    EXPECT_TRUE(contains(failure, "id = 700")) << failure;
    Lines after = source();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].rfind("700|", 0) != 0) {
            EXPECT_EQ(after[i], before[i]);
        }
    }
}

std::vector<BatchCase> batchCases() {
    const char* statements[] = {
        "UPDATE T SET note = 'same'",
        "UPDATE T SET note = 'x', qty = 3 WHERE id > 2",
        "DELETE FROM T WHERE id >= 2",
        "DELETE FROM T",
        // Refused by the check at the first row, and at a later one.
        "UPDATE T SET qty = -1",
        "UPDATE T SET qty = qty - 6 WHERE id >= 10",
        // Every row onto one key.
        "UPDATE T SET id = 5000 WHERE id >= 10",
    };
    std::vector<BatchCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (const char* sql : statements) out.push_back({s, sql});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, BatchedConflict,
                         ::testing::Values(BatchCase{Source::SQLite, ""}, BatchCase{Source::PostgreSQL, ""},
                                           BatchCase{Source::MariaDB, ""}),
                         [](const auto& i) { return sourceLabel(i.param.source); });

INSTANTIATE_TEST_SUITE_P(Sources, Batched, ::testing::ValuesIn(batchCases()), [](const auto& i) {
    return sourceLabel(i.param.source) + "_" + std::to_string(i.index % 7);
});

}  // namespace
}  // namespace ovd::engine::testing
