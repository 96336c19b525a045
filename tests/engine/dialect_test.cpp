// The stored-query dialect: what it accepts, what it becomes in SQLite, what
// it refuses; and the ovd_* functions the translation calls, run in SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "engine/dialect.hpp"
#include "engine/functions.hpp"

namespace ovd::engine {
namespace {

struct Translation {
    const char* dialect;
    const char* sqlite;
};

TEST(Dialect, TranslatesTheKeyQueryForms) {
    const Translation cases[] = {
        {"SELECT [CUST_ID], [NAME] FROM z_CUSTOMER", R"(SELECT [CUST_ID], [NAME] FROM [z_CUSTOMER])"},
        {"SELECT [CUST_ID], [NAME], [CUST_ID] AS A1_UniqueKey, 'ACME'+[CUST_ID] AS A2_ChangeKey_ACME FROM z_CUSTOMER",
         R"(SELECT [CUST_ID], [NAME], [CUST_ID] AS [A1_UniqueKey], ovd_add('ACME', [CUST_ID]) AS [A2_ChangeKey_ACME] FROM [z_CUSTOMER])"},
        {"SELECT [OrderID], trim(str([OrderID]))+space(1)+trim(str([LineNo]))+space(1) AS A1_UniqueKey FROM z_ORDERS",
         R"(SELECT [OrderID], ovd_add(ovd_trim(ovd_str([OrderID])), ovd_space(1), ovd_trim(ovd_str([LineNo])), ovd_space(1)) AS [A1_UniqueKey] FROM [z_ORDERS])"},
        {"SELECT format('yyyymmddhhmmss',[Placed]) AS K FROM z_T",
         R"(SELECT ovd_format('yyyymmddhhmmss', [Placed]) AS [K] FROM [z_T])"},
        // Letter case of keywords and functions, brackets around odd names, quotes inside literals.
        {"select [First Name] as [Full \"Name\"], LEFT(x, 2) from [z_My Table];",
         R"(SELECT [First Name] AS [Full "Name"], ovd_left([x], 2) AS [Expr1000] FROM [z_My Table])"},
        // Parentheses keep their own fold: 1 + (2 + 'x') is "12x", (1 + 2) + 'x' is "3x".
        {"SELECT 1 + (2 + 'x'), (1 + 2) + 'x' FROM t",
         R"(SELECT ovd_add(1, (ovd_add(2, 'x'))) AS [Expr1000], ovd_add((ovd_add(1, 2)), 'x') AS [Expr1001] FROM [t])"},
        {"SELECT -(a + 1.5e3), 'it''s' FROM t",
         R"(SELECT (-(ovd_add([a], 1.5e3))) AS [Expr1000], 'it''s' AS [Expr1001] FROM [t])"},
        {"SELECT * FROM z_T", R"(SELECT * FROM [z_T])"},
        {"SELECT mid(a, 2), mid(a, 2, 3), nz(a), nz(a, 'x') FROM t",
         R"(SELECT ovd_mid([a], 2) AS [Expr1000], ovd_mid([a], 2, 3) AS [Expr1001], ovd_nz([a]) AS [Expr1002], ovd_nz([a], 'x') AS [Expr1003] FROM [t])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect);
        TranslatedQuery q = translateQuery(c.dialect);
        EXPECT_EQ(q.sql, c.sqlite);
    }
}

TEST(Dialect, RefusesTextOutsideTheDialect) {
    struct Refusal {
        const char* text;
        const char* messagePart;
    };
    const Refusal cases[] = {
        // A change-key prefix with a blank inside makes a two-word alias.
        {"SELECT [A], [A] AS A2_ChangeKey_AC ME FROM z_T", "found 'ME'"},
        // A table name with a blank follows FROM bare.
        {"SELECT [A] FROM z_My Table", "expected the end of the query"},
        {"SELECT  FROM z_T", "expected an expression"},
        {"SELECT [A] FROM z_T WHERE [A] = 1", "found 'WHERE'"},
        {"SELECT [A] FROM z_T, z_U", "found ','"},
        {"SELECT [A] z_T", "expected ',' or FROM"},
        {"SELECT a - b FROM t", "found '-'"},
        {"SELECT a & b FROM t", "found '&'"},
        {"SELECT \"a\" FROM t", "expected an expression, found '\"'"},
        {"SELECT upper(a) FROM t", "undefined function 'upper'"},
        {"SELECT trim(a, b) FROM t", "wrong number of arguments to 'trim'"},
        {"SELECT 'open FROM t", "not closed"},
        {"SELECT [open FROM t", "not closed"},
        {"SELECT [] FROM t", "empty name"},
        {"SELECT (a FROM t", "expected ')'"},
        {"SELECT 12abc FROM t", "malformed number"},
        {"SELECT a; DROP TABLE t FROM t", "found ';'"},
        {"DELETE FROM t", "expected SELECT"},
        {"", "expected SELECT"},
        {"SELECT a AS FROM t", "expected a column name after AS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            translateQuery(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const DialectError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

class DialectFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_EQ(registerDialectFunctions(db_), SQLITE_OK);
    }
    void TearDown() override { sqlite3_close(db_); }

    // The value of one expression as "type:text" (type i, r, t, b or null).
    std::string eval(const std::string& expr) {
        sqlite3_stmt* st = nullptr;
        std::string sql = "SELECT " + expr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return "prepare:" + std::string(sqlite3_errmsg(db_));
        std::string out;
        if (sqlite3_step(st) != SQLITE_ROW) {
            out = "error:" + std::string(sqlite3_errmsg(db_));
        } else {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            switch (sqlite3_column_type(st, 0)) {
            case SQLITE_INTEGER: out = "i:"; break;
            case SQLITE_FLOAT: out = "r:"; break;
            case SQLITE_TEXT: out = "t:"; break;
            case SQLITE_BLOB: out = "b:"; break;
            default: out = "null"; text = nullptr;
            }
            if (text) out += text;
        }
        sqlite3_finalize(st);
        return out;
    }
    sqlite3* db_ = nullptr;
};

TEST_F(DialectFunctions, ComputeTheirValues) {
    const Translation cases[] = {
        // + adds numbers, joins anything else, passes null on.
        {"ovd_add(2, 3)", "i:5"},
        {"ovd_add(2, 0.5)", "r:2.5"},
        {"ovd_add(9223372036854775807, 1)", "r:9.22337203685478e+18"},
        {"ovd_add('A', 1)", "t:A1"},
        {"ovd_add('1', 1)", "t:11"},
        {"ovd_add(1.5, 'x')", "t:1.5x"},
        {"ovd_add(NULL, 'x')", "null"},
        // Chains fold from the left: numbers add until text joins in.
        {"ovd_add(1, 2, 'x', 3, 4)", "t:3x34"},
        {"ovd_add(1, 2.5, 3)", "r:6.5"},
        {"ovd_add('a', 1, 2)", "t:a12"},
        {"ovd_add(1, 2, NULL)", "null"},
        {"ovd_add(1, (ovd_add(2, 'x')))", "t:12x"},
        {"ovd_add(9223372036854775807, 1, 'x')", "t:9.22337203685478e+18x"},
        {"ovd_add('x', NULL)", "null"},
        // str: a blank before numbers that are not negative.
        {"ovd_str(42)", "t: 42"},
        {"ovd_str(-42)", "t:-42"},
        {"ovd_str(0)", "t: 0"},
        {"ovd_str(12.5)", "t: 12.5"},
        {"ovd_str(0.5)", "t: .5"},
        {"ovd_str(-0.25)", "t:-.25"},
        {"ovd_str(1e20)", "t: 1E+20"},
        {"ovd_str('007')", "t: 7"},
        {"ovd_str('12.50')", "t: 12.5"},
        {"ovd_str(NULL)", "null"},
        // A value that is no number gives its own text and ends no query.
        {"ovd_str('abc')", "t:abc"},
        {"ovd_trim('  a b  ')", "t:a b"},
        {"ovd_ltrim('  a ')", "t:a "},
        {"ovd_rtrim('  a ')", "t:  a"},
        {"ovd_trim(ovd_str(7))", "t:7"},
        {"ovd_trim(NULL)", "null"},
        {"ovd_space(3)", "t:   "},
        {"ovd_space(0)", "t:"},
        {"ovd_space(-1)", "error:space(): the length must not be negative"},
        {"ovd_space(NULL)", "null"},
        // Date patterns: mm is the month, or minutes right after an hour.
        {"ovd_format('yyyymmddhhmmss', '2024-03-05 14:07:09')", "t:20240305140709"},
        {"ovd_format('yyyymmddhhnnss', '2024-03-05T14:07:09.250')", "t:20240305140709"},
        {"ovd_format('dd/mm/yy hh:mm', '2024-03-05 04:07:09')", "t:05/03/24 04:07"},
        {"ovd_format('d.m.yyyy h\\h', '2024-03-05 04:07:09')", "t:5.3.2024 4h"},
        {"ovd_format('yyyymmddhhmmss', '2024-03-05')", "t:20240305000000"},
        {"ovd_format('hhmmss', '14:07:09')", "t:140709"},
        {"ovd_format('yyyymmdd', NULL)", "null"},
        // A value that is no date gives its own text and ends no query.
        {"ovd_format('yyyymmdd', 'soon')", "t:soon"},
        {"ovd_format('yyyymmdd', '2024-13-05')", "t:2024-13-05"},
        {"ovd_format('yyyymmdd', 1709647629)", "t:1709647629"},
        // A day before Christ has the digits of the day after (a key shows no era).
        {"ovd_format('yyyymmdd', '0044-03-15 12:00:00 BC')", "t:00440315"},
        {"ovd_len('héllo')", "i:5"},
        {"ovd_len(123)", "i:3"},
        {"ovd_left('héllo', 2)", "t:hé"},
        {"ovd_right('héllo', 3)", "t:llo"},
        {"ovd_right('ab', 5)", "t:ab"},
        {"ovd_mid('héllo', 2, 3)", "t:éll"},
        {"ovd_mid('héllo', 4)", "t:lo"},
        {"ovd_mid('abc', 0)", "error:mid(): the start must be 1 or more"},
        {"ovd_ucase('abc')", "t:ABC"},
        {"ovd_lcase('ABC')", "t:abc"},
        {"ovd_nz(NULL)", "t:"},
        {"ovd_nz(NULL, 0)", "i:0"},
        {"ovd_nz(5, 0)", "i:5"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.dialect), c.sqlite) << c.dialect;
}

// Exact numbers held as text compare by value under the ovd_number collation.
TEST_F(DialectFunctions, NumberCollationOrdersByValue) {
    const Translation cases[] = {
        {"'9.0000' < '12345678901234.5678' COLLATE ovd_number", "i:1"},
        {"'-3.5' < '-3.25' COLLATE ovd_number", "i:1"},
        {"'-12' < '-3' COLLATE ovd_number", "i:1"},
        {"'1.50' = '1.5' COLLATE ovd_number", "i:1"},
        {"'-0.00' = '0' COLLATE ovd_number", "i:1"},
        {"'0.001' < '0.01' COLLATE ovd_number", "i:1"},
        {"'18446744073709551615' > '9223372036854775808' COLLATE ovd_number", "i:1"},
        {"'18446744073709551615' > '1.84467440737095e+19' COLLATE ovd_number", "i:1"},
        {"'1e3' = '1000' COLLATE ovd_number", "i:1"},
        {"'.5' = '0.5' COLLATE ovd_number", "i:1"},
        // Text that is no number sorts after every number, byte by byte.
        {"'abc' > '99' COLLATE ovd_number", "i:1"},
        {"'1 ' > '2' COLLATE ovd_number", "i:1"},
        {"'abd' > 'abc' COLLATE ovd_number", "i:1"},
        {"'-' > '5' COLLATE ovd_number", "i:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(eval(c.dialect), c.sqlite) << c.dialect;
}

TEST_F(DialectFunctions, LeaveSqliteBuiltinsAlone) {
    // format() is SQLite's printf; ours lives under its own name.
    EXPECT_EQ(eval("format('%d-%s', 7, 'x')"), "t:7-x");
    EXPECT_EQ(eval("trim('xax', 'x')"), "t:a");
}

}  // namespace
}  // namespace ovd::engine
