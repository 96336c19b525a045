#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "key_guard.hpp"

using namespace std::string_literals;
using namespace ovd::definition;

namespace {

using ovd::definition::testing::KeyGuard;

const std::string kSample =
    "dsn=Sales\r\n"
    "username=reporter\r\n"
    "password=\r\n"
    "output=/srv/out/Link.mdb\r\n"
    "begin tables\r\n"
    "Customers\r\n"
    "Orders\r\n"
    "end tables\r\n"
    "\r\n";

}  // namespace

TEST(DefinitionValue, ReadsKeys) {
    struct Case { std::string text, key; std::optional<std::string> value; };
    const std::vector<Case> cases = {
        {kSample, "dsn=", "Sales"},
        {kSample, "username=", "reporter"},
        {kSample, "password=", ""},
        {kSample, "output=", "/srv/out/Link.mdb"},
        {kSample, "DSN=", std::nullopt},                          // case-sensitive
        {kSample, "prefix=", std::nullopt},
        {"dsn=Sales\nusername=x\n", "dsn=", std::nullopt},         // LF-only line ends
        {"dsn=Sales", "dsn=", std::nullopt},                       // no CR LF after it
        {"dsn= Sales \r\n", "dsn=", " Sales "},                    // no trimming
        {"   dsn=Sales\r\n", "dsn=", "Sales"},                     // found anywhere in the line
        {"xx\r\noutput=o\r\ndsn=d\r\n", "dsn=", "d"},              // any order, other lines ignored
        {"dsn=first\r\ndsn=second\r\n", "dsn=", "first"},          // first occurrence wins
        {"dsn=a\rb\r\n", "dsn=", "a\rb"},                          // a lone CR is part of the value
        // a value holding a later key shadows it
        {"username=bob password=abc\r\npassword=6A\r\n", "password=", "abc"},
        {"dsn=\xE9t\xE9\r\n"s, "dsn=", "\xE9t\xE9"s},
    };
    for (const Case& c : cases) EXPECT_EQ(fnDefinitionValue(c.text, c.key), c.value) << c.text << " / " << c.key;
}

// The listing rule, and the fast form checked against it on every case.
TEST(ListingRule, TableOfCases) {
    struct Case { std::string text, name; bool listed; };
    const std::vector<Case> cases = {
        {kSample, "Customers", true},
        {kSample, "customers", true},            // case is ignored both ways
        {kSample, "CUSTOMERS", true},
        {kSample, "Orders", true},
        {kSample, "Order", false},               // whole lines only
        {kSample, "rders", false},
        {kSample, "Customers\r\nOrders", true},  // a name spanning lines
        {kSample, "Customers\r\nOrder", false},
        {kSample, "begin tables", true},         // markers play no part
        {kSample, "end tables", true},
        {kSample, "dsn=Sales", false},           // the first line has no CR LF before it
        {kSample, "", true},                     // the empty line before the final CR LF
        {"dsn=x\r\nend tables\r\nLast", "Last", false},  // no CR LF after it
        {"a\r\nb\r\n", "b", true},
        {"a\r\nb\r\n", "a", false},
        {"\r\nb\r\n", "b", true},
        {"a\nb\nc\n", "b", false},               // LF-only line ends list nothing
        {"a\r\nb\r\r\nc\r\n", "b", false},
        {"a\r\nb\r\r\nc\r\n", "b\r", true},      // a lone CR belongs to the line
        {"a\r\n\nb\r\n", "\nb", true},
        {"a\r\n\r\n", "", true},
        {"a\r\nx\r\n", "", false},
        {"a\r\n\r\n\r\n", "\r\n", true},         // two empty lines in a row
        {"a\r\n\r\nb\r\n", "\r\n", false},
        {"a\r\nMy Table\r\n", "my table", true},
        {"a\r\nmy table\r\n", "my  table", false},
        {"a\r\n\xC9T\xC9\r\n"s, "\xC9t\xC9"s, true},    // ASCII letters fold ...
        {"a\r\n\xC9T\xC9\r\n"s, "\xE9t\xE9"s, false},   // ... other bytes do not
        {"a\r\nz_1\r\n", "Z_1", true},
        {"a\r\n[x]@\r\n", "[X]@", true},         // no folding outside A-Z
        {"a\r\n{x}`\r\n", "[x]@", false},
        {"", "x", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fnIsListed(c.text, c.name), c.listed) << "text [" << c.text << "] name [" << c.name << "]";
        EXPECT_EQ(ListedNames(c.text).isListed(c.name), c.listed)
            << "fast form: text [" << c.text << "] name [" << c.name << "]";
    }
}

// Exhaustive agreement over short texts and names drawn from the characters
// that matter to the rule.
TEST(ListingRule, FastFormAgreesOnAllShortTexts) {
    const std::string alphabet = "\r\naA";
    auto all = [&](int maxLen) {
        std::vector<std::string> out{""};
        for (std::size_t from = 0, len = 1; len <= static_cast<std::size_t>(maxLen); ++len) {
            const std::size_t to = out.size();
            for (std::size_t i = from; i < to; ++i)
                for (char c : alphabet) out.push_back(out[i] + c);
            from = to;
        }
        return out;
    };
    const std::vector<std::string> texts = all(7);
    const std::vector<std::string> names = all(3);
    int disagreements = 0;
    for (const std::string& text : texts) {
        const ListedNames fast(text);
        for (const std::string& name : names) {
            if (fast.isListed(name) != fnIsListed(text, name) && ++disagreements <= 5)
                ADD_FAILURE() << "text [" << text << "] name [" << name << "]";
        }
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(ListingRule, FastFormSurvivesCopyAndMove) {
    // Short lines live inside the string object itself; the views must not
    // point into a copy that went away.
    ListedNames original("x\r\nab\r\ncd\r\n");
    ListedNames copy = original;
    ListedNames moved = std::move(original);
    original = ListedNames("x\r\nzz\r\n");
    for (const ListedNames* n : {&copy, &moved}) {
        EXPECT_TRUE(n->isListed("AB"));
        EXPECT_TRUE(n->isListed("cd"));
        EXPECT_FALSE(n->isListed("zz"));
    }
    EXPECT_TRUE(original.isListed("zz"));
    EXPECT_FALSE(ListedNames().isListed(""));
}

TEST(ComposeDefinition, WritesTheFileLines) {
    KeyGuard guard("Kv7#q");
    struct Case { LinkDefinition def; std::string text; };
    const std::vector<Case> cases = {
        {{"Sales", "reporter", "", "/srv/out/Link.mdb", {"Customers", "Orders"}},
         kSample.substr(0, kSample.size() - 2)},
        {{"d", "u", "Password1", "o", {}},
         "dsn=d\r\nusername=u\r\npassword=6AF125AF-0-63EC61C6E\r\noutput=o\r\nbegin tables\r\nend tables\r\n"},
        {{"", "", "", "", {"", "a b"}},
         "dsn=\r\nusername=\r\npassword=\r\noutput=\r\nbegin tables\r\n\r\na b\r\nend tables\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fnComposeDefinition(c.def), c.text);
}

TEST(ComposeDefinition, ReadsBackTheSameDefinition) {
    KeyGuard guard("Kv7#q");
    const std::vector<LinkDefinition> defs = {
        {"Sales", "reporter", "", "/srv/out/Link.mdb", {"Customers", "Orders"}},
        {"My DSN ", " bob", "p\xE4ss w=rd\xFF"s, "/tmp/a b/x.mdb", {"T1", "Order Details", "z"}},
        {"d", "u", "pw", "o", {}},
    };
    for (const LinkDefinition& d : defs) {
        const std::string text = fnComposeDefinition(d) + "\r\n";
        EXPECT_EQ(fnDefinitionValue(text, "dsn="), d.dsn);
        EXPECT_EQ(fnDefinitionValue(text, "username="), d.username);
        EXPECT_EQ(fnDecodePassword(*fnDefinitionValue(text, "password=")), d.password);
        EXPECT_EQ(fnDefinitionValue(text, "output="), d.output);
        const ListedNames listed(text);
        for (const std::string& t : d.tables) EXPECT_TRUE(listed.isListed(t)) << t;
        EXPECT_FALSE(listed.isListed("NotThere"));
    }
}

TEST(LineEnds, LfAndCrLfEndALineAlike) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"dsn=S\nusername=u\n", "dsn=S\r\nusername=u\r\n"},  // written on Linux
        {kSample, kSample},                                    // CR LF stays as it is
        {"a\r\nb\nc\r\n\n", "a\r\nb\r\nc\r\n\r\n"},            // mixed
        {"\n\n", "\r\n\r\n"},
        {"a\rb", "a\rb"},  // a lone CR ends no line
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(withCrLfLineEnds(c.in), c.out) << ::testing::PrintToString(c.in);
    // A Linux-edited definition then reads like the written one.
    std::string lf = kSample;
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    const std::string text = withCrLfLineEnds(lf);
    EXPECT_EQ(fnDefinitionValue(text, "dsn="), "Sales");
    EXPECT_EQ(fnDefinitionValue(text, "output="), "/srv/out/Link.mdb");
    EXPECT_TRUE(ListedNames(text).isListed("orders"));
}

TEST(TableLines, TheLinesOfTheTablesBlock) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(tableLines(kSample), (Lines{"Customers", "Orders"}));
    EXPECT_EQ(tableLines(ovd::base::lowerAscii(kSample)), (Lines{"customers", "orders"}));
    EXPECT_EQ(tableLines("dsn=x\r\nbegin tables\r\nend tables\r\n\r\n"), Lines{});
    EXPECT_EQ(tableLines("dsn=x\r\n"), Lines{});
    EXPECT_EQ(tableLines("begin tables\r\nA\r\n\r\nB\r\nend tables\r\nC\r\n"), (Lines{"A", "B"}));
    EXPECT_EQ(tableLines("begin tables\r\nA\r\nB"), (Lines{"A"}));  // cut short: the lines that ended
    // A password line misplaced into the block is no table, and never logged as one.
    EXPECT_EQ(tableLines("begin tables\r\nA\r\npassword=Xq1!\r\nPASSWORD=z\r\nB\r\nend tables\r\n"),
              (Lines{"A", "B"}));
}
