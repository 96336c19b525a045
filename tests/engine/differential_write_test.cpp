// Writes and reads in a transaction as SQLite's planner shapes them around a
// linked table. Each UPDATE or DELETE runs on a linked table and again on a
// plain SQLite table holding the same rows under the same key; the rows left
// and the count of changed rows must agree. An OR in a WHERE clause is planned
// as one scan per term with the rows merged by row id, and `rowid` names a row
// across statements, so both hold only if a row's id is its key.
// The snapshot tests change the source from a second client between two reads
// of one transaction: both reads must see the same rows.
#include <functional>
#include <iostream>
#include <sstream>

#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

// WINT: a whole-number key. WTEXT: a text key. WPAIR: a two-column key.
// WLOOSE: no key at all. CTR and CTR2: counters another client changes.
// The SQLite source runs in WAL mode, so a reader holding its snapshot does
// not block the other client's commit.
const char* kSqliteTables = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE WINT(pk INTEGER NOT NULL PRIMARY KEY, x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE WTEXT(k VARCHAR(10) NOT NULL PRIMARY KEY, x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE WPAIR(a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, x INTEGER, y INTEGER, v VARCHAR(10), PRIMARY KEY (a, b));
CREATE TABLE WLOOSE(x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE CTR(id INTEGER NOT NULL PRIMARY KEY, n INTEGER);
CREATE TABLE CTR2(id INTEGER NOT NULL PRIMARY KEY, m INTEGER);
)";

const char* kPostgresTables = R"(
CREATE TABLE "WINT"(pk INTEGER NOT NULL PRIMARY KEY, x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE "WTEXT"(k VARCHAR(10) NOT NULL PRIMARY KEY, x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE "WPAIR"(a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, x INTEGER, y INTEGER, v VARCHAR(10), PRIMARY KEY (a, b));
CREATE TABLE "WLOOSE"(x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE "CTR"(id INTEGER NOT NULL PRIMARY KEY, n INTEGER);
CREATE TABLE "CTR2"(id INTEGER NOT NULL PRIMARY KEY, m INTEGER);
)";

const char* kMariaTables = R"(
CREATE TABLE WINT(pk INTEGER NOT NULL PRIMARY KEY, x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE WTEXT(k VARCHAR(10) NOT NULL PRIMARY KEY, x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE WPAIR(a INTEGER NOT NULL, b VARCHAR(5) NOT NULL, x INTEGER, y INTEGER, v VARCHAR(10), PRIMARY KEY (a, b));
CREATE TABLE WLOOSE(x INTEGER, y INTEGER, v VARCHAR(10));
CREATE TABLE CTR(id INTEGER NOT NULL PRIMARY KEY, n INTEGER);
CREATE TABLE CTR2(id INTEGER NOT NULL PRIMARY KEY, m INTEGER);
)";

// A keyed table: its rows, and the same table as plain SQLite keeps it (a
// whole-number key is the rowid; any other key makes it WITHOUT ROWID).
struct KeyedTable {
    const char* name;
    const char* rows;   // the VALUES list, the same at the source and in the copy
    const char* plain;  // CREATE TABLE of the copy, named as the linked table
    const char* order;  // the key, to list the rows by
};

const KeyedTable kKeyedTables[] = {
    {"WINT", "(1, 10, 10, 'a'), (2, 20, 30, 'b'), (3, 30, 20, 'c'), (4, 40, 40, 'd')",
     "CREATE TABLE z_WINT(pk INTEGER PRIMARY KEY, x INTEGER, y INTEGER, v TEXT)", "pk"},
    {"WTEXT", "('k1', 10, 10, 'a'), ('k2', 20, 30, 'b'), ('k3', 30, 20, 'c'), ('k4', 40, 40, 'd')",
     "CREATE TABLE z_WTEXT(k TEXT PRIMARY KEY, x INTEGER, y INTEGER, v TEXT) WITHOUT ROWID", "k"},
    {"WPAIR", "(1, 'p', 10, 10, 'a'), (1, 'q', 20, 30, 'b'), (2, 'p', 30, 20, 'c'), (2, 'q', 40, 40, 'd')",
     "CREATE TABLE z_WPAIR(a INTEGER, b TEXT, x INTEGER, y INTEGER, v TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID",
     "a, b"},
};

// Writes whose WHERE clause SQLite plans around the table: ORs (one scan per
// term), nested AND / OR, NOT, IN (SELECT ...) over the table itself, and the
// row id, alone, in a list read by a subquery, and in an OR. {t} is the table.
const char* kWrites[] = {
    "UPDATE {t} SET v = 'u' WHERE x < 15 OR x > 25",
    "UPDATE {t} SET x = x + 1 WHERE x > 15 OR y > 15",
    "DELETE FROM {t} WHERE x = 10 OR y = 20",
    "DELETE FROM {t} WHERE x > 25 OR y > 15",
    "UPDATE {t} SET v = 'n' WHERE (x > 15 AND y < 35) OR (x = 10 AND NOT y > 15)",
    "UPDATE {t} SET y = y + 100 WHERE (x = 10 OR x = 40) AND (y = 10 OR y > 35)",
    "DELETE FROM {t} WHERE NOT (x = 20 OR x = 30)",
    "UPDATE {t} SET v = v || '!' WHERE x IN (10, 40) OR y = 20",
    "UPDATE {t} SET v = 's' WHERE x IN (SELECT y FROM {t} WHERE y > 15 OR x = 10)",
    "DELETE FROM {t} WHERE y IN (SELECT x FROM {t} WHERE x < 15 OR x > 35)",
    "DELETE FROM {t} WHERE rowid = 2",
    "DELETE FROM {t} WHERE rowid = 0",
    "UPDATE {t} SET v = 'x' WHERE rowid = 4",
    "UPDATE {t} SET v = 'x' WHERE rowid IN (SELECT rowid FROM {t} WHERE x = 20)",
    "DELETE FROM {t} WHERE rowid IN (SELECT rowid FROM {t} WHERE x > 25 OR y > 35)",
    "UPDATE {t} SET x = x + 1 WHERE rowid IN (SELECT rowid FROM {t} WHERE x > 15 OR y > 15)",
    "UPDATE {t} SET v = 'r' WHERE rowid > 2 OR x = 10",
};

std::string withTable(std::string sql, const std::string& table) {
    for (size_t at = sql.find("{t}"); at != std::string::npos; at = sql.find("{t}", at + table.size()))
        sql.replace(at, 3, table);
    return sql;
}

// Runs SQL; "" or the error message.
std::string exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = rc == SQLITE_OK ? "" : (err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return msg;
}

// What a write did: whether it failed, the rows it changed, the rows left.
struct Outcome {
    std::string error;
    int changes = 0;
    Rows rows;
};

Outcome outcomeOf(sqlite3* db, const std::string& write, const std::string& table, const std::string& order) {
    Outcome o;
    o.error = exec(db, write);
    o.changes = o.error.empty() ? sqlite3_changes(db) : 0;
    o.rows = rows(db, "SELECT * FROM " + table + " ORDER BY " + order);
    return o;
}

std::string shown(const Outcome& o) {
    std::ostringstream s;
    if (!o.error.empty()) s << "    failed: " << o.error << "\n";
    else s << "    changed " << o.changes << "\n";
    for (const auto& row : o.rows) {
        s << "   ";
        for (const auto& v : row) s << " " << v;
        s << "\n";
    }
    return s.str();
}

// Both fail, or both change the same number of rows; either way the same rows are left.
bool same(const Outcome& a, const Outcome& b) {
    return a.error.empty() == b.error.empty() && a.changes == b.changes && a.rows == b.rows;
}

class PlannedWrites : public EngineSourceTest {
protected:
    SourceTables sourceTables() const override { return {"wdiff", kSqliteTables, kPostgresTables, kMariaTables}; }
    void SetUp() override {
        EngineSourceTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        for (const char* t : {"WINT", "WTEXT", "WPAIR", "WLOOSE", "CTR", "CTR2"}) link(t);
    }
    std::string run(const std::string& sql) { return exec(db_->handle(), sql); }
    void allowWrites(bool on) {
        if (!propertySet_) {
            EXPECT_EQ(run("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')"), "");
            propertySet_ = true;
        }
        EXPECT_EQ(run(std::string("SELECT ovd_allow_writes(") + (on ? "1" : "0") + ")"), "");
    }
    // The source table holds exactly these rows again, written by another client.
    void restore(const std::string& table, const std::string& values) {
        sourceSql("DELETE FROM \"" + table + "\"");
        sourceSql("INSERT INTO \"" + table + "\" VALUES " + values);
    }
    // Runs the writes (those naming the rowid too, or not) on every keyed
    // table and on its plain copy; the number that did otherwise.
    int compareWrites(bool byRowid, int& cases, std::ostringstream& report) {
        int differ = 0;
        for (const KeyedTable& t : kKeyedTables) {
            const std::string linked = std::string("z_") + t.name;
            for (const char* write : kWrites) {
                if (!byRowid && std::string(write).find("rowid") != std::string::npos) continue;
                ++cases;
                const std::string sql = withTable(write, linked);
                restore(t.name, t.rows);
                sqlite3* plain = nullptr;
                EXPECT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
                EXPECT_EQ(exec(plain, t.plain), "");
                EXPECT_EQ(exec(plain, "INSERT INTO " + linked + " VALUES " + t.rows), "");
                const Outcome want = outcomeOf(plain, sql, linked, t.order);
                sqlite3_close(plain);
                const Outcome got = outcomeOf(db_->handle(), sql, linked, t.order);
                if (same(got, want)) continue;
                if (++differ <= 20) report << sql << "\n  linked:\n" << shown(got) << "  plain SQLite:\n" << shown(want);
            }
        }
        return differ;
    }
    bool propertySet_ = false;
};

TEST_P(PlannedWrites, EveryWriteChangesWhatSQLiteChanges) {
    allowWrites(true);
    int cases = 0;
    std::ostringstream report;
    const int differ = compareWrites(true, cases, report);
    std::cout << "planned writes " << sourceLabel(GetParam()) << ": " << cases << " writes, " << differ
              << " did otherwise than plain SQLite\n";
    EXPECT_EQ(differ, 0) << report.str();
}

// An output of an earlier version does not tell whether a key may hold
// nulls: until the table is linked again, its key is the hidden identity
// (no rowid), and every other write still does what plain SQLite does.
TEST_P(PlannedWrites, AnEarlierOutputStillWritesAsSQLite) {
    EXPECT_EQ(run("DROP TABLE ovd_source_details"), "");
    db_->close();
    db_ = Database::open(path_);
    allowWrites(true);
    int cases = 0;
    std::ostringstream report;
    EXPECT_EQ(compareWrites(false, cases, report), 0) << report.str();
    EXPECT_NE(run("UPDATE z_WINT SET v = 'x' WHERE rowid = 4").find("no such column: rowid"), std::string::npos);
}

// A table without a key has no row identity: a write by row id fails and
// names the table, whether or not a row would match; an OR still reads right.
TEST_P(PlannedWrites, ATableWithoutKeyRefusesWritesByRowId) {
    allowWrites(true);
    const char* values = "(10, 10, 'a'), (20, 30, 'b'), (30, 20, 'c')";
    for (const char* write : {"DELETE FROM z_WLOOSE WHERE rowid = 1", "DELETE FROM z_WLOOSE WHERE rowid = 99",
                              "UPDATE z_WLOOSE SET v = 'x' WHERE rowid = 2",
                              "UPDATE z_WLOOSE SET v = 'x' WHERE rowid IN (SELECT rowid FROM z_WLOOSE WHERE x = 20)",
                              "UPDATE z_WLOOSE SET v = 'x' WHERE x = 10 OR y = 20"}) {
        restore("WLOOSE", values);
        const std::string refusal = run(write);
        EXPECT_NE(refusal.find("z_WLOOSE"), std::string::npos) << write << "\n  gave: \"" << refusal << "\"";
        EXPECT_EQ(query("SELECT x, y, v FROM z_WLOOSE ORDER BY x"),
                  (Rows{{"i:10", "i:10", "t:a"}, {"i:20", "i:30", "t:b"}, {"i:30", "i:20", "t:c"}}))
            << write;
    }
    restore("WLOOSE", values);
    for (bool on : {false, true}) {
        allowWrites(on);
        EXPECT_EQ(query("SELECT x FROM z_WLOOSE WHERE x = 10 OR y = 20 OR y = 30 ORDER BY x"),
                  (Rows{{"i:10"}, {"i:20"}, {"i:30"}}))
            << "writes " << (on ? "on" : "off");
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PlannedWrites, allSources(), sourceName);

// Commits at the source from another client while a statement runs: called
// with a column's value from a WHERE term, so once per row read.
void commitElsewhere(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* commit = static_cast<std::function<void()>*>(sqlite3_user_data(ctx));
    try {
        (*commit)();
        sqlite3_result_int(ctx, 1);
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// One transaction reads one state of the source, with writes on or off; the
// next transaction reads the state another client committed meanwhile.
TEST_P(PlannedWrites, ATransactionReadsOneSnapshot) {
    const std::string counter = "SELECT n FROM z_CTR WHERE id = 1";
    const std::string both = "SELECT c.n, d.m FROM z_CTR AS c JOIN z_CTR2 AS d ON d.id = c.id WHERE c.id = 1";
    const auto bump = [&] {
        sourceSql("UPDATE \"CTR\" SET n = n + 1 WHERE id = 1");
        sourceSql("UPDATE \"CTR2\" SET m = m + 1 WHERE id = 1");
    };
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "writes on" : "writes off");
        allowWrites(on);
        restore("CTR", "(1, 5), (2, 50)");
        restore("CTR2", "(1, 7), (2, 70)");

        // Two reads of one table.
        EXPECT_EQ(run("BEGIN"), "");
        EXPECT_EQ(query(counter), (Rows{{"i:5"}}));
        bump();
        EXPECT_EQ(query(counter), (Rows{{"i:5"}}));
        EXPECT_EQ(run("COMMIT"), "");
        EXPECT_EQ(query(counter), (Rows{{"i:6"}}));

        // A join after a read of one of its tables: both tables as they were
        // when the transaction first read.
        EXPECT_EQ(run("BEGIN"), "");
        EXPECT_EQ(query(counter), (Rows{{"i:6"}}));
        bump();
        EXPECT_EQ(query(both), (Rows{{"i:6", "i:8"}}));
        EXPECT_EQ(run("COMMIT"), "");
        EXPECT_EQ(query(both), (Rows{{"i:7", "i:9"}}));

        // A transaction that ends (COMMIT or ROLLBACK, reading nothing since)
        // takes its snapshot with it: the next one reads what was committed
        // meanwhile, though SQLite tells a table nothing of a transaction
        // that only reads.
        for (const char* end : {"COMMIT", "ROLLBACK"}) {
            SCOPED_TRACE(end);
            EXPECT_EQ(run("BEGIN"), "");
            const Rows before = query(counter);
            bump();
            EXPECT_EQ(query(counter), before);
            EXPECT_EQ(run(end), "");
            EXPECT_EQ(run("BEGIN"), "");
            const Rows after = query(counter);
            EXPECT_NE(after, before);
            EXPECT_EQ(query(counter), after);
            EXPECT_EQ(run("COMMIT"), "");
        }
    }
}

// One statement reading the table twice, the other client committing in
// between: both reads see the state the statement began with.
TEST_P(PlannedWrites, AStatementReadsOneSnapshot) {
    std::function<void()> commit = [&] { sourceSql("UPDATE \"CTR\" SET n = n + 1 WHERE id = 1"); };
    ASSERT_EQ(sqlite3_create_function(db_->handle(), "commit_elsewhere", 1, SQLITE_UTF8, &commit, commitElsewhere,
                                      nullptr, nullptr),
              SQLITE_OK);
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "writes on" : "writes off");
        allowWrites(on);
        restore("CTR", "(1, 5), (2, 50)");
        EXPECT_EQ(query("SELECT n FROM z_CTR WHERE id = 1 AND commit_elsewhere(n) UNION ALL "
                        "SELECT n FROM z_CTR WHERE id = 1"),
                  (Rows{{"i:5"}, {"i:5"}}));
        EXPECT_EQ(query("SELECT n FROM z_CTR WHERE id = 1"), (Rows{{"i:6"}}));
    }
    // A lookup SQLite runs again and again (the inner side of a loop over a
    // plain table) starts alone, outside any snapshot; once it runs again the
    // statement reads one state, and one that changed in between is refused,
    // not answered from two states.
    EXPECT_EQ(run("CREATE TEMP TABLE twice(k INTEGER)"), "");
    EXPECT_EQ(run("INSERT INTO twice VALUES (1), (1), (1)"), "");
    const std::string loop = "SELECT c.n FROM twice AS w CROSS JOIN z_CTR AS c ON c.id = w.k";
    EXPECT_EQ(query(loop), (Rows{{"i:6"}, {"i:6"}, {"i:6"}}));
    const Rows changed = query(loop + " WHERE commit_elsewhere(c.n)");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_NE(changed[0][0].find("changed 'z_CTR' while this statement read it"), std::string::npos) << changed[0][0];
    EXPECT_EQ(query("SELECT n FROM z_CTR WHERE id = 1"), (Rows{{"i:7"}}));
}

// SQLite looks the inner table of a join up once per outer row. Within one
// snapshot a lookup asked again is answered from the rows it returned, with
// no round trip; what is remembered never outlives the snapshot, nor a write
// of this connection to the source.
TEST_P(PlannedWrites, ALookupAskedAgainInOneSnapshotIsReadOnce) {
    restore("CTR", "(1, 5), (2, 50)");
    EXPECT_EQ(run("CREATE TEMP TABLE keys(k INTEGER)"), "");
    EXPECT_EQ(run("INSERT INTO keys VALUES (1), (2), (1), (2), (1), (2), (1), (2), (1), (2)"), "");
    const std::string loop = "SELECT sum(c.n) FROM keys AS w CROSS JOIN z_CTR AS c ON c.id = w.k";
    auto before = db_->sourceStatistics().statements;
    EXPECT_EQ(query(loop), (Rows{{"i:275"}}));
    // Each key once, and the first lookup again when the snapshot begins.
    EXPECT_LE(db_->sourceStatistics().statements - before, 4u);

    // The next statement reads the source's state anew.
    sourceSql("UPDATE \"CTR\" SET n = n + 1 WHERE id = 1");
    EXPECT_EQ(query(loop), (Rows{{"i:280"}}));

    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "writes on" : "writes off");
        allowWrites(on);
        restore("CTR", "(1, 5), (2, 50)");
        EXPECT_EQ(run("BEGIN"), "");
        EXPECT_EQ(query(loop), (Rows{{"i:275"}}));
        if (on) {
            // A write of the transaction: the reads after it see it.
            EXPECT_EQ(run("UPDATE z_CTR SET n = n + 100 WHERE id = 2"), "");
            EXPECT_EQ(query(loop), (Rows{{"i:775"}}));
        } else {
            // Another client's commit: the transaction still reads its own state.
            sourceSql("UPDATE \"CTR\" SET n = n + 100 WHERE id = 2");
            EXPECT_EQ(query(loop), (Rows{{"i:275"}}));
        }
        EXPECT_EQ(run("COMMIT"), "");
        EXPECT_EQ(query(loop), (Rows{{"i:775"}}));
    }
}

// Looked up by many whole numbers (more than the first few asked one by
// one), the inner table of a join is read whole once for the statement: the
// same rows as a plain SQLite copy gives, for keys it holds, keys it lacks
// and nulls, and never across a write of the transaction.
TEST_P(PlannedWrites, AJoinOnManyWholeNumbersReadsItsInnerTableOnce) {
    std::string values;
    for (int id = 1; id <= 60; ++id) {
        const std::string row = "(" + std::to_string(id) + ", " + std::to_string(id * 10) + ")";
        values += (values.empty() ? "" : ", ") + row;
    }
    restore("CTR", values);
    EXPECT_EQ(run("CREATE TEMP TABLE plain_ctr(id INTEGER PRIMARY KEY, n INTEGER);"
                  "INSERT INTO plain_ctr SELECT id, n FROM z_CTR;"
                  "CREATE TEMP TABLE keys(k);"
                  "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 80)"
                  " INSERT INTO keys SELECT i FROM s UNION ALL SELECT i FROM s UNION ALL SELECT NULL"),
              "");
    const auto join = [](const char* table) {
        return std::string("SELECT w.k, c.n FROM keys AS w LEFT JOIN ") + table + " AS c ON c.id = w.k ORDER BY w.rowid";
    };
    const Rows expected = query(join("plain_ctr"));
    ASSERT_EQ(expected.size(), 163u);
    auto before = db_->sourceStatistics().statements;
    EXPECT_EQ(query(join("z_CTR")), expected);
    // The first lookups one by one, then the table once (and the first lookup
    // again as the snapshot begins): far fewer than one per key.
    EXPECT_LE(db_->sourceStatistics().statements - before, 40u);

    allowWrites(true);
    EXPECT_EQ(run("BEGIN"), "");
    EXPECT_EQ(query(join("z_CTR")), expected);
    EXPECT_EQ(run("UPDATE z_CTR SET n = -1 WHERE id = 40"), "");
    EXPECT_EQ(run("UPDATE plain_ctr SET n = -1 WHERE id = 40"), "");
    EXPECT_EQ(query(join("z_CTR")), query(join("plain_ctr")));
    EXPECT_EQ(run("COMMIT"), "");
}

}  // namespace
}  // namespace ovd::engine::testing
