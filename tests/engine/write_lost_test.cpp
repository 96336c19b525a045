// A source connection lost in the middle of a write transaction: its writes
// are gone, so the transaction must not commit as if they were kept. The
// server ends every session of the source database, as when it is stopped or
// restarted; an SQLite source's file is taken away.
#include <unistd.h>

#include <algorithm>

#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

// What runs between the loss and the COMMIT.
enum class Then { Commit, ReadThenCommit, WriteThenCommit };

struct LostCase {
    Source source;
    Then then;
};

void PrintTo(const LostCase& c, std::ostream* os) {
    *os << sourceLabel(c.source)
        << (c.then == Then::Commit ? "/Commit" : c.then == Then::ReadThenCommit ? "/ReadThenCommit" : "/WriteThenCommit");
}

class LostMidTransaction : public WriteFixture, public ::testing::WithParamInterface<LostCase> {
protected:
    Source source() const override { return GetParam().source; }

    void endSessions() {
        auto& cfg = testsupport::OdbcConfig::get();
        if (pg()) {
            cfg.runPostgresSql("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                               cfg.pgDatabaseName("ovd_writes") + "' AND pid <> pg_backend_pid()");
        } else if (maria()) {
            const std::string client = "MYSQL_PWD='" + cfg.mariaPassword() +
                                       "' mariadb --no-defaults -N -B --protocol=TCP -h " + cfg.mariaHost() + " -P " +
                                       cfg.mariaPort() + " -u " + cfg.mariaUser();
            const std::string cmd = client + " -e \"SELECT CONCAT('KILL ', id, ';') FROM information_schema.processlist "
                                             "WHERE db = '" + cfg.mariaDatabaseName("ovd_writes") + "'\" | " + client;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        } else {
            // The file goes: what the driver writes from now on reaches no database.
            ASSERT_EQ(::unlink(sourceFile_.c_str()), 0);
        }
    }
};

TEST_P(LostMidTransaction, CommitFailsAndSaysTheWritesWereLost) {
    allowWrites();
    ASSERT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'lost' WHERE id = 1"), "");
    endSessions();
    if (GetParam().then != Then::Commit) {
        // The driver of an SQLite file still reads the file it holds open.
        if (GetParam().then == Then::WriteThenCommit || pg() || maria()) {
            EXPECT_NE(run(GetParam().then == Then::WriteThenCommit ? "UPDATE z_ITEMS SET name = 'later' WHERE id = 2"
                                                                   : "SELECT count(*) FROM z_ITEMS"),
                      "");
        }
        // Every later statement of the transaction is refused.
        for (const char* sql : {"UPDATE z_ITEMS SET name = 'after' WHERE id = 3", "SELECT count(*) FROM z_ITEMS"}) {
            std::string later = run(sql);
            EXPECT_TRUE(contains(later, "writes to the data source were lost")) << sql << ": " << later;
        }
    }
    std::string commit = run("COMMIT");
    // psqlODBC learns of the loss only from the answer to the COMMIT itself,
    // which cannot tell whether the server ended the session before or after
    // it committed.
    if (pg() && GetParam().then == Then::Commit)
        EXPECT_TRUE(contains(commit, "may or may not have committed")) << commit;
    else
        EXPECT_TRUE(contains(commit, "writes to the data source were lost")) << commit;
    run("ROLLBACK");
    if (!pg() && !maria()) runOnFile(kSqliteTables);
    // The source has none of them, and the next transaction works.
    EXPECT_EQ(atSource("SELECT name FROM " + at("ITEMS") + " ORDER BY id"), (Lines{"one", "two", "three"}));
    EXPECT_EQ(run("UPDATE z_ITEMS SET name = 'next' WHERE id = 1"), "");
    EXPECT_EQ(atSource("SELECT name FROM " + at("ITEMS") + " WHERE id = 1"), (Lines{"next"}));
}

std::vector<LostCase> lostCases() {
    std::vector<LostCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (Then t : {Then::Commit, Then::ReadThenCommit, Then::WriteThenCommit}) out.push_back({s, t});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, LostMidTransaction, ::testing::ValuesIn(lostCases()),
                         [](const auto& i) {
                             std::string s = ::testing::PrintToString(i.param);
                             std::replace(s.begin(), s.end(), '/', '_');
                             return s;
                         });

}  // namespace
}  // namespace ovd::engine::testing
