// Clients writing through linked tables to one SQLite source: a write
// transaction takes the source's write lock at its start, so a second writer
// waits there holding nothing; one that cannot get it within the query limit
// fails, naming the table, and the other writer goes on.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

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

// The second writer waits at its start, holding nothing at the source, and
// goes on as soon as the first commits: the first's COMMIT is not held by it.
TEST_F(TwoWriters, TheSecondWriterWaitsAtItsStartAndGoesOnWhenTheFirstCommits) {
    allowWrites();
    EXPECT_EQ(runOther("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')"), "");
    EXPECT_EQ(runOther("SELECT ovd_allow_writes(1)"), "");
    ASSERT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'mine' WHERE id = 1"), "");
    std::string second = "not run";
    std::thread other([&] { second = runOther("BEGIN; UPDATE z_ITEMS SET name = name || '+' WHERE id = 1; COMMIT"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run("COMMIT"), "");
    other.join();
    EXPECT_EQ(second, "");
    EXPECT_EQ(atSource("SELECT name FROM ITEMS ORDER BY id"), (Lines{"mine+", "two", "three"}));
}

// A first writer that holds its transaction past the limit: the second fails
// at its start, naming the table and the lock, and the first still commits.
TEST_F(TwoWriters, TheWriterThatCannotGetTheLockFailsAndTheOtherCommits) {
    allowWrites();
    EXPECT_EQ(runOther("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')"), "");
    EXPECT_EQ(runOther("SELECT ovd_allow_writes(1)"), "");
    ASSERT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'mine' WHERE id = 1"), "");
    std::string blocked = runOther("BEGIN; UPDATE z_ITEMS SET name = 'theirs' WHERE id = 2");
    EXPECT_TRUE(contains(blocked, "'z_ITEMS'")) << blocked;
    EXPECT_TRUE(contains(blocked, "locked")) << blocked;
    runOther("ROLLBACK");
    EXPECT_EQ(run("COMMIT"), "");
    EXPECT_EQ(atSource("SELECT name FROM ITEMS ORDER BY id"), (Lines{"mine", "two", "three"}));
}

// A reader that keeps its transaction open holds the writer's COMMIT up to
// the query limit; the COMMIT then fails and says so, and a later one works.
TEST_F(TwoWriters, ACommitHeldByAnOpenReaderFailsWithinTheLimit) {
    allowWrites();
    ASSERT_EQ(runOther("BEGIN; SELECT count(*) FROM z_ITEMS"), "");
    ASSERT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'mine' WHERE id = 1"), "");
    std::string commit = run("COMMIT");
    EXPECT_TRUE(contains(commit, "locked")) << commit;
    run("ROLLBACK");
    // A transaction that only read ends at the source with the next read.
    EXPECT_EQ(runOther("COMMIT; SELECT count(*) FROM z_ITEMS"), "");
    EXPECT_EQ(run("UPDATE z_ITEMS SET name = 'mine' WHERE id = 1"), "");
    EXPECT_EQ(atSource("SELECT name FROM ITEMS WHERE id = 1"), (Lines{"mine"}));
}

// Writers on their own copies of the output, each reading a counter and
// writing it back one higher in its own transactions: every increment counts.
TEST_F(TwoWriters, ReadThenIncrementTransactionsLoseNoIncrement) {
    ::setenv(odbc::kQueryTimeoutVariable, "60", 1);
    allowWrites();
    db_.reset();
    constexpr int kWriters = 4, kEach = 25;
    std::vector<std::string> failures(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        const std::string copy = dir_.file("copy" + std::to_string(w) + ".mdb");
        std::filesystem::copy_file(path_, copy);
        writers.emplace_back([copy, w, &failures] {
            auto db = Database::open(copy);
            auto exec = [&](const std::string& sql) {
                char* err = nullptr;
                if (sqlite3_exec(db->handle(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK && failures[w].empty())
                    failures[w] = err ? err : "failed";
                sqlite3_free(err);
            };
            exec("SELECT ovd_allow_writes(1)");
            for (int i = 0; i < kEach; ++i) exec("BEGIN; UPDATE z_ITEMS SET qty = qty + 1 WHERE id = 1; COMMIT");
        });
    }
    for (auto& t : writers) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "");
    EXPECT_EQ(atSource("SELECT qty FROM ITEMS WHERE id = 1"), (Lines{std::to_string(5 + kWriters * kEach)}));
}

}  // namespace
}  // namespace ovd::engine::testing
