// A filter gives the same rows whether or not it runs at the source: for each
// source, column type, operator and value, `WHERE c op v` on the linked table
// returns what the same condition returns on a plain SQLite copy of its rows.
// (A copy rather than `c||''`, which would drop the column's affinity and
// change what numbers compare with.)
#include <algorithm>

#include "engine/pushdown.hpp"
#include "engine/source.hpp"
#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

class Pushdown : public EngineSourceTest {};

TEST_P(Pushdown, SameRowsAsSqliteAlone) {
    link("PUSH");
    ASSERT_EQ(query("CREATE TEMP TABLE ref AS SELECT * FROM z_PUSH"), Rows{});
    ASSERT_EQ(query("SELECT count(*) FROM ref"), (Rows{{"i:9"}}));

    struct ColumnValues {
        const char* column;
        std::vector<const char*> values;
    };
    const ColumnValues columns[] = {
        {"i", {"1", "2.5", "'2'", "100", "-1", "1.0", "'x'"}},
        {"d", {"1.5", "2", "'0.1'", "0.1", "1e15"}},
        // The smallest 64-bit integer has no positive counterpart.
        {"f", {"1.1", "2.5", "0", "100", "-9223372036854775808", "9223372036854775807"}},
        {"t", {"'a'", "'A'", "'a '", "'b'", "''", "'a\t'", "'ab'", "5"}},
        {"t2", {"'a'", "'A'", "'a '", "'b'", "''", "'a\t'", "'ab'", "'a    '", "'ab   '"}},
        {"ts", {"'2024-03-05 14:07:09'", "'2024-03-05'", "'2024-03-05 14:07:09.5'", "'2024-03-05 00:00:00'",
                "'2024-03-05 14:07:09.50'", "'2024-3-5'", "'junk'", "'2024-02-30'"}},
        {"dd", {"'2024-03-05'", "'2024-03-05 00:00:00'", "'2024-02-30'", "'2024-03'"}},
        {"tm", {"'14:07:09'", "'14:07:09.25'", "'9:00'", "'00:00:00'"}},
    };
    const char* ops[] = {"=", "<", "<=", ">", ">="};
    int pushed = 0;
    for (const auto& c : columns) {
        for (const char* v : c.values) {
            for (const char* op : ops) {
                const std::string cond = std::string(c.column) + " " + op + " " + v;
                SCOPED_TRACE(cond);
                auto before = db_->sourceStatistics().statements;
                Rows got = query("SELECT id FROM z_PUSH WHERE " + cond + " ORDER BY id");
                EXPECT_EQ(db_->sourceStatistics().statements, before + 1);
                if (db_->sourceStatistics().lastStatement.find(" WHERE ") != std::string::npos) ++pushed;
                EXPECT_EQ(got, query("SELECT id FROM ref WHERE " + cond + " ORDER BY id"));
            }
        }
        const std::string isNull = std::string(c.column) + " IS NULL";
        EXPECT_EQ(query("SELECT id FROM z_PUSH WHERE " + isNull + " ORDER BY id"),
                  query("SELECT id FROM ref WHERE " + isNull + " ORDER BY id"))
            << isNull;
    }
    // Not vacuous: numbers at least go to every source.
    EXPECT_GT(pushed, 40);
}

// Where each source may compare, and where SQLite alone must.
TEST_P(Pushdown, GoesToTheSourceOnlyWhereItComparesAlike) {
    link("PUSH");
    struct Case {
        const char* condition;
        bool sqlite, postgres, mariadb;  // sent to that source
    };
    const Case cases[] = {
        {"i > 1", true, true, true},
        {"i = 2.5", false, false, false},
        {"d < 2", true, true, true},
        {"f = 1.1", true, false, false},  // SQLite's REAL is a double
        // Equality under any collation keeps a superset; ranges need bytewise order.
        {"t = 'a'", true, true, true},
        // MariaDB's default collation ignores case; the SQLite table declares a
        // collation (on t2), which is as far as its catalogue tells.
        {"t < 'b'", false, true, false},
        {"t2 < 'b'", false, false, true}, // NOCASE; padded char(n); a NO PAD binary collation
        // psqlODBC hands dates before year 1 over as text ending in " BC":
        // no lower bound goes to PostgreSQL.
        {"ts >= '2024-03-05 14:07:09'", false, false, true},
        {"ts < '2024-03-05 14:07:09'", false, true, true},
        {"ts = '2024-03-05 14:07:09'", true, true, true},
        {"ts > '2024-03-05'", false, false, false},
        {"ts = 'junk'", false, false, false},
        {"dd < '2024-03-05'", false, false, true},  // an infinite date reads "0000-00-00" there
        {"dd = '2024-03-05'", true, true, true},
        {"tm < '14:07:09'", false, true, false},  // MariaDB times may pass 24 hours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        query(std::string("SELECT id FROM z_PUSH WHERE ") + c.condition);
        bool expected = pg() ? c.postgres : maria() ? c.mariadb : c.sqlite;
        EXPECT_EQ(db_->sourceStatistics().lastStatement.find(" WHERE ") != std::string::npos, expected)
            << db_->sourceStatistics().lastStatement;
    }
}

TEST_P(Pushdown, TextRangesGoWhereTheTableDeclaresNoCollation) {
    link("NUMS");
    EXPECT_EQ(query("SELECT count(*) FROM z_NUMS WHERE tag < 'T1'"), (Rows{{"i:66"}}));
    EXPECT_EQ(db_->sourceStatistics().lastStatement.find(" WHERE ") != std::string::npos, !maria())
        << db_->sourceStatistics().lastStatement;
}

// The orders a link run stores (read with the source's schema listed once)
// are those a table's own catalogue query gives, also once a run of many
// tables reads them for the whole schema at once.
TEST_P(Pushdown, OrdersStoredAtLinkTimeAreTheTablesOwn) {
    link("PUSH");
    Rows stored = query("SELECT source_order FROM ovd_source_orders WHERE table_name = 'z_PUSH' ORDER BY ordinal");
    auto env = std::make_shared<odbc::Environment>();
    odbc::Connection c(env);
    c.open(driverConnectString(connect()));
    auto ref = c.findTable(source("PUSH"));
    ASSERT_TRUE(ref);
    std::vector<std::string> names;
    std::vector<int> types;
    for (const auto& col : c.columns(*ref)) {
        names.push_back(col.name);
        types.push_back(typeCodeOf(col));
    }
    Rows own;
    for (SourceOrder o : readSourceOrders(c, *ref, names, types)) own.push_back({"t:" + std::string(orderName(o))});
    EXPECT_EQ(stored, own);
    // A run of many tables reads every table's columns at once after the
    // first few: the answer is the same from there on.
    TableDefinitions many = readTableDefinitions(c);
    for (int asked = 1; asked <= 20; ++asked) {
        Rows bulk;
        for (SourceOrder o : readSourceOrders(c, *ref, names, types, &many))
            bulk.push_back({"t:" + std::string(orderName(o))});
        EXPECT_EQ(bulk, own) << "table asked for the " << asked << ". time";
    }
    // Not all alike: the case shows the orders apart.
    EXPECT_NE(std::count(own.begin(), own.end(), own.front()), static_cast<long>(own.size()));
}

INSTANTIATE_TEST_SUITE_P(Sources, Pushdown, allSources(), sourceName);

// Numbers at the ends of the 64-bit range, where a double and an integer of
// nearly the same value are apart: 2^63 is a double no integer reaches,
// 2^63 - 1 an integer whose nearest double is 2^63. An SQLite source keeps in
// a NUMERIC column whatever kind each value came as.
const char* kSqliteEdges = R"(
CREATE TABLE EDGE(id INTEGER NOT NULL PRIMARY KEY, n NUMERIC, d DOUBLE, b BIGINT);
INSERT INTO EDGE VALUES (1, 9.2233720368547758e18, 9.2233720368547758e18, 9223372036854775807),
  (2, -9.2233720368547758e18, -9.2233720368547758e18, -9223372036854775808),
  (3, 9223372036854775807, 9.2233720368547748e18, 9223372036854775806),
  (4, -9223372036854775808, -9.2233720368547748e18, -9223372036854775807),
  (5, 1e19, 1e19, 0), (6, 9223372036854775806, 9007199254740993, 9007199254740993),
  (7, 9.2233720368547748e18, 0, -1), (8, NULL, NULL, NULL);
)";

const char* kPostgresEdges = R"(
CREATE TABLE "EDGE"(id INTEGER NOT NULL PRIMARY KEY, n NUMERIC(20,0), d DOUBLE PRECISION, b BIGINT);
INSERT INTO "EDGE" VALUES (1, 9223372036854775808, 9.2233720368547758e18, 9223372036854775807),
  (2, -9223372036854775808, -9.2233720368547758e18, -9223372036854775808),
  (3, 9223372036854775807, 9.2233720368547748e18, 9223372036854775806),
  (4, -9223372036854775807, -9.2233720368547748e18, -9223372036854775807),
  (5, 10000000000000000000, 1e19, 0), (6, 9223372036854775806, 9007199254740993, 9007199254740993),
  (7, 9223372036854774784, 0, -1), (8, NULL, NULL, NULL);
)";

const char* kMariaEdges = R"(
CREATE TABLE EDGE(id INTEGER NOT NULL PRIMARY KEY, n DECIMAL(20,0), d DOUBLE, b BIGINT);
INSERT INTO EDGE VALUES (1, 9223372036854775808, 9.2233720368547758e18, 9223372036854775807),
  (2, -9223372036854775808, -9.2233720368547758e18, -9223372036854775808),
  (3, 9223372036854775807, 9.2233720368547748e18, 9223372036854775806),
  (4, -9223372036854775807, -9.2233720368547748e18, -9223372036854775807),
  (5, 10000000000000000000, 1e19, 0), (6, 9223372036854775806, 9007199254740993, 9007199254740993),
  (7, 9223372036854774784, 0, -1), (8, NULL, NULL, NULL);
)";

class PushdownEdges : public EngineSourceTest {
protected:
    SourceTables sourceTables() const override { return {"edges", kSqliteEdges, kPostgresEdges, kMariaEdges}; }
    // A plain table `ref` with the rows of z_EDGE and its columns as declared,
    // collation and all: exact decimals compare by value there too.
    void copyRows() {
        std::string columns;
        for (const auto& row : query("SELECT name FROM pragma_table_info('z_EDGE')")) {
            const std::string name = row[0].substr(2);
            const char *type = nullptr, *collation = nullptr;
            ASSERT_EQ(sqlite3_table_column_metadata(db_->handle(), "main", "z_EDGE", name.c_str(), &type, &collation,
                                                    nullptr, nullptr, nullptr),
                      SQLITE_OK);
            columns += (columns.empty() ? "" : ", ") + name + " " + type + " COLLATE " + collation;
        }
        ASSERT_EQ(query("CREATE TEMP TABLE ref(" + columns + ")"), Rows{});
        ASSERT_EQ(query("INSERT INTO ref SELECT * FROM z_EDGE"), Rows{});
        ASSERT_EQ(query("SELECT count(*) FROM ref"), (Rows{{"i:8"}}));
    }
};

TEST_P(PushdownEdges, NumbersAtTheEndsOfTheIntegerRangeFindTheRowsSqliteFinds) {
    link("EDGE");
    copyRows();
    if (HasFatalFailure()) return;
    const char* values[] = {
        "9.2233720368547758078e+18", "'9.2233720368547758078e+18'", "9223372036854775808", "-9.2233720368547758078e+18",
        "'-9.2233720368547758078e+18'", "9223372036854775807", "-9223372036854775808", "'9223372036854775807'",
        "9223372036854775806", "9.2233720368547748e18", "-9.2233720368547748e18", "1e19", "-1e19",
        "18446744073709551616", "'18446744073709551616'", "9007199254740993", "9007199254740992.0"};
    const char* ops[] = {"=", "<", "<=", ">", ">="};
    int pushed = 0;
    for (const char* column : {"n", "d", "b"}) {
        for (const char* v : values) {
            for (const char* op : ops) {
                const std::string cond = std::string(column) + " " + op + " " + v;
                SCOPED_TRACE(cond);
                EXPECT_EQ(query("SELECT id FROM z_EDGE WHERE " + cond + " ORDER BY id"),
                          query("SELECT id FROM ref WHERE " + cond + " ORDER BY id"))
                    << db_->sourceStatistics().lastStatement;
                if (db_->sourceStatistics().lastStatement.find(" WHERE ") != std::string::npos) ++pushed;
            }
        }
        // An IN list is handed over whole, or not at all.
        for (const char* list : {"(9.2233720368547758078e+18, 0)", "('9.2233720368547758078e+18', -1)",
                                 "(-9.2233720368547758078e+18, 9223372036854775807, 1e19, 0)"}) {
            const std::string in = std::string(column) + " IN " + list;
            SCOPED_TRACE(in);
            EXPECT_EQ(query("SELECT id FROM z_EDGE WHERE " + in + " ORDER BY id"),
                      query("SELECT id FROM ref WHERE " + in + " ORDER BY id"))
                << db_->sourceStatistics().lastStatement;
        }
    }
    // Not vacuous: the whole numbers of the 64-bit range still go to the source.
    EXPECT_GT(pushed, 20);
}

INSTANTIATE_TEST_SUITE_P(Sources, PushdownEdges, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
