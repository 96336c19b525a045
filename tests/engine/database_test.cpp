// The output database over real sources: creating the file, linking tables,
// stored queries, and what the linked tables read live.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

// Runs f and returns the number of the EngineError it throws, and, when asked, that error's
// message. It returns 0 when nothing is thrown. Exceptions of any other type pass through and fail
// the test.
int32_t errorNumber(const std::function<void()>& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const EngineError& e) {
        if (message) *message = e.message();
        return e.number();
    }
    return 0;
}

TEST(OutputFile, IsCreatedExclusivelyAndReadableByItsOwnerOnly) {
    TempDir dir;
    std::string path = dir.file("new.mdb");
    // The previous mask is restored straight after create, so files made later in the run get the
    // usual modes.
    mode_t previous = ::umask(0);  // even a permissive umask leaves the file private
    Database::create(path, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits and keeps only the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto db = Database::open(path);
    // Values in Rows carry their storage kind as a prefix ("t:" text, "i:" integer, "r:" real,
    // "b:" blob as hex, "null", and "error:" with a message). With no extension path given, the
    // hint names the path shown here. The locale and options are kept as text.
    EXPECT_EQ(rows(db->handle(), "SELECT name, value FROM ovd_properties ORDER BY name"),
              (Rows{{"t:extension", "t:linked tables need the SQLite extension: .load /usr/lib/ovdlink/libovdlink"},
                    {"t:locale", "t:;LANGID=0x0409;CP=1252;COUNTRY=0"},
                    {"t:options", "t:32"}}));
    db->close();

    // An existing file is never taken over, whatever it holds.
    std::string message;
    // The second create on the same path fails with kCannotCreate, and the system's "File exists"
    // text reaches the message.
    EXPECT_EQ(errorNumber([&] { Database::create(path, "", 32); }, &message), kCannotCreate);
    EXPECT_NE(message.find("File exists"), std::string::npos) << message;
    // A missing parent folder makes create fail, and create does not make the folder.
    EXPECT_EQ(errorNumber([&] { Database::create(dir.file("missing/x.mdb"), "", 32); }), kCannotCreate);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

// The property names the extension its maker gives, quoted where the sqlite3
// shell would split the path at a blank.
TEST(OutputFile, NamesTheExtensionItIsGiven) {
    const std::string hint = "linked tables need the SQLite extension: .load ";
    // The path goes in unchanged when it has no blank. A path with a blank is wrapped in single
    // quotes. A path with both a blank and an apostrophe is wrapped in double quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/build/libovdlink", "/srv/build/libovdlink"},
        {"/home/ann/my build/libovdlink", "'/home/ann/my build/libovdlink'"},
        {"/home/ann/ann's build/libovdlink", "\"/home/ann/ann's build/libovdlink\""},
    };
    TempDir dir;
    for (const auto& [path, shown] : cases) {
        SCOPED_TRACE(path);
        const std::string file = dir.file("named.mdb");
        // The file is removed before each case because create refuses a file that already exists.
        std::filesystem::remove(file);
        Database::create(file, "", 32, path);
        auto db = Database::open(file);
        EXPECT_EQ(rows(db->handle(), "SELECT value FROM ovd_properties WHERE name = 'extension'"),
                  (Rows{{"t:" + hint + shown}}));
        db->close();
    }
}

TEST(OutputFile, OpenRefusesWhatIsNoOutputDatabase) {
    TempDir dir;
    // Open never creates anything: a missing file and a file that is not a database both fail with
    // kCannotCreate.
    EXPECT_EQ(errorNumber([&] { Database::open(dir.file("none.mdb")); }), kCannotCreate);
    std::ofstream(dir.file("text.mdb")) << "not a database at all, just some text to fill a page";
    EXPECT_EQ(errorNumber([&] { Database::open(dir.file("text.mdb")); }), kCannotCreate);
}

// A file built under a temporary name keeps its changes only once it is
// closed; a build that ends without close leaves nothing half-written.
TEST(OutputFile, DeferredDurabilityKeepsChangesOnlyOnClose) {
    TempDir dir;
    std::string path = dir.file("build.mdb");
    Database::create(path, "", 32);
    const char* kQuery = "SELECT [name] FROM ovd_properties";
    {
        // With AtClose, a query stored in this session can be read back inside it. The next block
        // shows that it is lost when the object is destroyed without close.
        auto abandoned = Database::open(path, Database::Durability::AtClose);
        abandoned->createQueryDef("Abandoned", kQuery);
        EXPECT_EQ(abandoned->querySql("Abandoned"), kQuery);
    }  // destroyed without close
    {
        auto finished = Database::open(path, Database::Durability::AtClose);
        finished->createQueryDef("Finished", kQuery);
        finished->close();
    }
    auto db = Database::open(path);
    // Only the query from the closed session remains. Running it as a table yields the three
    // property names.
    EXPECT_EQ(rows(db->handle(), "SELECT name, sql FROM ovd_queries"), (Rows{{"t:Finished", std::string("t:") + kQuery}}));
    EXPECT_EQ(rows(db->handle(), "SELECT * FROM Finished ORDER BY 1"),
              (Rows{{"t:extension"}, {"t:locale"}, {"t:options"}}));
}

// Parameterized over every source. link(t) makes the linked table z_t, and query returns rows in
// the prefixed form.
class Link : public EngineSourceTest {};

TEST_P(Link, StoresColumnsTypesAndTheKeyIndex) {
    for (const char* t : {"CUSTOMER", "ORDERS", "NOKEY", "UNIQ"}) link(t);
    // Reloads the table definitions so that fields and indexes reflect every link just made.
    db_->refreshTableDefs();

    // Turns each field into "name=type" so a whole table compares in one expectation.
    auto names = [](const std::vector<FieldDef>& fs) {
        std::vector<std::string> out;
        for (const auto& f : fs) out.push_back(f.name + "=" + std::to_string(f.type));
        return out;
    };
    EXPECT_EQ(names(db_->fields("z_CUSTOMER")), (std::vector<std::string>{"CUST_ID=10", "NAME=10"}));
    auto orders = names(db_->fields("z_ORDERS"));
    // Server sources have a seventh column, Big, so only the first six entries are compared across
    // all sources.
    ASSERT_GE(orders.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(orders.begin(), orders.begin() + 6),
              (std::vector<std::string>{"OrderID=4", "LineNo=4", "Amount=7", "Placed=8",
                                        pg() || maria() ? "Photo=11" : db_->field("z_ORDERS", "Photo").name + "=" +
                                                                std::to_string(db_->field("z_ORDERS", "Photo").type),
                                        "Note=10"}));
    if (pg() || maria()) {
        EXPECT_EQ(orders[6], "Big=20");
    }

    // Lookups accept the bracketed name and ignore letter case of table names.
    EXPECT_EQ(db_->field("z_ORDERS", "[OrderID]").type, 4);
    EXPECT_EQ(db_->field("z_orders", "LineNo").name, "LineNo");
    // A name with a leading minus, as it is written in index field lists, is no field name and is
    // not found.
    EXPECT_EQ(errorNumber([&] { db_->field("z_ORDERS", "-OrderID"); }), kItemNotFound);
    EXPECT_EQ(errorNumber([&] { db_->fields("z_NONE"); }), kItemNotFound);
    EXPECT_TRUE(db_->hasTableDef("Z_CUSTOMER"));
    // Only the z_-prefixed link name is a table definition, not the source table's own name.
    EXPECT_FALSE(db_->hasTableDef("CUSTOMER"));

    // Writes "P " for a primary index or "- " for any other, followed by the index's field list in
    // the form "+col;+col".
    auto keys = [&](const std::string& t) {
        std::vector<std::string> out;
        for (const auto& i : db_->indexes(t)) out.push_back((i.primary ? "P " : "- ") + i.fields);
        return out;
    };
    EXPECT_EQ(keys("z_CUSTOMER"), (std::vector<std::string>{"P +CUST_ID"}));
    EXPECT_EQ(keys("z_ORDERS"), (std::vector<std::string>{"P +OrderID;+LineNo"}));
    EXPECT_EQ(keys("z_NOKEY"), (std::vector<std::string>{}));
    EXPECT_EQ(keys("z_UNIQ"), (std::vector<std::string>{"P +code"}));
    // The key's own order, not the columns' order in the table.
    link("KEYORD");
    EXPECT_EQ(keys("z_KEYORD"), (std::vector<std::string>{"P +b;+a"}));

    // The catalogue keeps the link as given, credentials included.
    EXPECT_EQ(query("SELECT name, source_table, connect, attributes FROM ovd_linked_tables WHERE name = 'z_CUSTOMER'"),
              (Rows{{"t:z_CUSTOMER", "t:" + source("CUSTOMER"), "t:" + connect(), "i:131072"}}));
    // Four links over one connect string share one connection.
    EXPECT_EQ(db_->openConnectionCount(), 1u);
}

// MariaDB's driver lists the tables of every database the user may see; a
// table of the same name in another database must not stand in for ours.
TEST_P(Link, TakesTablesOfTheConnectionsOwnDatabase) {
    // Marks the test not applicable for every source except MariaDB.
    if (!maria()) OVD_NOT_APPLICABLE("only MariaDB's driver lists other databases");
    auto& cfg = testsupport::OdbcConfig::get();
    // Named to be listed before the test's own database.
    const std::string other = "aaa_other_" + std::to_string(::getpid());
    cfg.runMariaSql("", "CREATE DATABASE IF NOT EXISTS " + other + ";\nCREATE TABLE IF NOT EXISTS " + other +
                            ".CUSTOMER (x INTEGER);");
    link("CUSTOMER");
    // The rows are read while the rival database exists, and that database is dropped before any
    // check. The later checks then read what the link stored.
    Rows seen = query("SELECT CUST_ID FROM z_CUSTOMER ORDER BY 1");
    cfg.runMariaSql("", "DROP DATABASE " + other + ";");
    // The stored first column is CUST_ID, not the rival table's x.
    EXPECT_EQ(db_->fields("z_CUSTOMER").at(0).name, "CUST_ID");
    EXPECT_EQ(seen, (Rows{{"t:C1"}, {"t:C2"}, {"t:C3"}}));
}

TEST_P(Link, RefusesWithNumberAndMessage) {
    link("CUSTOMER");
    db_->createQueryDef("Q1", "SELECT [NAME] FROM z_CUSTOMER");
    std::string message;
    // Tables and queries share one name space, letter case aside.
    for (const char* taken : {"z_CUSTOMER", "Z_customer", "q1"}) {
        // Linking under a name already held by a table or a query fails with kObjectExists,
        // whatever the letter case.
        EXPECT_EQ(errorNumber([&] { db_->appendTableDef(db_->createTableDef(taken, 131072, source("NOKEY"), connect())); },
                              &message),
                  kObjectExists)
            << taken;
        EXPECT_EQ(message, "Object '" + std::string(taken) + "' already exists.");
    }
    // The message names the table in its source-qualified form, as source() gives it.
    EXPECT_EQ(errorNumber([&] { db_->appendTableDef(db_->createTableDef("z_X", 131072, source("NO_SUCH"), connect())); },
                          &message),
              kNoSourceTable);
    EXPECT_EQ(message, "The data source has no table '" + source("NO_SUCH") + "'.");

    // A data source that does not exist: the driver manager's own number and text.
    int32_t n = errorNumber(
        [&] { db_->appendTableDef(db_->createTableDef("z_Y", 131072, "CUSTOMER", "ODBC;dsn=no_such_dsn;uid=;pwd=;")); },
        &message);
    EXPECT_NE(n, 0);
    EXPECT_NE(message.find("Data source name not found"), std::string::npos) << message;
    // Each failed link leaves neither a table definition nor any field rows behind.
    EXPECT_FALSE(db_->hasTableDef("z_X"));
    EXPECT_FALSE(db_->hasTableDef("z_Y"));
    EXPECT_EQ(query("SELECT count(*) FROM ovd_fields WHERE table_name IN ('z_X', 'z_Y')"), (Rows{{"i:0"}}));
}

class Queries : public EngineSourceTest {};

TEST_P(Queries, KeepTheExactTextAndReturnLiveRowsWithTheirKinds) {
    link("CUSTOMER");
    link("ORDERS");
    // With '+' joining text, 'ACME'+[CUST_ID] gives "ACMEC1" for customer C1.
    const std::string customer =
        "SELECT [CUST_ID], [NAME], [CUST_ID] AS A1_UniqueKey, 'ACME'+[CUST_ID] AS A2_ChangeKey_ACME FROM z_CUSTOMER";
    const std::string orders =
        "SELECT [OrderID], [LineNo], [Amount], [Placed], [Photo], [Note], "
        "trim(str([OrderID]))+space(1)+trim(str([LineNo]))+space(1) AS A1_UniqueKey FROM z_ORDERS";
    // For the row placed 2024-03-05 14:07:09, the key is "20240305140709", so ORDER BY 1 sorts by
    // date.
    const std::string byDate = "SELECT [Note], format('yyyymmddhhmmss',[Placed]) AS A1_UniqueKey FROM z_ORDERS";
    db_->createQueryDef("CUSTOMER", customer);
    db_->createQueryDef("ORDERS", orders);
    db_->createQueryDef("BYDATE", byDate);
    EXPECT_EQ(db_->querySql("CUSTOMER"), customer);
    EXPECT_EQ(query("SELECT sql FROM ovd_queries WHERE name = 'ORDERS'"), (Rows{{"t:" + orders}}));

    // C3 has no NAME, yet its change key is still ACMEC3 because only CUST_ID feeds it.
    EXPECT_EQ(query("SELECT * FROM CUSTOMER ORDER BY CUST_ID"),
              (Rows{{"t:C1", "t:Ann", "t:C1", "t:ACMEC1"},
                    {"t:C2", "t:Bob", "t:C2", "t:ACMEC2"},
                    {"t:C3", "null", "t:C3", "t:ACMEC3"}}));
    // An empty Photo reads as "b:", which stays distinct from a null Photo.
    EXPECT_EQ(query("SELECT * FROM ORDERS ORDER BY OrderID, LineNo"),
              (Rows{{"i:10", "i:1", "r:12.5", "t:2024-03-05 14:07:09", "b:00ff10", "t:first", "t:10 1 "},
                    {"i:10", "i:2", "r:-3.25", "t:2023-12-31 23:59:58", "null", "null", "t:10 2 "},
                    {"i:11", "i:1", "r:0", "t:2024-01-02 03:04:05", "b:", "t:third", "t:11 1 "}}));
    EXPECT_EQ(query("SELECT A1_UniqueKey FROM BYDATE ORDER BY 1"),
              (Rows{{"t:20231231235958"}, {"t:20240102030405"}, {"t:20240305140709"}}));
    if (pg() || maria()) {
        // Exact decimals stay exact, as text.
        EXPECT_EQ(query("SELECT Big FROM z_ORDERS WHERE OrderID = 10 AND LineNo = 1"), (Rows{{"t:12345678901234.5000"}}));
    }

    // Live: a change at the source shows at once.
    sourceSql("INSERT INTO \"CUSTOMER\" VALUES ('C4', 'Dee')");
    // The new customer shows through the stored query with no relink. The delete that follows puts
    // the source back for later tests.
    EXPECT_EQ(query("SELECT A2_ChangeKey_ACME FROM CUSTOMER WHERE NAME = 'Dee'"), (Rows{{"t:ACMEC4"}}));
    sourceSql("DELETE FROM \"CUSTOMER\" WHERE \"CUST_ID\" = 'C4'");
}

TEST_P(Queries, RefuseBadTextAndStoreNothing) {
    link("CUSTOMER");
    struct Case {
        const char* name;
        const char* sql;
        int32_t number;
        const char* messagePart;
    };
    // Each case is refused before anything is stored. The last two show that a query cannot take a
    // linked table's name in another letter case, nor the name of a catalogue table.
    const Case cases[] = {
        {"Q", "SELECT [CUST_ID], [CUST_ID] AS A2_ChangeKey_AC ME FROM z_CUSTOMER", kSyntaxError, "found 'ME'"},
        {"Q", "SELECT [CUST_ID] FROM z_My Table", kSyntaxError, "expected the end of the query"},
        {"Q", "SELECT  FROM z_CUSTOMER", kSyntaxError, "expected an expression"},
        {"Q", "SELECT [CUST_ID] FROM z_NOPE", kNoSuchObject, "names a table that does not exist: 'z_NOPE'"},
        {"Q", "SELECT [CUST_ID], [NOPE] FROM z_CUSTOMER", kNoSuchColumn, "names a column that does not exist: 'NOPE'"},
        {"Q", "SELECT [CUST_ID], [NAME] AS cust_id FROM z_CUSTOMER", kDuplicateOutput,
         "names the result column 'cust_id' twice"},
        {"z_customer", "SELECT [CUST_ID] FROM z_CUSTOMER", kObjectExists, "Object 'z_customer' already exists."},
        {"ovd_fields", "SELECT [CUST_ID] FROM z_CUSTOMER", kObjectExists, "already exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string message;
        EXPECT_EQ(errorNumber([&] { db_->createQueryDef(c.name, c.sql); }, &message), c.number);
        EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    }
    // After all the refusals, neither the query catalogue nor the schema holds anything.
    EXPECT_EQ(query("SELECT count(*) FROM ovd_queries"), (Rows{{"i:0"}}));
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_schema WHERE type = 'view'"), (Rows{{"i:0"}}));
    // The same name is free for a valid query afterwards; then it is taken.
    db_->createQueryDef("Q", "SELECT [CUST_ID] FROM z_CUSTOMER");
    // Once Q is stored, "q" collides with it, and the stored text stays that of the first query.
    EXPECT_EQ(errorNumber([&] { db_->createQueryDef("q", "SELECT [NAME] FROM z_CUSTOMER"); }), kObjectExists);
    EXPECT_EQ(db_->querySql("Q"), "SELECT [CUST_ID] FROM z_CUSTOMER");
}

TEST_P(Queries, CarryNamesWithBlanksAndQuotes) {
    link("PEOPLE");
    EXPECT_EQ(db_->field("z_PEOPLE", "[First Name]").name, "First Name");
    // The index field list keeps the blank in the name and does not quote it.
    EXPECT_EQ(db_->indexes("z_PEOPLE").at(0).fields, "+First Name");
    db_->createQueryDef("PEOPLE", "SELECT [First Name], [it's \"x\"], [First Name] AS A1_UniqueKey FROM z_PEOPLE");
    EXPECT_EQ(query("SELECT * FROM PEOPLE WHERE A1_UniqueKey = 'Bob'"), (Rows{{"t:Bob", "i:2", "t:Bob"}}));
    // In SQLite's own syntax the embedded double quotes are doubled. The filter on First Name
    // reaches the source as a parameter, in the form quoted() produces.
    EXPECT_EQ(query("SELECT \"it's \"\"x\"\"\" FROM z_PEOPLE WHERE \"First Name\" = 'Ann'"), (Rows{{"i:1"}}));
    EXPECT_NE(db_->sourceStatistics().lastStatement.find(quoted("WHERE \"First Name\" = ?")), std::string::npos)
        << db_->sourceStatistics().lastStatement;
}

class Scan : public EngineSourceTest {};

TEST_P(Scan, SendsConditionsAsBoundParametersAndFetchesOnlyUsedColumns) {
    link("NUMS");
    struct Case {
        const char* sql;
        Rows expected;
        const char* sourceWhere;  // expected tail of the statement the source received
        uint64_t rowsFetched;
    };
    // rowsFetched counts rows carried from the source. The counts follow from the data: n is null
    // for ids 10, 20 and 30, and tag 'T1' matches ids 1, 4 and 7 below 10.
    const Case cases[] = {
        {"SELECT n FROM z_NUMS WHERE id = 17", {{"i:3"}}, " WHERE \"id\" = ?", 1},
        {"SELECT id FROM z_NUMS WHERE id > 197", {{"i:198"}, {"i:199"}, {"i:200"}}, " WHERE \"id\" > ?", 3},
        {"SELECT id FROM z_NUMS WHERE id >= 20 AND id < 22", {{"i:20"}, {"i:21"}}, " WHERE \"id\" >= ? AND \"id\" < ?", 2},
        {"SELECT id FROM z_NUMS WHERE n IS NULL AND id <= 30", {{"i:10"}, {"i:20"}, {"i:30"}},
         " WHERE \"n\" IS NULL AND \"id\" <= ?", 3},
        // A text parameter for a number column is sent as a number, as SQLite would compare it.
        {"SELECT id FROM z_NUMS WHERE id = '5'", {{"i:5"}}, " WHERE \"id\" = ?", 1},
        {"SELECT count(*) FROM z_NUMS WHERE tag = 'T1' AND id < 10", {{"i:3"}}, " WHERE \"tag\" = ? AND \"id\" < ?", 3},
        // A comparison with null matches nothing: nothing is asked of the source.
        {"SELECT id FROM z_NUMS WHERE id = NULL", {}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto before = db_->sourceStatistics();
        EXPECT_EQ(query(c.sql), c.expected);
        auto after = db_->sourceStatistics();
        EXPECT_EQ(after.rowsFetched - before.rowsFetched, c.rowsFetched);
        if (c.sourceWhere) {
            const std::string& s = after.lastStatement;
            const std::string where = quoted(c.sourceWhere);
            ASSERT_GE(s.size(), where.size());
            EXPECT_EQ(s.substr(s.size() - where.size()), where) << s;
        } else {
            // With no expected source condition, the source statement count must stay unchanged:
            // no statement ran.
            EXPECT_EQ(after.statements, before.statements);
        }
    }
    // Dates go as ISO text to the servers, which compare them as dates. An
    // SQLite source holds whatever text or number was stored: only equality there.
    // (A lower bound stays off PostgreSQL, whose dates before year 1 come as
    // text that sorts among the later ones.)
    link("ORDERS");
    // Only the 2023-12-31 row (null Note) and the 2024-01-02 row ("third") are earlier than the
    // bound.
    EXPECT_EQ(query("SELECT Note FROM z_ORDERS WHERE Placed < '2024-03-01' ORDER BY 1"), (Rows{{"null"}, {"t:third"}}));
    // The condition shows in the source's statement only for the server sources. For a SQLite
    // source, SQLite filters the fetched rows itself.
    EXPECT_EQ(db_->sourceStatistics().lastStatement.find(quoted(" WHERE \"Placed\" < ?")) != std::string::npos,
              pg() || maria())
        << db_->sourceStatistics().lastStatement;

    // Projection: only the columns SQLite asks for travel.
    query("SELECT tag FROM z_NUMS WHERE id = 1");
    const std::string select = db_->sourceStatistics().lastStatement;
    // Keeps the select list, everything before FROM "NUMS", so column names in the WHERE clause
    // are not counted.
    const std::string list = select.substr(0, select.find(" FROM " + quoted("\"NUMS\"")));
    EXPECT_NE(list.find(quoted("\"tag\"")), std::string::npos) << select;
    EXPECT_NE(list.find(quoted("\"id\"")), std::string::npos) << select;
    EXPECT_EQ(list.find(quoted("\"n\"")), std::string::npos) << select;
    // A count reads no column but the key, which gives each row its identity.
    query("SELECT count(*) FROM z_NUMS");
    // rfind with position 0 succeeds only at the start, so this checks that the statement begins
    // with SELECT "id" FROM.
    EXPECT_EQ(db_->sourceStatistics().lastStatement.rfind(quoted("SELECT \"id\" FROM "), 0), 0u)
        << db_->sourceStatistics().lastStatement;
}

TEST_P(Scan, LimitCapsTheRowsFetchedOnlyWhenThatIsExact) {
    link("NUMS");
    db_->createQueryDef("NUMS", "SELECT [id], [n], trim(str([id]))+space(1) AS A1_UniqueKey FROM z_NUMS");
    struct Case {
        const char* sql;
        Rows expected;
        uint64_t maxFetched;
    };
    // OFFSET 5 with LIMIT 2 can fetch up to 7 rows, because skipped rows still travel. tag 'T2'
    // holds ids 2, 5, …, 200, which is (200 − 2) / 3 + 1 = 67 rows: the equality narrows the fetch
    // to them, but the limit does not cap it further.
    const Case cases[] = {
        {"SELECT id FROM z_NUMS LIMIT 3", {{"i:1"}, {"i:2"}, {"i:3"}}, 3},
        {"SELECT id FROM z_NUMS LIMIT 2 OFFSET 5", {{"i:6"}, {"i:7"}}, 7},
        {"SELECT A1_UniqueKey FROM NUMS LIMIT 2", {{"t:1 "}, {"t:2 "}}, 2},
        {"SELECT id FROM z_NUMS WHERE id > 100 LIMIT 2", {{"i:101"}, {"i:102"}}, 2},
        {"SELECT id FROM z_NUMS LIMIT 0", {}, 0},
        // The source's first rows would be wrong here: SQLite sorts or filters
        // after the fetch, so nothing is capped.
        {"SELECT id FROM z_NUMS ORDER BY id DESC LIMIT 2", {{"i:200"}, {"i:199"}}, 200},
        {"SELECT id FROM z_NUMS WHERE tag LIKE 'T2' LIMIT 2", {{"i:2"}, {"i:5"}}, 200},
        {"SELECT id FROM z_NUMS WHERE tag = 'T2' LIMIT 2", {{"i:2"}, {"i:5"}}, 67},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto before = db_->sourceStatistics().rowsFetched;
        EXPECT_EQ(query(c.sql), c.expected);
        // The bound is an upper limit, not an exact count.
        EXPECT_LE(db_->sourceStatistics().rowsFetched - before, c.maxFetched);
    }
}

TEST_P(Scan, RefusesWritesAndReportsSourceFailures) {
    link("NOKEY");
    // A write comes back as an "error:" row carrying the read-only message, not as a failed test.
    for (const char* write : {"INSERT INTO z_NOKEY VALUES (3, 'y')", "UPDATE z_NOKEY SET a = 5", "DELETE FROM z_NOKEY"})
        EXPECT_EQ(query(write), (Rows{{"error:The linked table 'z_NOKEY' is read-only."}})) << write;
    // The count of two shows that none of the three writes changed the source.
    EXPECT_EQ(query("SELECT count(*) FROM z_NOKEY"), (Rows{{"i:2"}}));

    // The source table goes away after linking: the scan fails, naming it.
    link("UNIQ");
    // The table is renamed back before the check, so later tests still find UNIQ.
    sourceSql("ALTER TABLE \"UNIQ\" RENAME TO \"UNIQ_GONE\"");
    Rows gone = query("SELECT * FROM z_UNIQ");
    sourceSql("ALTER TABLE \"UNIQ_GONE\" RENAME TO \"UNIQ\"");
    EXPECT_EQ(gone, (Rows{{"error:The data source has no table '" + source("UNIQ") +
                            "' any more (dropped or renamed since it was linked). Link the table again to read it as"
                            " it is now."}}));
}

TEST_P(Scan, OpeningAndCompilingNeverConnectButScansDo) {
    // A source that cannot be reached once the file is written: a SQLite file in
    // a folder that goes away, or a server user whose password changes.
    std::string connectString;
    std::string role;
    TempDir sourceDir;
    auto& cfg = testsupport::OdbcConfig::get();
    if (pg()) {
        // The process id keeps the role name unique to this run.
        role = "ovd_engine_role_" + std::to_string(::getpid());
        cfg.runPostgresSql("postgres", "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                                           " LOGIN PASSWORD 'right'; GRANT pg_read_all_data TO " + role);
        connectString = "ODBC;dsn=" + dsn_ + ";uid=" + role + ";pwd=right;";
    } else if (maria()) {
        role = "ovd_role_" + std::to_string(::getpid());
        cfg.runMariaSql("", "DROP USER IF EXISTS '" + role + "'@'127.0.0.1';\nCREATE USER '" + role +
                                "'@'127.0.0.1' IDENTIFIED BY 'right';\nGRANT SELECT ON *.* TO '" + role + "'@'127.0.0.1';");
        connectString = "ODBC;dsn=" + dsn_ + ";uid=" + role + ";pwd=right;";
    } else {
        // For a SQLite source, the file lives in a temporary folder that is removed below, and a
        // DSN is registered for it.
        std::string file = sourceDir.file("src.db");
        sqlite3* s = nullptr;
        sqlite3_open(file.c_str(), &s);
        sqlite3_exec(s, "CREATE TABLE T(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO T VALUES (1, 'one');", nullptr,
                     nullptr, nullptr);
        sqlite3_close(s);
        std::string gone = "engine_gone_" + std::to_string(::getpid());
        cfg.addSqliteDsnForFile(gone, file);
        connectString = "ODBC;dsn=" + gone + ";uid=;pwd=;";
    }
    std::string table = pg() || maria() ? source("NOKEY") : "T";
    db_->appendTableDef(db_->createTableDef("z_T", 131072, table, connectString));
    db_->createQueryDef("T", "SELECT * FROM z_T");
    // Reading through the query while the source is reachable proves the link worked when the file
    // was written.
    EXPECT_EQ(query("SELECT count(*) FROM T"), (Rows{{"i:" + std::string(pg() || maria() ? "2" : "1")}}));
    // The database is closed before the source is broken, so the reopened database starts with no
    // connection.
    db_->close();

    if (pg())
        cfg.runPostgresSql("postgres", "ALTER ROLE " + role + " PASSWORD 'changed'");
    else if (maria())
        cfg.runMariaSql("", "ALTER USER '" + role + "'@'127.0.0.1' IDENTIFIED BY 'changed';");
    else
        std::filesystem::remove_all(sourceDir.path());

    db_ = Database::open(path_);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_->handle(), "SELECT * FROM T", -1, &st, nullptr), SQLITE_OK);
    // Opening the file and preparing a statement over the linked table made no connection. Only
    // the step below tries to connect.
    EXPECT_EQ(db_->openConnectionCount(), 0u);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ERROR);
    std::string message = sqlite3_errmsg(db_->handle());
    sqlite3_finalize(st);
    if (pg()) {
        EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
        db_->close();
        cfg.runPostgresSql("postgres", "DROP ROLE " + role);
    } else if (maria()) {
        EXPECT_NE(message.find("Access denied"), std::string::npos) << message;
        db_->close();
        cfg.runMariaSql("", "DROP USER '" + role + "'@'127.0.0.1';");
    } else {
        EXPECT_NE(message.find("connect failed"), std::string::npos) << message;
    }
}

// Each suite runs once per source that allSources yields, named by sourceName.
INSTANTIATE_TEST_SUITE_P(Sources, Link, allSources(), sourceName);
INSTANTIATE_TEST_SUITE_P(Sources, Queries, allSources(), sourceName);
INSTANTIATE_TEST_SUITE_P(Sources, Scan, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
