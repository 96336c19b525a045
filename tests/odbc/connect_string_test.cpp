/*
 * Unit tests of the connect-string helpers that need no connection: bracing one value, building
 * and parsing "key=value;" strings, reading a timeout setting, flattening driver messages to one
 * line, and the check linkFormProblem makes on a linked table's connect string. Each test walks a
 * table of cases and prints the input with any failure.
 */
#include <gtest/gtest.h>

#include <optional>

#include "odbc/driver_profile.hpp"
#include "odbc/odbc.hpp"

using ovd::odbc::buildConnectString;
using ovd::odbc::quoteConnectValue;

TEST(ConnectString, ValuesAreBracedOnlyWhenTheyCouldChangeTheString) {
    struct Case {
        const char* value;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"with blank inside", "with blank inside"},
        {"pa;ss", "{pa;ss}"},
        {"x;PWD=evil", "{x;PWD=evil}"},
        {"{already}", "{{already}}}"},
        {"a}b", "{a}}b}"},
        {"a{b", "{a{b}"},
        {" lead", "{ lead}"},
        {"trail ", "{trail }"},
        {"=equals=", "=equals="},
    };
    // Braces are added only for ';', a brace, or a leading or trailing blank. Inside braces each
    // '}' is doubled: "a}b" gives "{a}}b}", and "{already}" gives "{{already}}}". A value holding
    // only '=' or inner blanks stays as it is.
    for (const auto& c : cases) EXPECT_EQ(quoteConnectValue(c.value), c.expected) << c.value;
}

TEST(ConnectString, BuildsKeyValuePairsInOrder) {
    // Pairs keep their order and each ends with ';', the last one too. An empty list gives an
    // empty string.
    EXPECT_EQ(buildConnectString({{"dsn", "Sales"}, {"uid", "ann"}, {"pwd", "a;b"}}), "dsn=Sales;uid=ann;pwd={a;b};");
    EXPECT_EQ(buildConnectString({}), "");
}

TEST(TimeoutSetting, WholeSecondsOrTheDefault) {
    using ovd::odbc::timeoutFromSetting;
    struct Case {
        const char* text;  // nullptr: the variable is not set
        std::optional<SQLULEN> expected;
    } cases[] = {
        {nullptr, 30}, {"", 30},     {"  ", 30},  {"0", 0},           {"5", 5},        {" 12 ", 12},
        {"86400", 86400}, {"86401", std::nullopt}, {"-1", std::nullopt}, {"1.5", std::nullopt},
        {"ten", std::nullopt}, {"5s", std::nullopt}, {"99999999999999999999999", std::nullopt},
    };
    // An unset or blank setting gives the default of 30, and surrounding blanks are trimmed. "0"
    // is kept. A sign, a fraction, a unit, a word, a value above 86400 or one that overflows gives
    // nullopt, not the default.
    for (const auto& c : cases) EXPECT_EQ(timeoutFromSetting(c.text, 30), c.expected) << (c.text ? c.text : "(unset)");
}

TEST(ConnectString, ParsesPairsAndBracedValues) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ovd::odbc::parseConnectString("dsn=Sales;uid=ann;pwd={a;b}}c};"),
              (Pairs{{"dsn", "Sales"}, {"uid", "ann"}, {"pwd", "a;b}c"}}));
    // A part with no '=', such as "junk", is dropped. Braces are stripped, and the last pair needs
    // no trailing ';'. In the first case the "}}" inside braces becomes one '}'.
    EXPECT_EQ(ovd::odbc::parseConnectString("DRIVER={PostgreSQL Unicode};junk;Port=5432"),
              (Pairs{{"DRIVER", "PostgreSQL Unicode"}, {"Port", "5432"}}));
    EXPECT_EQ(ovd::odbc::parseConnectString(""), Pairs{});
    // Round trip of what we build.
    const Pairs values{{"dsn", "x"}, {"uid", " lead"}, {"pwd", "{se;cr}et"}};
    // Parsing what buildConnectString wrote must give back the same pairs, including a leading
    // blank and braces inside a value.
    EXPECT_EQ(ovd::odbc::parseConnectString(ovd::odbc::buildConnectString(values)), values);
}

TEST(DriverMessages, FlattenToOneLine) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"ERROR: relation \"x\" does not exist;\nError while executing the query",
         "ERROR: relation \"x\" does not exist; Error while executing the query"},
        {"FATAL:  password authentication failed\r\nDETAIL:  x\n", "FATAL:  password authentication failed; DETAIL:  x"},
        {"line one\n\n  line two", "line one; line two"},
        {"ends with a break\r\n", "ends with a break"},
        {"\nstarts with one", "starts with one"},
        {"", ""},
    };
    // Each run of line breaks, together with the blanks after it, becomes "; ". A ';' already just
    // before the break leaves only a blank. Breaks at the start or end are dropped, and double
    // blanks inside a line stay.
    for (const auto& c : cases) EXPECT_EQ(ovd::odbc::flattenMessage(c.in), c.out) << c.in;
}

// A linked table's connect string may come from a file another made: only the
// program's own form passes, checked as written and for the driver it goes to.
TEST(ConnectString, LinkFormIsTheProgramsOwnOnly) {
    using ovd::odbc::driverTraitsFor;
    // Traits are looked up by driver file name. A case with nullptr checks the form with no driver
    // known.
    const auto* sqlite = &driverTraitsFor("libsqlite3odbc.so");
    const auto* postgres = &driverTraitsFor("psqlodbcw.so");
    const auto* maria = &driverTraitsFor("libmaodbc.so");
    const auto* unknown = &driverTraitsFor("libother.so");
    struct Case {
        const char* connect;
        const ovd::odbc::DriverTraits* driver;
        const char* problem;  // "" when it passes
    } cases[] = {
        {"dsn=s;uid=u;pwd=p;StepAPI=1;Timeout=5000;", sqlite, ""},
        {"dsn=s;uid=u;pwd={p;q};UseDeclareFetch=1;Fetch=10000;KeepaliveTime=30;KeepaliveInterval=10;", postgres, ""},
        {"dsn=s;uid=u;pwd=p;UseDeclareFetch=1;Fetch=10000;Protocol=7.4-2;", postgres, ""},
        {"dsn=s;Protocol=7.4-1;", postgres, "gives the attribute 'Protocol' a value in a form this program does not write"},
        {"dsn=s;Protocol={7.4-2;ConnSettings=x};", postgres, "gives the attribute 'Protocol' a value in a form"},
        {"dsn=s;uid={u;v};pwd={p;q=r};CONN_TIMEOUT=30;READ_TIMEOUT=600;WRITE_TIMEOUT=600", maria, ""},
        {"dsn=s;uid={u;v};pwd=p;", nullptr, ""},
        {"dsn=s;pwd={p;q};", sqlite, "gives the attribute 'pwd' a value holding"},
        {"dsn=s;uid={u;v};", postgres, "gives the attribute 'uid' a value holding"},
        {"dsn=s;pwd={p;q};", unknown, "gives the attribute 'pwd' a value holding"},
        {"dsn={s;t};", maria, "gives the attribute 'dsn' a value holding"},
        {"dsn=s;Fetch={1;INITSTMT=x;};", maria, "gives the attribute 'Fetch' a value that is not a number"},
        {"dsn=s;Fetch= 1;", maria, "gives the attribute 'Fetch' a value that is not a number"},
        {"dsn=s;Fetch=1;INITSTMT=x;", maria, "may not connect with the attribute 'INITSTMT'"},
        {"dsn=s;pwd={plain};", maria, "a value in a form this program does not write"},
        {"dsn=s;pwd={p;}x;", maria, "a brace that does not close its value"},
        {"dsn=s;pwd={p;", maria, "a brace that does not close its value"},
        {"dsn=s; uid=u;", maria, "may not connect with the attribute ' uid'"},
        {"dsn=s;;", maria, "which is no attribute"},
        {"dsn=s;DSN=t;", maria, "gives the attribute 'DSN' twice"},
        {"DRIVER=/tmp/x.so;", maria, "may not connect with the attribute 'DRIVER'"},
    };
    // An empty problem means the string must pass. Otherwise the reported problem must contain the
    // given text. Braced values holding ';' pass for MariaDB and with no driver, but not for
    // SQLite, PostgreSQL or an unknown driver. Protocol passes only as 7.4-2. Fetch must be bare
    // digits. INITSTMT and DRIVER are refused, and so are a blank before a key, an empty part, a
    // key given twice in any case, an unclosed brace, and braces that were not needed.
    for (const auto& c : cases) {
        const auto problem = ovd::odbc::linkFormProblem(c.connect, c.driver);
        if (!*c.problem) {
            EXPECT_EQ(problem, std::nullopt) << c.connect;
        } else {
            ASSERT_TRUE(problem) << c.connect;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.connect << ": " << *problem;
        }
    }
}
