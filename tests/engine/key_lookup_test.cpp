// Looking rows up by their text key: a stored query written as the link run
// writes its key queries reads the key from the linked table, which sends the
// key's columns to the source where the key reads back unambiguously. Every
// lookup must give exactly the rows that the key expression itself (the
// dialect's functions, row by row) gives.
#include "engine/dialect.hpp"
#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

// KNUM: a whole-number key (on SQLite the row id). KDESC: the same, but no
// row id on SQLite. KTXT: a text key. KLOOSE: a key of no declared
// type on SQLite, which keeps numbers as numbers. KTS: a timestamp key, two
// values within one second. KDAY: a date key. KMULTI: number, text and
// timestamp; one text holds a blank, another is empty.
const char* kSqliteKeys = R"(
CREATE TABLE KNUM(id INTEGER PRIMARY KEY, v VARCHAR(10));
INSERT INTO KNUM VALUES (1, 'one'), (5, 'five'), (-5, 'minus'), (0, 'zero'), (50, 'fifty');
CREATE TABLE KDESC(id INTEGER PRIMARY KEY DESC, v VARCHAR(10));
INSERT INTO KDESC VALUES (1, 'one'), (5, 'five'), (5.5, 'real'), ('abc', 'text'), (0, 'zero');
CREATE TABLE KTXT(code VARCHAR(10) NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KTXT VALUES ('a', 1), ('B', 2), ('a b', 3), ('x ', 4), ('5', 5), ('', 6);
CREATE TABLE KLOOSE(k NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KLOOSE VALUES (5, 1), ('a', 2), (2.5, 3);
CREATE TABLE KTS(d TIMESTAMP NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KTS VALUES ('2024-03-05 14:07:09', 1), ('2024-03-05 14:07:09.5', 2), ('2024-03-05 14:07:10', 3),
  ('2024-03-05', 4), ('20240305140709', 5), ('9999-12-31 23:59:59', 6);
CREATE TABLE KDAY(d DATE NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KDAY VALUES ('2024-03-05', 1), ('2024-03-06', 2), ('9999-12-31', 3);
CREATE TABLE KMULTI(a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, c TIMESTAMP NOT NULL, v INTEGER,
                    PRIMARY KEY (a, b, c));
INSERT INTO KMULTI VALUES (1, 'x', '2024-03-05 14:07:09', 1), (1, 'x y', '2024-03-05 14:07:09', 2),
  (1, 'x', '2024-03-05 14:07:09.25', 3), (2, 'x', '2024-03-05 14:07:09', 4), (1, '', '2024-03-05 00:00:00', 5),
  (-7, 'X', '2023-12-31 23:59:58', 6);
)";

const char* kPostgresKeys = R"(
CREATE TABLE "KNUM"(id INTEGER PRIMARY KEY, v VARCHAR(10));
INSERT INTO "KNUM" VALUES (1, 'one'), (5, 'five'), (-5, 'minus'), (0, 'zero'), (50, 'fifty');
CREATE TABLE "KDESC"(id INTEGER PRIMARY KEY, v VARCHAR(10));
INSERT INTO "KDESC" VALUES (1, 'one'), (5, 'five'), (0, 'zero');
CREATE TABLE "KTXT"(code VARCHAR(10) NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO "KTXT" VALUES ('a', 1), ('B', 2), ('a b', 3), ('x ', 4), ('5', 5), ('', 6);
CREATE TABLE "KLOOSE"(k VARCHAR(10) NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO "KLOOSE" VALUES ('5', 1), ('a', 2), ('2.5', 3);
CREATE TABLE "KTS"(d TIMESTAMP(6) NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO "KTS" VALUES ('2024-03-05 14:07:09', 1), ('2024-03-05 14:07:09.5', 2), ('2024-03-05 14:07:10', 3),
  ('2024-03-05', 4), ('0044-03-15 12:00 BC', 5), ('9999-12-31 23:59:59', 6), ('infinity', 7), ('-infinity', 8);
CREATE TABLE "KDAY"(d DATE NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO "KDAY" VALUES ('2024-03-05', 1), ('2024-03-06', 2), ('9999-12-31', 3), ('infinity', 4);
CREATE TABLE "KMULTI"(a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, c TIMESTAMP(6) NOT NULL, v INTEGER,
                      PRIMARY KEY (a, b, c));
INSERT INTO "KMULTI" VALUES (1, 'x', '2024-03-05 14:07:09', 1), (1, 'x y', '2024-03-05 14:07:09', 2),
  (1, 'x', '2024-03-05 14:07:09.25', 3), (2, 'x', '2024-03-05 14:07:09', 4), (1, '', '2024-03-05 00:00:00', 5),
  (-7, 'X', '2023-12-31 23:59:58', 6);
)";

// The default collation ignores case and trailing blanks.
const char* kMariaKeys = R"(
CREATE TABLE KNUM(id INTEGER PRIMARY KEY, v VARCHAR(10));
INSERT INTO KNUM VALUES (1, 'one'), (5, 'five'), (-5, 'minus'), (0, 'zero'), (50, 'fifty');
CREATE TABLE KDESC(id INTEGER PRIMARY KEY, v VARCHAR(10));
INSERT INTO KDESC VALUES (1, 'one'), (5, 'five'), (0, 'zero');
CREATE TABLE KTXT(code VARCHAR(10) NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KTXT VALUES ('a', 1), ('B', 2), ('a b', 3), ('x ', 4), ('5', 5), ('', 6);
CREATE TABLE KLOOSE(k VARCHAR(10) NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KLOOSE VALUES ('5', 1), ('a', 2), ('2.5', 3);
CREATE TABLE KTS(d DATETIME(6) NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KTS VALUES ('2024-03-05 14:07:09', 1), ('2024-03-05 14:07:09.5', 2), ('2024-03-05 14:07:10', 3),
  ('2024-03-05', 4), ('0000-00-00 00:00:00', 5), ('9999-12-31 23:59:59', 6);
CREATE TABLE KDAY(d DATE NOT NULL PRIMARY KEY, v INTEGER);
INSERT INTO KDAY VALUES ('2024-03-05', 1), ('2024-03-06', 2), ('9999-12-31', 3);
CREATE TABLE KMULTI(a INTEGER NOT NULL, b VARCHAR(10) NOT NULL, c DATETIME(6) NOT NULL, v INTEGER,
                    PRIMARY KEY (a, b, c));
INSERT INTO KMULTI VALUES (1, 'x', '2024-03-05 14:07:09', 1), (1, 'x y', '2024-03-05 14:07:09', 2),
  (1, 'x', '2024-03-05 14:07:09.25', 3), (2, 'x', '2024-03-05 14:07:09', 4), (1, '', '2024-03-05 00:00:00', 5),
  (-7, 'X', '2023-12-31 23:59:58', 6);
)";

// The key queries as the link run writes them (the key expression of each
// table, and the change key behind the prefix P).
struct KeyQuery {
    const char* table;
    const char* columns;
    const char* key;
};
const KeyQuery kQueries[] = {
    {"KNUM", "[id], [v]", "trim(str(id))+space(1)"},
    {"KDESC", "[id], [v]", "trim(str(id))+space(1)"},
    {"KTXT", "[code], [v]", "code"},
    {"KLOOSE", "[k], [v]", "k"},
    {"KTS", "[d], [v]", "format('yyyymmddhhmmss',d)"},
    {"KDAY", "[d], [v]", "format('yyyymmddhhmmss',d)"},
    {"KMULTI", "[a], [b], [c], [v]", "trim(str(a))+space(1)+b+space(1)+format('yyyymmddhhmmss',c)"},
};

std::string queryText(const KeyQuery& q) {
    return std::string("SELECT ") + q.columns + ", " + q.key + " AS A1_UniqueKey, 'P'+" + q.key + " AS A2_ChangeKey_P FROM z_" +
           q.table;
}

class KeyLookup : public EngineSource, public ::testing::WithParamInterface<Source> {
protected:
    Source sourceParam() const override { return GetParam(); }
    SourceTables sourceTables() const override { return {"keys", kSqliteKeys, kPostgresKeys, kMariaKeys}; }
    void SetUp() override {
        EngineSource::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const auto& q : kQueries) {
            link(q.table);
            db_->createQueryDef(q.table, queryText(q));
            // The reference: the same query with the key computed row by row.
            query("CREATE TEMP VIEW ref_" + std::string(q.table) + " AS " + translateQuery(queryText(q)).sql);
        }
    }
    bool sent() const { return db_->sourceStatistics().lastStatement.find(" WHERE ") != std::string::npos; }
};

TEST_P(KeyLookup, TheStoredTextStaysAndEveryKeyReadsAsItsExpression) {
    for (const auto& q : kQueries) {
        SCOPED_TRACE(q.table);
        EXPECT_EQ(db_->querySql(q.table), queryText(q));
        const std::string all = "SELECT * FROM ";
        Rows got = query(all + q.table + " ORDER BY A1_UniqueKey, v");
        EXPECT_EQ(got, query(all + "ref_" + q.table + " ORDER BY A1_UniqueKey, v"));
        EXPECT_GT(got.size(), 2u);
    }
}

// The keys are texts, and declared so, wherever the table computes them
// (numbers, dates, several columns): a client that goes by declared types
// reads text, not bytes. A text key is its own column's.
TEST_P(KeyLookup, KeysAreDeclaredText) {
    for (const char* table : {"KNUM", "KTS", "KDAY", "KMULTI"}) {
        SCOPED_TRACE(table);
        for (const char* column : {"A1_UniqueKey", "A2_ChangeKey_P"})
            EXPECT_EQ(query(std::string("SELECT type FROM pragma_table_info('") + table + "') WHERE name = '" + column +
                            "'"),
                      (Rows{{"t:TEXT"}}))
                << column;
    }
}

struct LookupCase {
    const char* table;
    const char* where;  // on the stored query
    bool sqlite, postgres, mariadb;  // whether the lookup spares that source a full scan
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.table << " WHERE " << c.where; }

const LookupCase kLookups[] = {
    {"KNUM", "A1_UniqueKey = '5 '", true, true, true},
    {"KNUM", "A1_UniqueKey = '-5 '", true, true, true},
    {"KNUM", "A1_UniqueKey = '0 '", true, true, true},
    {"KNUM", "A2_ChangeKey_P = 'P50 '", true, true, true},
    {"KNUM", "A1_UniqueKey IN ('1 ', '5 ', '7 ')", true, true, true},
    {"KNUM", "A1_UniqueKey = '7 '", true, true, true},  // no such row
    // Looks like a number, but no number's key reads so.
    {"KNUM", "A1_UniqueKey = '05 '", false, false, false},
    {"KNUM", "A1_UniqueKey = '5'", false, false, false},
    {"KNUM", "A1_UniqueKey = ' 5 '", false, false, false},
    {"KNUM", "A1_UniqueKey = '+5 '", false, false, false},
    {"KNUM", "A1_UniqueKey = '5.0 '", false, false, false},
    {"KNUM", "A1_UniqueKey = 5", false, false, false},
    {"KNUM", "A2_ChangeKey_P = 'Q5 '", true, true, true},  // not behind the prefix: nothing to ask
    // On SQLite, a descending INTEGER PRIMARY KEY is no row id and holds
    // anything.
    {"KDESC", "A1_UniqueKey = '5 '", false, true, true},
    {"KDESC", "A1_UniqueKey = '0 '", false, true, true},
    // A text key is a plain column already; its change key is read back.
    {"KTXT", "A1_UniqueKey = 'a'", true, true, true},
    {"KTXT", "A2_ChangeKey_P = 'Pa'", true, true, true},
    {"KTXT", "A2_ChangeKey_P = 'PA'", true, true, true},
    {"KTXT", "A2_ChangeKey_P = 'P5'", true, true, true},
    {"KTXT", "A2_ChangeKey_P = 'P'", true, true, true},
    {"KTXT", "A2_ChangeKey_P = 'Pa b'", true, true, true},  // a blank in the only piece is its own
    {"KTXT", "A2_ChangeKey_P = 'Px '", true, true, true},
    {"KTXT", "A2_ChangeKey_P = 'Px'", true, true, true},
    {"KTXT", "A2_ChangeKey_P IN ('Pa', 'PB', 'Pb')", true, true, true},
    // The linked table hands the number 5 over as the text '5'; the source
    // would not find it under that text.
    {"KLOOSE", "A1_UniqueKey = '5'", false, true, true},
    {"KLOOSE", "A2_ChangeKey_P = 'P2.5'", false, true, true},
    // Dates: every fraction of the second; a source's dates only.
    {"KTS", "A1_UniqueKey = '20240305140709'", false, true, true},
    {"KTS", "A1_UniqueKey = '20240305000000'", false, true, true},
    // The last day of 9999 keys so before Christ as well: PostgreSQL takes no bound.
    {"KTS", "A1_UniqueKey = '99991231235959'", false, false, true},
    {"KTS", "A2_ChangeKey_P = 'P20240305140710'", false, true, true},
    {"KTS", "A1_UniqueKey = '20240230000000'", false, false, false},
    {"KTS", "A1_UniqueKey = '2024030514070'", false, false, false},
    {"KTS", "A1_UniqueKey = '0044-03-15 12:00:00 BC'", false, false, false},
    {"KTS", "A1_UniqueKey = '0000-00-00 00:00:00'", false, false, false},
    {"KDAY", "A1_UniqueKey = '20240305000000'", false, true, true},
    {"KDAY", "A1_UniqueKey = '99991231000000'", false, false, true},
    {"KDAY", "A1_UniqueKey = '20240305120000'", false, false, false},
    // Several pieces split at their blanks; a text with a blank makes one more.
    {"KMULTI", "A1_UniqueKey = '1 x 20240305140709'", true, true, true},
    {"KMULTI", "A1_UniqueKey = '1 X 20240305140709'", true, true, true},
    {"KMULTI", "A1_UniqueKey = '1  20240305000000'", true, true, true},
    {"KMULTI", "A1_UniqueKey = '-7 X 20231231235958'", true, true, true},
    {"KMULTI", "A1_UniqueKey = '1 x y 20240305140709'", false, false, false},
    {"KMULTI", "A1_UniqueKey = '1 x'", false, false, false},
    {"KMULTI", "A2_ChangeKey_P IN ('P1 x 20240305140709', 'P2 x 20240305140709')", true, true, true},
};

TEST_P(KeyLookup, GivesTheRowsOfTheKeyExpression) {
    for (const auto& c : kLookups) {
        SCOPED_TRACE(::testing::PrintToString(c));
        const std::string tail = std::string(" WHERE ") + c.where + " ORDER BY v";
        auto before = db_->sourceStatistics().statements;
        Rows got = query(std::string("SELECT v, A1_UniqueKey FROM ") + c.table + tail);
        const bool expected = pg() ? c.postgres : maria() ? c.mariadb : c.sqlite;
        // No statement at all where no row can have the key.
        const bool spared = db_->sourceStatistics().statements == before || sent();
        EXPECT_EQ(spared, expected) << db_->sourceStatistics().lastStatement;
        EXPECT_EQ(got, query(std::string("SELECT v, A1_UniqueKey FROM ref_") + c.table + tail));
    }
}

TEST_P(KeyLookup, ReadsOneRowWhereTheKeyNamesOne) {
    auto before = db_->sourceStatistics().rowsFetched;
    EXPECT_EQ(query("SELECT v FROM KNUM WHERE A1_UniqueKey = '50 '"), (Rows{{"t:fifty"}}));
    EXPECT_EQ(db_->sourceStatistics().rowsFetched - before, 1u);
}

// Compiling a statement never waits for the source: an output opened afresh
// plans key lookups and sorts without a connection, from what was stored at
// link time, or, for an output that stored nothing of the kind, from the
// column types; the answers stay the same either way.
TEST_P(KeyLookup, PlanningNeverConnects) {
    const char* queries[] = {
        "SELECT v FROM KNUM WHERE A1_UniqueKey = '50 '",
        "SELECT v FROM KTS WHERE A1_UniqueKey = '20240305140709' ORDER BY v",
        "SELECT v FROM KMULTI ORDER BY a, b LIMIT 2",
    };
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "orders stored at link time" : "an output without them");
        if (!stored) query("DROP TABLE ovd_source_orders");
        db_.reset();
        db_ = Database::open(path_);
        for (const char* q : queries) query(std::string("EXPLAIN QUERY PLAN ") + q);
        EXPECT_EQ(db_->openConnectionCount(), 0u);
        for (const char* q : queries) {
            SCOPED_TRACE(q);
            std::string reference = q;
            for (const char* table : {"KNUM", "KTS", "KMULTI"}) {
                const std::string from = std::string("FROM ") + table;
                if (reference.find(from) != std::string::npos)
                    reference.replace(reference.find(from), from.size(), "FROM (SELECT * FROM " + std::string(table) +
                                                                             " LIMIT -1)");
            }
            EXPECT_EQ(query(q), query(reference));
        }
    }
}

// Where no piece of a key can go to the source, a join on the key reads the
// table once, not once per row of the other side.
TEST_P(KeyLookup, AJoinOnAKeyTheSourceCannotTakeReadsTheTableOnce) {
    query("CREATE TEMP TABLE wanted(k)");
    query("INSERT INTO wanted VALUES ('20240305140709'), ('20240305140710'), ('x')");
    query("ANALYZE temp");  // a few rows: the planner looks them up one by one where it can
    for (const char* table : {"KTS", "KNUM"}) {
        SCOPED_TRACE(table);
        const std::string join = std::string(" JOIN wanted ON A1_UniqueKey = k ORDER BY v");
        auto before = db_->sourceStatistics().statements;
        Rows got = query(std::string("SELECT v FROM ") + table + join);
        auto statements = db_->sourceStatistics().statements - before;
        EXPECT_EQ(got, query(std::string("SELECT v FROM ref_") + table + join));
        // PostgreSQL's and MariaDB's dates go to the source as a range around
        // each key: a statement per key. Where the key goes in no form, each
        // row of the other side asks the same statement, whose rows are
        // remembered for the rest of the statement.
        if ((pg() || maria()) && std::string(table) == "KTS") EXPECT_EQ(statements, 3u);
        else EXPECT_EQ(statements, 1u);
    }
}

// Dates at the ends of time: psqlODBC hands a date before year 1 over as
// text ending in " BC" (which sorts among the years after Christ), an
// infinite timestamp as the last second of 9999 and an infinite date as
// "0000-00-00". A comparison sent to the source must still keep every row
// SQLite keeps.
TEST_P(KeyLookup, DateRangesKeepTheRowsAtTheEndsOfTime) {
    const struct {
        const char* table;
        std::vector<const char*> conditions;
    } cases[] = {
        {"KTS",
         {"d > '0001-01-01 00:00:00'", "d >= '0044-03-15 12:00:00'", "d > '2024-03-05'", "d >= '9999-01-01'",
          "d <= '9999-12-31 23:59:59'", "d = '9999-12-31 23:59:59'", "d < '9999-12-31 23:59:59.5'",
          "d < '2024-03-06'", "d <= '2024-03-05 14:07:09'", "d = '2024-03-05 14:07:09.5'"}},
        {"KDAY", {"d < '2024-03-06'", "d <= '2024-03-05'", "d > '0001-01-01'", "d >= '9999-12-31'", "d = '2024-03-05'"}},
    };
    for (const auto& c : cases) {
        query(std::string("CREATE TEMP TABLE copy_") + c.table + " AS SELECT * FROM z_" + c.table);
        for (const char* condition : c.conditions) {
            SCOPED_TRACE(std::string(c.table) + " WHERE " + condition);
            const std::string tail = std::string(" WHERE ") + condition + " ORDER BY v";
            EXPECT_EQ(query(std::string("SELECT v FROM z_") + c.table + tail),
                      query(std::string("SELECT v FROM copy_") + c.table + tail));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, KeyLookup, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
