/*
 * Tests the catalog calls of Connection against a SQLite and a PostgreSQL source built from two
 * parallel scripts: listing tables and views, finding one table by its listed name, its columns,
 * primary key and unique indexes, identifier quoting, and the driver profile and streaming
 * options. The Catalog fixture gives each parameterised test a DSN and an open connection. On
 * PostgreSQL listed names take the form "schema.name"; on SQLite they are bare. The two plain
 * tests at the end check the lookups streamingOptionsFor and productTraitsFor with no connection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "odbc/driver_profile.hpp"
#include "odbc/sources.hpp"

using namespace ovd::odbc;
using ovd::testing::Source;
using ovd::testing::SourceTest;

namespace {

// Names with a blank, an underscore, a dot and an embedded quote check that lookups take names
// literally. nokey has no primary key, only a unique index and a plain index.
const char* kSqliteCatalog = R"sql(
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer TEXT NOT NULL, amount DOUBLE);
CREATE TABLE "Mixed Case"("Key Part" INTEGER, "second""q" VARCHAR(20), other TEXT,
                          PRIMARY KEY("Key Part", "second""q"));
CREATE TABLE "My Table"(a INTEGER);
CREATE TABLE "My_Table"(b INTEGER, c TEXT);
CREATE TABLE nokey(code VARCHAR(10) NOT NULL, region INTEGER NOT NULL, note TEXT);
CREATE UNIQUE INDEX nokey_code ON nokey(region, code);
CREATE INDEX nokey_note ON nokey(note);
CREATE VIEW big_orders AS SELECT id, amount FROM orders WHERE amount > 100;
INSERT INTO "Mixed Case" VALUES (1, 'a"b', 'x');
CREATE TABLE "dotted.name"(d INTEGER);
)sql";

// Same tables as the SQLite script, plus a second schema with its own orders table, a descending
// key column and a unique index on an expression, which the SQLite script does not have.
const char* kPgCatalog = R"sql(
CREATE SCHEMA sales;
CREATE TABLE public.orders(id integer PRIMARY KEY, customer text NOT NULL, amount double precision);
CREATE TABLE sales.orders(order_no bigint PRIMARY KEY, total numeric(12,2));
CREATE TABLE "Mixed Case"("Key Part" integer, "second""q" varchar(20), other text,
                          PRIMARY KEY("Key Part", "second""q"));
CREATE TABLE "My Table"(a integer);
CREATE TABLE "My_Table"(b integer, c text);
CREATE TABLE nokey(code varchar(10) NOT NULL, region integer NOT NULL, note text);
CREATE UNIQUE INDEX nokey_code ON nokey(region, code DESC);
CREATE INDEX nokey_note ON nokey(note);
CREATE UNIQUE INDEX nokey_expr ON nokey(lower(note));
CREATE VIEW big_orders AS SELECT id, amount FROM orders WHERE amount > 100;
INSERT INTO "Mixed Case" VALUES (1, 'a"b', 'x');
CREATE TABLE "dotted.name"(d integer);
)sql";

class Catalog : public SourceTest {
protected:
    // SetUp stops after the base SetUp when the test is skipped, so no DSN is made and no
    // connection is opened for a source that will not run.
    void SetUp() override {
        SourceTest::SetUp();
        if (IsSkipped()) return;
        dsn_ = ovd::testing::makeDsn(GetParam(), "catalog", kSqliteCatalog, kPgCatalog);
        conn_ = connect(dsn_);
    }
    // Looks the table up by its listed name. When it is missing, the failure is recorded with that
    // name and an empty TableRef comes back, so the test goes on and does not stop on value().
    TableRef table(const std::string& displayName) {
        auto t = conn_->findTable(displayName);
        EXPECT_TRUE(t.has_value()) << displayName;
        return t.value_or(TableRef{});
    }
    std::string dsn_;
    std::unique_ptr<Connection> conn_;
};

TEST_P(Catalog, ListsTablesAndViewsOfEverySchema) {
    std::set<std::string> names;
    std::map<std::string, std::string> types;
    for (const auto& t : conn_->tables()) {
        names.insert(t.displayName());
        types[t.displayName()] = t.type;
    }
    std::set<std::string> expected =
        pg() ? std::set<std::string>{"public.orders", "sales.orders", "public.Mixed Case", "public.My Table",
                                     "public.My_Table", "public.nokey", "public.big_orders", "public.dotted.name"}
             : std::set<std::string>{"orders", "Mixed Case", "My Table", "My_Table", "nokey", "big_orders",
                                     "dotted.name"};
    // The whole set must match, so any extra name, such as a second hit from a pattern match,
    // fails as surely as a missing one.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(types[pg() ? "public.big_orders" : "big_orders"], "VIEW");
    EXPECT_EQ(types[pg() ? "public.orders" : "orders"], "TABLE");
}

TEST_P(Catalog, FindsOneTableByItsListedName) {
    struct Case {
        const char* schema;  // "" on SQLite, which has none
        const char* name;
        bool pgOnly;
    } cases[] = {
        {"public", "orders", false},
        {"public", "My_Table", false},  // "_" must not match the blank of "My Table"
        {"public", "My Table", false},
        {"public", "dotted.name", false},
        {"sales", "orders", true},
    };
    for (const auto& c : cases) {
        if (c.pgOnly && !pg()) continue;
        // The listed name is built for each source. The TableRef found must split it back into
        // schema and name. "public.dotted.name" must give schema "public" and name "dotted.name",
        // so the split is not made at the last dot.
        const std::string listed = pg() ? std::string(c.schema) + "." + c.name : c.name;
        auto t = conn_->findTable(listed);
        ASSERT_TRUE(t.has_value()) << listed;
        EXPECT_EQ(t->name, c.name);
        EXPECT_EQ(t->schema, pg() ? c.schema : "");
    }
    EXPECT_FALSE(conn_->findTable(pg() ? "public.no_such" : "no_such").has_value());
    // A bare name on PostgreSQL and a schema-qualified name on SQLite both find nothing: the
    // listed form must be exactly the one tables() gives.
    EXPECT_FALSE(conn_->findTable(pg() ? "orders" : "public.orders").has_value());
}

TEST_P(Catalog, RefreshSeesNewTables) {
    // The count is taken before the CREATE, so the later listing must reflect the new table and
    // not a list kept from the first call.
    size_t before = conn_->tables().size();
    {
        Statement st(*conn_);
        st.executeDirect("CREATE TABLE added_later(x INTEGER)");
    }
    auto after = conn_->tables();
    EXPECT_EQ(after.size(), before + 1);
    EXPECT_TRUE(conn_->findTable(pg() ? "public.added_later" : "added_later").has_value());
    Statement st(*conn_);
    // Dropping the table puts the source back to the script's tables.
    st.executeDirect("DROP TABLE added_later");
}

TEST_P(Catalog, ColumnsOfATableWhoseNameHoldsPatternCharacters) {
    // "My_Table" as a pattern also matches "My Table"; only the named table's columns may come back.
    auto cols = conn_->columns(table(pg() ? "public.My_Table" : "My_Table"));
    // Exactly two columns means the blank-named table's column "a" did not come back with them.
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].name, "b");
    EXPECT_EQ(cols[1].name, "c");
    auto blank = conn_->columns(table(pg() ? "public.My Table" : "My Table"));
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].name, "a");
}

TEST_P(Catalog, SameTableNameInTwoSchemasKeepsItsOwnColumns) {
    if (!pg()) OVD_NOT_APPLICABLE("SQLite has no schemas");
    auto sales = conn_->columns(table("sales.orders"));
    ASSERT_EQ(sales.size(), 2u);
    EXPECT_EQ(sales[0].name, "order_no");
    // sales.orders has a bigint and a numeric(12,2) column. Different types, and a size of 12 with
    // 2 decimal digits, show these are not the columns of public.orders.
    EXPECT_EQ(sales[0].sqlType, SQL_BIGINT);
    EXPECT_EQ(sales[1].sqlType, SQL_NUMERIC);
    EXPECT_EQ(sales[1].columnSize, 12);
    EXPECT_EQ(sales[1].decimalDigits, 2);
    // The key must be order_no alone. The id key of public.orders must not join it.
    auto pk = conn_->primaryKey(table("sales.orders"));
    ASSERT_EQ(pk.size(), 1u);
    ASSERT_EQ(pk[0].columns.size(), 1u);
    EXPECT_EQ(pk[0].columns[0].first, "order_no");
}

TEST_P(Catalog, ColumnsCarryNameTypeOrderAndNullability) {
    auto cols = conn_->columns(table(pg() ? "public.orders" : "orders"));
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].name, "id");
    EXPECT_EQ(cols[0].sqlType, SQL_INTEGER);
    EXPECT_EQ(cols[1].name, "customer");
    // TEXT is unbounded on both: each driver reports it as a long character type.
    EXPECT_TRUE(cols[1].sqlType == SQL_LONGVARCHAR || cols[1].sqlType == SQL_WLONGVARCHAR) << cols[1].sqlType;
    EXPECT_FALSE(cols[1].nullable);
    EXPECT_EQ(cols[2].name, "amount");
    EXPECT_TRUE(cols[2].sqlType == SQL_DOUBLE || cols[2].sqlType == SQL_FLOAT) << cols[2].sqlType;
    EXPECT_TRUE(cols[2].nullable);
    // Ordinals start at 1 and follow the vector's order: index 0 has ordinal 1.
    for (size_t i = 0; i < cols.size(); ++i) EXPECT_EQ(cols[i].ordinal, static_cast<int>(i) + 1);
}

TEST_P(Catalog, PrimaryKeyColumnsComeInKeyOrder) {
    auto pk = conn_->primaryKey(table(pg() ? "public.Mixed Case" : "Mixed Case"));
    ASSERT_EQ(pk.size(), 1u);
    ASSERT_EQ(pk[0].columns.size(), 2u);
    // The first member of each pair is the column name. The order follows the PRIMARY KEY clause,
    // not the column order, and the doubled quote comes back as a single one.
    EXPECT_EQ(pk[0].columns[0].first, "Key Part");
    EXPECT_EQ(pk[0].columns[1].first, "second\"q");
    // A unique index does not make a primary key: nokey reports none.
    EXPECT_TRUE(conn_->primaryKey(table(pg() ? "public.nokey" : "nokey")).empty());
}

TEST_P(Catalog, UniqueIndexesStandInForAMissingKey) {
    auto idx = conn_->uniqueIndexes(table(pg() ? "public.nokey" : "nokey"));
    // Only the unique index on plain columns: not the plain index, not the one on an expression.
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0].name, "nokey_code");
    EXPECT_TRUE(idx[0].unique);
    ASSERT_EQ(idx[0].columns.size(), 2u);
    EXPECT_EQ(idx[0].columns[0].first, "region");
    // The second member of each pair is the descending flag. Only the PostgreSQL script declares
    // code DESC, so it is checked only there.
    EXPECT_FALSE(idx[0].columns[0].second);
    EXPECT_EQ(idx[0].columns[1].first, "code");
    if (pg()) {
        EXPECT_TRUE(idx[0].columns[1].second) << "descending key column";
    }
}

TEST_P(Catalog, QuotedNamesWorkInQueries) {
    TableRef t = table(pg() ? "public.Mixed Case" : "Mixed Case");
    EXPECT_EQ(conn_->identifierQuote(), "\"");
    // An embedded quote is doubled and the whole name is wrapped. The SELECT then proves the
    // quoted names reach the row stored as 'a"b'.
    EXPECT_EQ(conn_->quoteIdentifier("second\"q"), "\"second\"\"q\"");
    std::string sql = "SELECT " + conn_->quoteIdentifier("second\"q") + " FROM " + conn_->qualifiedName(t);
    Statement st(*conn_);
    st.executeDirect(sql);
    BlockCursor cur(st);
    ASSERT_TRUE(cur.next());
    EXPECT_EQ(cur.asText(0), "a\"b");
    EXPECT_FALSE(cur.next());
}

TEST_P(Catalog, DriverNameSelectsStreamingOptions) {
    std::string driver = conn_->driverName();
    EXPECT_FALSE(streamingOptionsFor(driver).empty()) << driver;
    // The options are accepted by the driver they are meant for.
    auto streaming = connect(dsn_, streamingOptionsFor(driver));
    // A second connection made with the driver's streaming options must open, showing the driver
    // accepts them.
    EXPECT_TRUE(streaming->isOpen());
    // The profile comes from what the connected driver reports.
    EXPECT_EQ(conn_->profile().product.product, pg() ? Product::PostgreSQL : Product::SQLite);
    // The profile's streaming options must be the same text streamingOptionsFor gives for the
    // reported driver name.
    EXPECT_EQ(conn_->profile().driver.streamingOptions, streamingOptionsFor(driver));
}

INSTANTIATE_TEST_SUITE_P(Sources, Catalog, ::testing::Values(Source::SQLite, Source::PostgreSQL),
                         ovd::testing::sourceName);

TEST(StreamingOptions, KnownDriversOnly) {
    struct Case {
        const char* driver;
        const char* options;
    } cases[] = {
        {"sqlite3odbc.so", "StepAPI=1;"},
        {"libsqlite3odbc-0.9998.so", "StepAPI=1;"},
        {"psqlodbcw.so", "UseDeclareFetch=1;Fetch=10000;Protocol=7.4-2;"},
        {"PSQLODBCA.SO", "UseDeclareFetch=1;Fetch=10000;Protocol=7.4-2;"},
        {"libmyodbc8w.so", ""},
        {"", ""},
    };
    // Matching goes by the driver file name: a versioned SQLite file and an upper-case PostgreSQL
    // name both match. An unlisted driver and an empty name get "".
    for (const auto& c : cases) EXPECT_EQ(streamingOptionsFor(c.driver), c.options) << c.driver;
}

// The product decides the SQL and the readings; a driver the program does not
// know still gets the product's, and a product it does not know nothing.
TEST(DriverProfile, ProductFromTheReportedName) {
    struct Case {
        const char* dbms;
        Product product;
        bool keepsDateText, nullsSortHigh, countsChangedRows;
    } cases[] = {
        {"SQLite", Product::SQLite, true, false, false},
        {"PostgreSQL", Product::PostgreSQL, false, true, false},
        {"MariaDB", Product::MariaDB, false, false, true},
        {"MySQL", Product::MariaDB, false, false, true},
        {"Oracle", Product::Other, false, false, false},
        {"", Product::Other, false, false, false},
    };
    // SCOPED_TRACE labels each failure with the DBMS name. "MySQL" maps to the MariaDB product. An
    // unknown name and an empty one map to Other, with every flag false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dbms);
        const ProductTraits& p = productTraitsFor(c.dbms);
        EXPECT_EQ(p.product, c.product);
        EXPECT_EQ(p.keepsDateText, c.keepsDateText);
        EXPECT_EQ(p.nullsSortHigh, c.nullsSortHigh);
        EXPECT_EQ(p.countsChangedRows, c.countsChangedRows);
    }
}

}  // namespace
