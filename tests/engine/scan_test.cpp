// Scans read ahead on a worker thread give the rows the SQLite thread alone
// gives, stop cleanly when SQLite stops early, and bring a failure of the
// source back as the driver's error; point reads by key reuse one prepared
// statement per table and plan.
#include <cstdlib>

#include "engine/read_ahead.hpp"
#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

// Sets OVD_READ_AHEAD for the life of the object.
class ReadAheadSetting {
public:
    explicit ReadAheadSetting(const char* value) { setenv(kReadAheadVariable, value, 1); }
    ~ReadAheadSetting() { unsetenv(kReadAheadVariable); }
};

class Scans : public EngineSourceTest {
protected:
    // BIG: 40,000 rows over NUMS, several blocks of the read-ahead; BAD: a
    // view whose rows past the 150th make the source fail while rows come.
    void SetUp() override {
        EngineSourceTest::SetUp();
        if (::testing::Test::IsSkipped()) return;
        if (maria()) {
            sourceSql("CREATE OR REPLACE VIEW BIG AS SELECT a.id * 1000 + b.id AS id, a.tag AS tag, b.n AS n "
                      "FROM NUMS a CROSS JOIN NUMS b");
            sourceSql("CREATE OR REPLACE FUNCTION boom(i INT) RETURNS INT DETERMINISTIC BEGIN IF i > 150 THEN "
                      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'boom past 150'; END IF; RETURN i; END");
            sourceSql("CREATE OR REPLACE VIEW BAD AS SELECT id, boom(id) AS v FROM NUMS");
        } else if (pg()) {
            sourceSql("CREATE OR REPLACE VIEW \"BIG\" AS SELECT a.id * 1000 + b.id AS id, a.tag AS tag, b.n AS n "
                      "FROM \"NUMS\" a CROSS JOIN \"NUMS\" b");
            sourceSql("CREATE OR REPLACE VIEW \"BAD\" AS SELECT id, 1 / (150 - id) AS v FROM \"NUMS\"");
        } else {
            // A table: the columns of an SQLite view carry no declared type.
            sourceSql("CREATE TABLE IF NOT EXISTS BIG(id INTEGER NOT NULL PRIMARY KEY, tag VARCHAR(10), n INTEGER)");
            sourceSql("INSERT OR IGNORE INTO BIG SELECT a.id * 1000 + b.id, a.tag, b.n FROM NUMS a CROSS JOIN NUMS b");
            sourceSql("CREATE VIEW IF NOT EXISTS BAD AS SELECT id, CASE WHEN id > 150 "
                      "THEN abs(-9223372036854775807 - 1) ELSE id END AS v FROM NUMS");
        }
    }
    // The driver's words for the failure BAD meets.
    const char* badMessage() const { return maria() ? "boom past 150" : pg() ? "division by zero" : "integer overflow"; }
};

TEST_P(Scans, ReadAheadGivesTheRowsOfAScanWithout) {
    link("BIG");
    const std::string summary =
        "SELECT count(*), sum(id), sum(n), count(n), sum(CAST(substr(tag, 2) AS INTEGER)) FROM z_BIG";
    const std::string ordered = "SELECT id, tag, n FROM z_BIG WHERE id % 1000 = 7 ORDER BY id";
    Rows withWorker = query(summary), someWith = query(ordered);
    ReadAheadSetting off("off");
    EXPECT_EQ(withWorker, query(summary));
    EXPECT_EQ(withWorker, (Rows{{"i:40000", "i:4024020000", "i:107000", "i:36000", "i:40200"}}));
    EXPECT_EQ(someWith, query(ordered));
    EXPECT_EQ(someWith.size(), 200u);
}

TEST_P(Scans, StoppingEarlyLeavesTheTableReadable) {
    link("BIG");
    // No LIMIT reaches the source here (SQLite alone judges id + 0), so the
    // worker has blocks in flight when SQLite stops.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(query("SELECT count(*), min(id) > 1000 FROM (SELECT id FROM z_BIG WHERE id + 0 > 1000 LIMIT 2)"),
                  (Rows{{"i:2", "i:1"}}));
    EXPECT_EQ(query("SELECT count(*) FROM z_BIG"), (Rows{{"i:40000"}}));
}

TEST_P(Scans, ASourceFailingMidScanReportsTheDriversError) {
    link("BAD");
    for (const char* setting : {"on", "off"}) {
        SCOPED_TRACE(setting);
        ReadAheadSetting s(setting);
        Rows got = query("SELECT id, v FROM z_BAD");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0][0].find(badMessage()), std::string::npos) << got[0][0];
        // The connection stays usable for the next scan.
        EXPECT_EQ(query("SELECT count(*) FROM z_BAD WHERE id < 100"), (Rows{{"i:99"}}));
    }
}

TEST_P(Scans, PointReadsByKeyPrepareOnce) {
    link("NUMS");
    sqlite3* h = db_->handle();
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT id, tag FROM z_NUMS WHERE id = ?", -1, &st, nullptr), SQLITE_OK);
    const auto before = db_->sourceStatistics();
    for (int id : {5, 17, 300, 42}) {
        sqlite3_bind_int(st, 1, id);
        int rc = sqlite3_step(st);
        if (id == 300) {
            EXPECT_EQ(rc, SQLITE_DONE);
        } else {
            ASSERT_EQ(rc, SQLITE_ROW) << sqlite3_errmsg(h);
            EXPECT_EQ(sqlite3_column_int(st, 0), id);
            EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "T" + std::to_string(id % 3));
            EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        }
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    const auto after = db_->sourceStatistics();
    EXPECT_EQ(after.statements - before.statements, 4u);
    EXPECT_LE(after.prepared - before.prepared, 1u);
    // Two cursors of one table at once (a self-join) each get a statement.
    EXPECT_EQ(query("SELECT a.id, b.id FROM z_NUMS a JOIN z_NUMS b ON b.id = a.id + 1 WHERE a.id IN (3, 199, 200) "
                    "ORDER BY a.id"),
              (Rows{{"i:3", "i:4"}, {"i:199", "i:200"}}));
}

// An SQLite table's rowid column holds whole numbers only and is read as it
// is, the other columns tagged with their kind: both read exactly, to the
// ends of the 64-bit range.
TEST_P(Scans, RowidColumnsReadExactly) {
    if (GetParam() != Source::SQLite) OVD_NOT_APPLICABLE("a rowid column is SQLite's");
    sourceSql("DROP TABLE IF EXISTS EDGE");
    sourceSql("CREATE TABLE EDGE(id INTEGER NOT NULL PRIMARY KEY, n INTEGER, r DOUBLE)");
    sourceSql("INSERT INTO EDGE VALUES (9223372036854775807, 1, 0.1), (-9223372036854775808, 2, 'x'), (0, 3, 2)");
    link("EDGE");
    EXPECT_EQ(query("SELECT id, typeof(id), r FROM z_EDGE ORDER BY n"),
              (Rows{{"i:9223372036854775807", "t:integer", "r:0.1"},
                    {"i:-9223372036854775808", "t:integer", "t:x"},
                    {"i:0", "t:integer", "r:2"}}));
    EXPECT_EQ(query("SELECT n FROM z_EDGE WHERE id = -9223372036854775808"), (Rows{{"i:2"}}));
}

INSTANTIATE_TEST_SUITE_P(Sources, Scans, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
