#include <gtest/gtest.h>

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
    for (const auto& c : cases) EXPECT_EQ(quoteConnectValue(c.value), c.expected) << c.value;
}

TEST(ConnectString, BuildsKeyValuePairsInOrder) {
    EXPECT_EQ(buildConnectString({{"dsn", "Sales"}, {"uid", "ann"}, {"pwd", "a;b"}}), "dsn=Sales;uid=ann;pwd={a;b};");
    EXPECT_EQ(buildConnectString({}), "");
}
