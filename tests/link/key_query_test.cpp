// Key queries and key expressions over tables linked from the SQLite source.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/database.hpp"
#include "link/link_run.hpp"
#include "link/link_source.hpp"
#include "link/link_support.hpp"

namespace {

using namespace ovd;
using linktest::LogCapture;
using linktest::readRows;
using linktest::Rows;

class KeyQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { linktest::ensureSource(); }

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        path = dir / "out.mdb";
        engine::Database::create(path, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
        db = engine::Database::open(path);
    }

    // Links source table `source` as "z_" + name.
    void linkAs(const std::string& name, const std::string& source) {
        auto def = db->createTableDef("z_" + name, 131072, source,
                                      std::string("ODBC;dsn=") + linktest::kSourceDsn + ";uid=;pwd=;");
        db->appendTableDef(def);
        db->refreshTableDefs();
    }

    int typeOf(const std::string& table, const std::string& column) {
        return db->field("z_" + table, column).type;
    }

    std::string typeLine(const std::string& table, const std::string& column) {
        return "type=" + std::to_string(typeOf(table, column)) + "  0";
    }

    linktest::ScratchDir dir;
    std::string path;
    std::unique_ptr<engine::Database> db;
    LogCapture log;
};

struct SqlCase {
    const char* table;   // T, the query's name
    const char* source;  // source table linked as z_T
    const char* prefix;
    const char* sql;     // stored SQL text
};

TEST_F(KeyQueryTest, StoresOneSqlTextPerKeyShape) {
    const SqlCase cases[] = {
        {"customer", "customer", "",
         "SELECT [cust_id], [name], [cust_id] AS A1_UniqueKey FROM z_customer"},
        {"order_line", "order_line", "",
         "SELECT [order_id], [line_no], [qty], trim(str([order_id]))+space(1)+trim(str([line_no]))"
         "+space(1) AS A1_UniqueKey FROM z_order_line"},
        {"rate", "rate", "",
         "SELECT [day], [rate], format('yyyymmddhhmmss',[day]) AS A1_UniqueKey FROM z_rate"},
        {"stock", "stock", "",
         "SELECT [code], [day], [bin], [qty], [code]+space(1)+format('yyyymmddhhmmss',[day])"
         "+trim(str([bin]))+space(1) AS A1_UniqueKey FROM z_stock"},
        {"note", "note", "", "SELECT [txt] FROM z_note"},
        // A name that is not a plain identifier is bracketed after FROM.
        {"order item", "order item", "",
         "SELECT [item_id], [what], trim(str([item_id]))+space(1) AS A1_UniqueKey FROM [z_order item]"},
        {"cust_acme", "customer", "ACME",
         "SELECT [cust_id], [name], [cust_id] AS A1_UniqueKey, 'ACME'+[cust_id] AS A2_ChangeKey_ACME"
         " FROM z_cust_acme"},
        // The prefix goes in untrimmed; only the emptiness test trims it.
        {"cust_trail", "customer", "ACME ",
         "SELECT [cust_id], [name], [cust_id] AS A1_UniqueKey, 'ACME '+[cust_id] AS A2_ChangeKey_ACME "
         " FROM z_cust_trail"},
        {"cust_blank", "customer", "   ",
         "SELECT [cust_id], [name], [cust_id] AS A1_UniqueKey FROM z_cust_blank"},
        // A space inside the prefix makes an alias the engine refuses: plain query.
        {"cust_space", "customer", "AC ME", "SELECT [cust_id], [name] FROM z_cust_space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        linkAs(c.table, c.source);
        link::keyQueryStep(*db, c.table, c.prefix, log.fn());
        EXPECT_EQ(db->querySql(c.table), c.sql);
    }
}

TEST_F(KeyQueryTest, RowsAndKeysReadBackThroughTheQueries) {
    const std::vector<std::string> tables = {"customer", "order_line", "rate", "stock", "note",
                                             "order item"};
    for (const auto& t : tables) {
        linkAs(t, t);
        link::keyQueryStep(*db, t, "", log.fn());
    }
    linkAs("cust_acme", "customer");
    link::keyQueryStep(*db, "cust_acme", "ACME", log.fn());
    db->close();
    db = engine::Database::open(path);

    EXPECT_EQ(readRows(*db, "SELECT cust_id, name, A1_UniqueKey FROM customer ORDER BY 1"),
              (Rows{{"C001", "Ann", "C001"}, {"C002", "Bob", "C002"}}));
    EXPECT_EQ(readRows(*db, "SELECT A1_UniqueKey FROM order_line ORDER BY order_id, line_no"),
              (Rows{{"1 1 "}, {"1 2 "}, {"12 1 "}}));
    EXPECT_EQ(readRows(*db, "SELECT rate, A1_UniqueKey FROM rate"), (Rows{{"1.5", "20240305000000"}}));
    // The date piece runs straight into the next piece, without a blank.
    EXPECT_EQ(readRows(*db, "SELECT A1_UniqueKey FROM stock"), (Rows{{"AB 202403050000004 "}}));
    EXPECT_EQ(readRows(*db, "SELECT * FROM note"), (Rows{{"hello"}}));
    EXPECT_EQ(readRows(*db, "SELECT what, A1_UniqueKey FROM \"order item\""), (Rows{{"pen", "3 "}}));
    EXPECT_EQ(readRows(*db, "SELECT A1_UniqueKey, A2_ChangeKey_ACME FROM cust_acme ORDER BY 1"),
              (Rows{{"C001", "ACMEC001"}, {"C002", "ACMEC002"}}));
}

// The key queries read their keys from the linked tables, so that a lookup by
// key sends the key's columns to the source (where they read back alone).
TEST_F(KeyQueryTest, LookupsByKeyGoToTheSource) {
    struct Case {
        const char* table;
        const char* where;
        Rows rows;
    };
    const Case cases[] = {
        {"order item", "A1_UniqueKey = '3 '", {{"3 "}}},
        {"customer", "A2_ChangeKey_ACME = 'ACMEC002'", {{"C002"}}},
        {"stock", "A1_UniqueKey = 'AB 202403050000004 '", {{"AB 202403050000004 "}}},
        {"stock", "A1_UniqueKey IN ('AB 202403050000004 ', 'AC 202403050000004 ')", {{"AB 202403050000004 "}}},
    };
    for (const char* t : {"order item", "stock"}) {
        linkAs(t, t);
        link::keyQueryStep(*db, t, "", log.fn());
    }
    linkAs("customer", "customer");
    link::keyQueryStep(*db, "customer", "ACME", log.fn());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string from = std::string(" FROM \"") + c.table + "\" WHERE ";
        EXPECT_EQ(readRows(*db, "SELECT A1_UniqueKey" + from + c.where), c.rows);
        EXPECT_NE(db->sourceStatistics().lastStatement.find(" WHERE "), std::string::npos)
            << db->sourceStatistics().lastStatement;
    }
}

TEST_F(KeyQueryTest, WritesTraceAndFailureLinesInOrder) {
    linkAs("customer", "customer");
    link::keyQueryStep(*db, "customer", "", log.fn());
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Inside expression for: customer with columns:+cust_id",
                             "Only 1 index field",
                             "T1:[cust_id]",
                             typeLine("customer", "cust_id"),
                             "expression=[cust_id]",
                         }));

    log.lines.clear();
    linkAs("order_line", "order_line");
    link::keyQueryStep(*db, "order_line", "", log.fn());
    const std::string n1 = "trim(str([order_id]))+space(1)";
    const std::string n2 = "trim(str([line_no]))+space(1)";
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Inside expression for: order_line with columns:+order_id;+line_no",
                             "More than 1 index field:+order_id;+line_no",
                             "T2:[order_id]",
                             typeLine("order_line", "order_id"),
                             "Nmbr:" + n1,
                             "T3:[line_no]",
                             typeLine("order_line", "line_no"),
                             "Nmbr2:" + n2,
                             "expression=" + n1 + "+" + n2,
                         }));

    log.lines.clear();
    linkAs("note", "note");
    link::keyQueryStep(*db, "note", "", log.fn());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"No indexes for: z_note"}));

    // A table that was never linked: nothing to read, nothing stored.
    log.lines.clear();
    link::keyQueryStep(*db, "ghost", "", log.fn());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"No indexes for: z_ghost"}));
    EXPECT_THROW(db->querySql("ghost"), engine::EngineError);
}

TEST_F(KeyQueryTest, RefusedKeyQueryIsLoggedAndThePlainQueryTried) {
    linkAs("cust_space", "customer");
    link::keyQueryStep(*db, "cust_space", "AC ME", log.fn());
    ASSERT_EQ(log.lines.size(), 7u);
    const std::string& refused = log.lines[5];
    EXPECT_EQ(refused.rfind("Unable to create index =", 0), 0u) << refused;
    EXPECT_NE(refused.rfind(" cust_space [cust_id]"), std::string::npos) << refused;
    EXPECT_NE(refused.substr(24, 2), "0 ") << "an error number is expected: " << refused;
    EXPECT_EQ(log.lines[6], "Creating table without index anyway for: cust_space");
    EXPECT_EQ(db->querySql("cust_space"), "SELECT [cust_id], [name] FROM z_cust_space");

    // The same name once more (a second source table matched to it): the key
    // query is refused as the name is taken, the plain query silently.
    log.lines.clear();
    link::keyQueryStep(*db, "cust_space", "", log.fn());
    ASSERT_EQ(log.lines.size(), 7u);
    EXPECT_EQ(log.lines[5].rfind("Unable to create index =" + std::to_string(engine::kObjectExists) + " ", 0),
              0u)
        << log.lines[5];
    EXPECT_EQ(log.lines[6], "Creating table without index anyway for: cust_space");
    EXPECT_EQ(db->querySql("cust_space"), "SELECT [cust_id], [name] FROM z_cust_space");
}

// A source name holding "]" would end its bracket early and turn the rest of
// the name into query text: the query writes it "]]", which reads as the one
// name, and the column comes back as itself.
TEST_F(KeyQueryTest, NameHoldingAClosingBracketStaysOneName) {
    linkAs("trick", "trick");
    link::keyQueryStep(*db, "trick", "", log.fn());
    EXPECT_EQ(db->querySql("trick"),
              "SELECT [id], [id]] AS A1_UniqueKey, [id], trim(str([id]))+space(1) AS A1_UniqueKey FROM z_trick");
    EXPECT_EQ(readRows(*db, "SELECT id, \"id] AS A1_UniqueKey, [id\", A1_UniqueKey FROM trick"),
              (Rows{{"1", "x", "1 "}}));
}

// A source column named like a key column would shadow it: the key query is
// refused like any other, and the plain query keeps the source's column.
TEST_F(KeyQueryTest, SourceColumnNamedLikeAKeyColumnRefusesTheKeyQuery) {
    struct Case {
        const char* table;
        const char* prefix;
        const char* plainSql;
        const char* expression;
    };
    const Case cases[] = {
        {"clash", "", "SELECT [id], [A1_UniqueKey] FROM z_clash", "trim(str([id]))+space(1)"},
        {"clash_change", "ACME", "SELECT [id], [a2_changekey_ACME] FROM z_clash_change", "trim(str([id]))+space(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        log.lines.clear();
        linkAs(c.table, c.table);
        link::keyQueryStep(*db, c.table, c.prefix, log.fn());
        ASSERT_EQ(log.lines.size(), 7u) << ::testing::PrintToString(log.lines);
        const std::string head = "Unable to create index =" + std::to_string(engine::kDuplicateOutput) + " ";
        const std::string tail = std::string(" ") + c.table + " " + c.expression;
        EXPECT_EQ(log.lines[5].rfind(head, 0), 0u) << log.lines[5];
        EXPECT_EQ(log.lines[5].substr(log.lines[5].size() - tail.size()), tail) << log.lines[5];
        EXPECT_EQ(log.lines[6], std::string("Creating table without index anyway for: ") + c.table);
        EXPECT_EQ(db->querySql(c.table), c.plainSql);
    }
    EXPECT_EQ(readRows(*db, "SELECT A1_UniqueKey FROM clash"), (Rows{{"k1"}}));
    // Without the prefix the change-key name is free: the key query stands.
    linkAs("clash_plain", "clash_change");
    link::keyQueryStep(*db, "clash_plain", "", log.fn());
    EXPECT_EQ(readRows(*db, "SELECT A1_UniqueKey, a2_changekey_ACME FROM clash_plain"), (Rows{{"2 ", "c2"}}));
}

struct ExpressionCase {
    const char* table;
    const char* columns;
    const char* expression;
};

TEST_F(KeyQueryTest, ExpressionPiecesFollowTheColumnTypes) {
    for (const char* t : {"customer", "order_line", "stock"}) linkAs(t, t);
    const ExpressionCase cases[] = {
        {"customer", "", ""},
        {"customer", "+name", "[name]"},
        {"customer", "+name;+cust_id", "[name]+space(1)+[cust_id]+space(1)"},
        {"customer", "+First Name", "[First Name]"},  // no such column: the bare reference
        // A descending column is bracketed and typed like an ascending one.
        {"order_line", "-qty", "trim(str([qty]))+space(1)"},
        {"order_line", "+order_id;-line_no", "trim(str([order_id]))+space(1)+trim(str([line_no]))+space(1)"},
        // A trailing ";" leaves an empty last column.
        {"order_line", "+order_id;", "trim(str([order_id]))+space(1)+"},
        {"order_line", "+line_no;+nosuch", "trim(str([line_no]))+space(1)+[nosuch]"},
        {"stock", "+day;+bin", "format('yyyymmddhhmmss',[day])+trim(str([bin]))+space(1)"},
        {"stock", "+day", "format('yyyymmddhhmmss',[day])"},
        {"ghost", "+a;+b", "[a]+[b]"},  // no linked table: every lookup fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.columns);
        EXPECT_EQ(link::fnExpression(c.columns, *db, c.table, log.fn()), c.expression);
    }
}

TEST_F(KeyQueryTest, FailedLookupShowsTheLastFoundTypeAndTheFailure) {
    linkAs("order_line", "order_line");
    link::fnExpression("+line_no;+nosuch", *db, "order_line", log.fn());
    ASSERT_EQ(log.lines.size(), 8u);
    EXPECT_EQ(log.lines[5], "T3:[nosuch]");
    const std::string head = "type=" + std::to_string(typeOf("order_line", "line_no")) + " ";
    const std::string tail = " " + std::to_string(engine::kItemNotFound);
    const std::string& line = log.lines[6];
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_GT(line.size(), head.size() + tail.size()) << "the failure's message is missing: " << line;
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    EXPECT_EQ(log.lines[7], "expression=trim(str([line_no]))+space(1)+[nosuch]");

    // Before any lookup succeeded the code shown is 0.
    log.lines.clear();
    link::fnExpression("", *db, "order_line", log.fn());
    ASSERT_EQ(log.lines.size(), 5u);
    EXPECT_EQ(log.lines[0], "Inside expression for: order_line with columns:");
    EXPECT_EQ(log.lines[2], "T1:");
    EXPECT_EQ(log.lines[3].rfind("type=0 ", 0), 0u) << log.lines[3];
    EXPECT_NE(log.lines[3], "type=0  0");
    EXPECT_EQ(log.lines[4], "expression=");
}

}  // namespace
