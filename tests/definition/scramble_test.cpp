#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definition/scramble.hpp"
#include "key_guard.hpp"

using namespace std::string_literals;
using namespace ovd::definition;

namespace {

using ovd::definition::testing::KeyGuard;

const std::string kHighKey = "\xC8\xFF\x01\x80Z";
// A key whose start value is 255, the largest a group can take.
const std::string kStart255Key = "AAA ?";

}  // namespace

TEST(Scramble, RoundsHalfToEven) {
    struct Case { double in, out; };
    for (const Case& c : std::vector<Case>{{0.5, 0}, {1.5, 2}, {2.5, 2}, {3.5, 4}, {2.4999, 2},
                                           {2.5001, 3}, {309.76, 310}, {0.0, 0}}) {
        EXPECT_EQ(roundHalfEven(c.in), c.out) << c.in;
    }
}

TEST(Scramble, StartValueOfKey) {
    // S = 1*65 + 2*66 + 3*67 + 4*68 + 5*69 = 1015; 1015 / 32767 * 10000 = 309.76
    // rounds to 310; 310 mod 255 + 1 = 56.
    EXPECT_EQ(startValue("ABCDE"), 56);
    EXPECT_EQ(startValue(kHighKey), 2);  // codes above 127 count as 128..255
    EXPECT_EQ(startValue(kStart255Key), 255);
}

// Vectors worked out independently of this code from the scrambling rules.
TEST(Scramble, KnownScrambledForms) {
    struct Case { std::string key, password, scrambled; };
    const std::vector<Case> cases = {
        {"ABCDE", "a", "38D8"},
        {"ABCDE", "secret", "38EA1236EC17CA"},
        // single-digit groups are written "-" + digit
        {"Kv7#q", "Password1", "6AF125AF-0-63EC61C6E"},
        // the sixth and eleventh characters use key character 1 again
        {"Kv7#q", "abcdefghijklmnop", "6A8094C0-61ACB459A27E0-7-5459071AA"},
        {kHighKey, "\xFF\x00\x80\x01\xFE\xC8\x07"s, "02CA35B4356EFFF8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fnScramble("E", c.key, c.password), c.scrambled) << c.password;
        KeyGuard guard(c.key);
        EXPECT_EQ(fnEncodePassword(c.password), c.scrambled) << c.password;
    }
}

TEST(Scramble, EveryScrambledFormUsesHexAndDashOnly) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (const std::string& key : {"Kv7#q"s, kHighKey, kStart255Key}) {
        const std::string s = fnScramble("E", key, all);
        ASSERT_EQ(s.size(), 2 + 2 * all.size());
        EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << s;
    }
}

TEST(Scramble, RoundTripsEveryByteButZero) {
    std::vector<std::string> passwords;
    for (int c = 1; c < 256; ++c) passwords.push_back(std::string(1, static_cast<char>(c)));
    std::string all;
    for (int c = 255; c >= 1; --c) all += static_cast<char>(c);
    passwords.push_back(all);
    // A deterministic spread of byte strings of many lengths.
    unsigned state = 12345;
    for (int n = 1; n < 200; ++n) {
        std::string p;
        for (int i = 0; i < n % 23 + 1; ++i) {
            state = state * 1103515245u + 12345u;
            p += static_cast<char>(1 + (state >> 16) % 255);
        }
        passwords.push_back(p);
    }
    for (const std::string& key : {"Kv7#q"s, defaultScrambleKey(), kHighKey, kStart255Key}) {
        KeyGuard guard(key);
        for (const std::string& p : passwords) {
            const std::string s = fnEncodePassword(p);
            EXPECT_EQ(fnDecodePassword(s), p) << "key " << key << " scrambled " << s;
        }
    }
}

TEST(Scramble, ByteZeroComesBackAs255) {
    for (const std::string& key : {"Kv7#q"s, kHighKey, kStart255Key}) {
        KeyGuard guard(key);
        EXPECT_EQ(fnDecodePassword(fnEncodePassword("a\0b\0"s)), "a\xFF" "b\xFF"s) << key;
        EXPECT_EQ(fnEncodePassword("\0"s), fnEncodePassword("\xFF"s)) << key;
    }
}

// A 255 that follows a group of value 255 (here: the start value) must not
// come back as code 0.
TEST(Scramble, Byte255AfterGroup255ComesBackAs255) {
    KeyGuard guard(kStart255Key);
    const std::string s = fnEncodePassword("\xFF");
    ASSERT_EQ(s.substr(0, 2), "FF");
    EXPECT_EQ(fnDecodePassword(s), "\xFF");
}

TEST(Scramble, CommonPrefixSharesLeadingGroups) {
    KeyGuard guard("Kv7#q");
    const std::string a = fnEncodePassword("Password1");
    const std::string b = fnEncodePassword("Passwurst");
    EXPECT_EQ(a.substr(0, 2 + 2 * 5), b.substr(0, 2 + 2 * 5));
    EXPECT_NE(a.substr(2 + 2 * 5, 2), b.substr(2 + 2 * 5, 2));
}

TEST(Scramble, UnscramblingAcceptsOtherSpellingsOfAGroup) {
    KeyGuard guard("Kv7#q");
    // "Password1" scrambles to 6AF125AF-0-63EC61C6E.
    struct Case { const char* text; const char* expect; };
    for (const Case& c : std::vector<Case>{
             {"6AF125AF-0-63EC61C6E", "Password1"},
             {"6AF125AF00063EC61C6E", "Password1"},   // "0" padding like "-"
             {"6af125af-0-63ec61c6e", "Password1"},   // lower-case hex
             {"6AF125AF 0 63EC61C6E", "Password1"},   // a blank like "-"
             {"6AF1", "P"},
             {"6AF", "\xD9"},       // a final single character is a group of its own: 0xF
         }) {
        EXPECT_EQ(fnDecodePassword(c.text), c.expect) << c.text;
    }
}

TEST(Scramble, EdgeResults) {
    KeyGuard guard("Kv7#q");
    EXPECT_EQ(fnEncodePassword(""), "");
    EXPECT_EQ(fnDecodePassword(""), "");
    EXPECT_EQ(fnEncodePassword("x").size(), 4u);
    EXPECT_EQ(fnDecodePassword("6A"), "");          // fewer than three characters
    EXPECT_EQ(fnDecodePassword("X"), "");
    EXPECT_EQ(fnScramble("e", "Kv7#q", "abc"), "");  // direction is case-sensitive
    EXPECT_EQ(fnScramble("X", "Kv7#q", "abc"), "");
    EXPECT_EQ(fnScramble("", "Kv7#q", "abc"), "");
    EXPECT_EQ(fnScramble("E", "", "abc"), "");       // no key to combine with
    // A group that is not hexadecimal reads as 0, or as its leading digits.
    EXPECT_EQ(fnDecodePassword("6AZZ"), fnDecodePassword("6A00"));
    EXPECT_EQ(fnDecodePassword("6AFZ"), fnDecodePassword("6A0F"));
}

TEST(Scramble, ReplaceChar) {
    struct Case { const char* text; char ch; const char* rep; const char* expect; };
    for (const Case& c : std::vector<Case>{{" 1 2 ", ' ', "-", "-1-2-"},
                                           {"-A-", '-', " ", " A "},
                                           {"aAa", 'a', "xy", "xyAxy"},
                                           {"abc", 'z', "-", "abc"},
                                           {"", ' ', "-", ""}}) {
        EXPECT_EQ(fnReplaceChar(c.text, c.ch, c.rep), c.expect) << c.text;
    }
}

TEST(ScrambleKeySetting, FromEnvironmentValue) {
    EXPECT_EQ(defaultScrambleKey().size(), 5u);
    const ScrambleKeySetting unset = scrambleKeyFromSetting(nullptr);
    EXPECT_EQ(unset.key, defaultScrambleKey());
    EXPECT_FALSE(unset.error);

    const ScrambleKeySetting five = scrambleKeyFromSetting("abcde");
    EXPECT_EQ(five.key, "abcde");
    EXPECT_FALSE(five.error);
    EXPECT_EQ(scrambleKeyFromSetting("\xE9\xE9\xE9\xE9\xE9").key, "\xE9\xE9\xE9\xE9\xE9");

    for (const char* bad : {"", "abcd", "abcdef", "abc de f"}) {
        const ScrambleKeySetting s = scrambleKeyFromSetting(bad);
        ASSERT_TRUE(s.error) << bad;
        EXPECT_NE(s.error->find("OVD_SCRAMBLE_KEY"), std::string::npos);
        EXPECT_NE(s.error->find("five"), std::string::npos);
    }
}

TEST(ScrambleKeySetting, BuildReadsTheEnvironment) {
    KeyGuard guard("");
    ::unsetenv("OVD_SCRAMBLE_KEY");
    EXPECT_FALSE(BuildScrambleKey());
    EXPECT_EQ(strScrambleKey, defaultScrambleKey());

    ::setenv("OVD_SCRAMBLE_KEY", "ZYXWV", 1);
    EXPECT_FALSE(BuildScrambleKey());
    EXPECT_EQ(strScrambleKey, "ZYXWV");

    ::setenv("OVD_SCRAMBLE_KEY", "toolong", 1);
    EXPECT_TRUE(BuildScrambleKey());
    ::unsetenv("OVD_SCRAMBLE_KEY");
}

// The built-in key must never change: files written by one build are read by
// the next. This pins the form of a password scrambled under it.
TEST(ScrambleKeySetting, DefaultKeyIsStable) {
    EXPECT_EQ(defaultScrambleKey(), "Kv7#q");
    EXPECT_EQ(fnScramble("E", defaultScrambleKey(), "Password1"), "6AF125AF-0-63EC61C6E");
}
