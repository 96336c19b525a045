// Every change another client made between a statement's read and its write
// is a write conflict, on every column read and byte for byte; a value the
// source holds exactly is never one.
#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

enum class Kind { Update, Delete };

struct ConflictCase {
    Source source;
    Kind kind;
    const char* theirs;  // the note another client writes over 'a'
};

void PrintTo(const ConflictCase& c, std::ostream* os) {
    *os << sourceLabel(c.source) << (c.kind == Kind::Update ? "/Update/" : "/Delete/") << "'" << c.theirs << "'";
}

class ChangedUnderfoot : public WriteFixture, public ::testing::WithParamInterface<ConflictCase> {
protected:
    Source source() const override { return GetParam().source; }
};

struct Change {
    sqlite3* db;
    std::string sql;
};

// Runs as a WHERE term, after the row was read: another linked table over the
// same source table changes the row the statement is about to write.
void changeAtSource(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* c = static_cast<Change*>(sqlite3_user_data(ctx));
    int rc = sqlite3_exec(c->db, c->sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_result_int(ctx, rc == SQLITE_OK);
}

TEST_P(ChangedUnderfoot, IsAWriteConflictAndNothingIsWritten) {
    const ConflictCase& c = GetParam();
    allowWrites();
    link("ITEMS", "z_SAME");
    Change change{db_->handle(), std::string("UPDATE z_SAME SET note = '") + c.theirs + "' WHERE id = 1"};
    sqlite3_create_function(db_->handle(), "change_at_source", 1, SQLITE_UTF8, &change, changeAtSource, nullptr,
                            nullptr);
    // The statement reads no column but the key; the conflict check reads the rest.
    const std::string sql = c.kind == Kind::Update ? "UPDATE z_ITEMS SET qty = 0 WHERE id = 1 AND change_at_source(id)"
                                                   : "DELETE FROM z_ITEMS WHERE id = 1 AND change_at_source(id)";
    std::string failure = run(sql);
    EXPECT_TRUE(contains(failure, "Write conflict on 'z_ITEMS'")) << failure;
    EXPECT_TRUE(contains(failure, "id = 1")) << failure;
    EXPECT_EQ(atSource("SELECT qty, note FROM " + at("ITEMS") + " WHERE id = 1"), (Lines{"5|a"}));
}

std::vector<ConflictCase> conflictCases() {
    std::vector<ConflictCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (Kind k : {Kind::Update, Kind::Delete})
            // Another value; another letter case; a trailing blank (equal
            // under a case-blind, blank-padding collation, not in bytes).
            for (const char* theirs : {"theirs", "A", "a "}) out.push_back({s, k, theirs});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, ChangedUnderfoot, ::testing::ValuesIn(conflictCases()), [](const auto& i) {
    std::string name = sourceLabel(i.param.source) + (i.param.kind == Kind::Update ? "_Update_" : "_Delete_");
    const std::string value = i.param.theirs;
    return name + (value == "theirs" ? "OtherValue" : value == "A" ? "OtherCase" : "TrailingBlank");
});

}  // namespace
}  // namespace ovd::engine::testing
