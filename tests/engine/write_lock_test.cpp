// Two clients writing through linked tables to one SQLite source: a write
// that cannot get the source's lock fails within the query limit, naming the
// table, and the other writer goes on.
#include <cstdlib>
#include <optional>

#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

class TwoWriters : public WriteFixture {
protected:
    Source source() const override { return Source::SQLite; }
    void SetUp() override {
        // The limit a stalled lock may take; the driver's own waits 100 seconds.
        const char* before = std::getenv(odbc::kQueryTimeoutVariable);
        if (before) saved_ = before;
        ::setenv(odbc::kQueryTimeoutVariable, "2", 1);
        WriteFixture::SetUp();
        otherPath_ = dir_.file("other.mdb");
        Database::create(otherPath_, "", 32);
        other_ = Database::open(otherPath_);
        other_->appendTableDef(other_->createTableDef("z_ITEMS", 131072, "ITEMS", connect()));
    }
    void TearDown() override {
        other_.reset();
        if (saved_) ::setenv(odbc::kQueryTimeoutVariable, saved_->c_str(), 1);
        else ::unsetenv(odbc::kQueryTimeoutVariable);
    }
    std::string runOther(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(other_->handle(), sql.c_str(), nullptr, nullptr, &err);
        std::string msg = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        return msg;
    }

    std::optional<std::string> saved_;
    std::string otherPath_;
    std::unique_ptr<Database> other_;
};

// The first writer has read in its transaction when the second takes the
// write lock: the first can never write before the second ends, and the
// second cannot commit while the first holds its read.
TEST_F(TwoWriters, TheWriterThatCannotGetTheLockFailsAndTheOtherCommits) {
    allowWrites();
    EXPECT_EQ(runOther("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')"), "");
    EXPECT_EQ(runOther("SELECT ovd_allow_writes(1)"), "");
    // A write that matches no row still opens the source transaction and reads.
    ASSERT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'none' WHERE id = 99"), "");
    ASSERT_EQ(runOther("BEGIN; UPDATE z_ITEMS SET name = 'theirs' WHERE id = 2"), "");
    std::string blocked = run("UPDATE z_ITEMS SET name = 'mine' WHERE id = 1");
    EXPECT_TRUE(contains(blocked, "'z_ITEMS'")) << blocked;
    EXPECT_TRUE(contains(blocked, "locked")) << blocked;
    EXPECT_EQ(runOther("COMMIT"), "");
    run("ROLLBACK");
    EXPECT_EQ(atSource("SELECT name FROM ITEMS ORDER BY id"), (Lines{"one", "theirs", "three"}));
}

// A reader that keeps its transaction open holds the writer's COMMIT up to
// the query limit; the COMMIT then fails and says so, and a later one works.
TEST_F(TwoWriters, ACommitHeldByAnOpenReaderFailsWithinTheLimit) {
    allowWrites();
    EXPECT_EQ(runOther("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')"), "");
    EXPECT_EQ(runOther("SELECT ovd_allow_writes(1)"), "");
    ASSERT_EQ(runOther("BEGIN; UPDATE z_ITEMS SET name = 'none' WHERE id = 99"), "");
    ASSERT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'mine' WHERE id = 1"), "");
    std::string commit = run("COMMIT");
    EXPECT_TRUE(contains(commit, "locked")) << commit;
    run("ROLLBACK");
    EXPECT_EQ(runOther("COMMIT"), "");
    EXPECT_EQ(run("UPDATE z_ITEMS SET name = 'mine' WHERE id = 1"), "");
    EXPECT_EQ(atSource("SELECT name FROM ITEMS WHERE id = 1"), (Lines{"mine"}));
}

}  // namespace
}  // namespace ovd::engine::testing
