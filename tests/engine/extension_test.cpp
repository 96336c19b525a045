// The loadable extension from clients other than the program: the stock
// sqlite3 shell and Python's sqlite3 module read linked tables and views of an
// output file live, and can link a table by hand.
#include <unistd.h>

#include <filesystem>

#include "engine/extension_support.hpp"

namespace ovd::engine::testing {
namespace {

TEST_P(Extension, StockShellReadsViewsLiveAndRefusesWrites) {
    ProcessResult r = shell(path_, "SELECT * FROM CUSTOMER ORDER BY 1; SELECT A1_UniqueKey || '|' FROM ORDERS ORDER BY 1;");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "C1|Ann|C1|ACMEC1\nC2|Bob|C2|ACMEC2\nC3||C3|ACMEC3\n10 1 |\n10 2 |\n11 1 |\n");

    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Anne' WHERE \"CUST_ID\" = 'C1'");
    r = shell(path_, "SELECT NAME FROM CUSTOMER WHERE CUST_ID = 'C1'");
    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Ann' WHERE \"CUST_ID\" = 'C1'");
    EXPECT_EQ(r.output, "Anne\n");

    r = shell(path_, "DELETE FROM z_CUSTOMER");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("The linked table 'z_CUSTOMER' is read-only."), std::string::npos) << r.output;

    // Without the extension the file still opens; only the linked tables need it.
    r = run({"sqlite3", path_, "SELECT name FROM ovd_queries ORDER BY 1"});
    EXPECT_EQ(r.output, "CUSTOMER\nORDERS\n");
}

// Writes are turned on with plain SQL from the stock shell, for one table.
TEST_P(Extension, StockShellTurnsWritesOnForOneTable) {
    ProcessResult r = shell(path_, "INSERT INTO ovd_table_options VALUES ('z_CUSTOMER', 'updatable', 'true');"
                                   "SELECT ovd_allow_writes(1);"
                                   "UPDATE z_CUSTOMER SET NAME = 'Anna' WHERE CUST_ID = 'C1';"
                                   "SELECT NAME FROM z_CUSTOMER WHERE CUST_ID = 'C1';");
    std::string stored = shell(path_, "SELECT NAME FROM z_CUSTOMER WHERE CUST_ID = 'C1'").output;
    sourceSql("UPDATE \"CUSTOMER\" SET \"NAME\" = 'Ann' WHERE \"CUST_ID\" = 'C1'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "1\nAnna\n");
    EXPECT_EQ(stored, "Anna\n");
    r = shell(path_, "SELECT ovd_allow_writes(1); DELETE FROM z_ORDERS");
    EXPECT_NE(r.output.find("The linked table 'z_ORDERS' is read-only."), std::string::npos) << r.output;
}

// The link run builds its file in one transaction and writes the schema rows
// of linked tables and queries itself: the result must be a sound database
// for every reader, and read the same as one made statement by statement.
TEST_P(Extension, FileBuiltInOneTransactionIsSoundForStockReaders) {
    const std::string file = dir_.file("built.mdb");
    Database::create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    {
        auto db = Database::open(file, Database::Durability::AtClose);
        db->appendTableDef(db->createTableDef("z_ORDERS", 131072, source("ORDERS"), connect()));
        db->createQueryDef("ORDERS", "SELECT [OrderID], [LineNo], "
                                     "trim(str([OrderID]))+space(1)+trim(str([LineNo]))+space(1) AS A1_UniqueKey "
                                     "FROM z_ORDERS");
        // A query over a table linked in the same build, and one naming a
        // table that is not there.
        db->createQueryDef("ORDERS2", "SELECT [OrderID] FROM ORDERS");
        EXPECT_THROW(db->createQueryDef("NONE", "SELECT [x] FROM z_NONE"), EngineError);
        db->close();
    }
    ProcessResult r = run({"sqlite3", file, "PRAGMA integrity_check; SELECT type || ' ' || name FROM sqlite_schema "
                                            "WHERE name IN ('z_ORDERS', 'ORDERS', 'ORDERS2', 'NONE') ORDER BY 1"});
    EXPECT_EQ(r.output, "ok\ntable z_ORDERS\nview ORDERS\nview ORDERS2\n");
    const std::string script = R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
print(con.execute("PRAGMA integrity_check").fetchone()[0])
con.enable_load_extension(True)
con.load_extension(sys.argv[2])
print(con.execute("SELECT group_concat(A1_UniqueKey, '|') FROM ORDERS").fetchone()[0])
print(con.execute("SELECT count(*) FROM ORDERS2").fetchone()[0])
)";
    r = run({python(), "-c", script, file, extensionPath()}, testsupport::extensionHostEnv());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n10 1 |10 2 |11 1 \n3\n");
}

TEST_P(Extension, PythonReadsValuesWithTheirKinds) {
    const std::string script = R"(
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
if not hasattr(con, "enable_load_extension"):
    sys.exit("this Python's sqlite3 cannot load extensions")
con.enable_load_extension(True)
con.load_extension(sys.argv[2])
for row in con.execute("SELECT OrderID, Amount, Placed, Photo, A1_UniqueKey FROM ORDERS ORDER BY OrderID, LineNo"):
    print(repr(row))
)";
    ProcessResult r = run({python(), "-c", script, path_, extensionPath()}, testsupport::extensionHostEnv());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output,
              "(10, 12.5, '2024-03-05 14:07:09', b'\\x00\\xff\\x10', '10 1 ')\n"
              "(10, -3.25, '2023-12-31 23:59:58', None, '10 2 ')\n"
              "(11, 0.0, '2024-01-02 03:04:05', b'', '11 1 ')\n");
}

TEST_P(Extension, LinksATableByHandAndFillsTheCatalogue) {
    std::string file = dir_.file("hand.db");
    std::string connect = driverConnectString(this->connect());
    std::string sql = "CREATE VIRTUAL TABLE nums USING odbc('" + connect + "', '" + source("NUMS") + "');"
                      "SELECT count(*), sum(id) FROM nums WHERE id <= 10;"
                      "SELECT name || '=' || type FROM ovd_fields WHERE table_name = 'nums' ORDER BY ordinal;"
                      "SELECT fields FROM ovd_indexes WHERE table_name = 'nums' AND is_primary;";
    ProcessResult r = shell(file, sql);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "10|55\nid=4\nn=4\ntag=10\n+id\n");

    // The program reads the hand-made link like its own.
    auto db = Database::open(file);
    EXPECT_EQ(db->field("nums", "[tag]").type, 10);
    db->createQueryDef("NUMS_KEYS", "SELECT [id], trim(str([id]))+space(1) AS A1_UniqueKey FROM nums");
    EXPECT_EQ(rows(db->handle(), "SELECT A1_UniqueKey FROM NUMS_KEYS WHERE id = 200"), (Rows{{"t:200 "}}));
    db->close();

    // Renaming carries the catalogue rows along; dropping removes them.
    r = shell(file, "ALTER TABLE nums RENAME TO nums2;");
    EXPECT_EQ(r.output, "");
    r = shell(file, "SELECT count(*) FROM nums2 WHERE id <= 3; SELECT count(*) FROM ovd_fields WHERE table_name = 'nums2';");
    EXPECT_EQ(r.output, "3\n3\n");
    r = shell(file, "DROP VIEW NUMS_KEYS; DROP TABLE nums2; SELECT count(*) FROM ovd_fields;");
    EXPECT_EQ(r.output, "0\n");

    // A source table that is not there: the shell reports it.
    r = shell(file, "CREATE VIRTUAL TABLE x USING odbc('" + connect + "', 'NO_SUCH');");
    EXPECT_NE(r.output.find("The data source has no table 'NO_SUCH'."), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Sources, Extension, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
