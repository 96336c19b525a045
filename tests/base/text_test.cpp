// One trimming home serves callers that want different blanks cut: keys and
// definition values lose blanks only (a tab or line break is data there),
// driver settings read from ini files lose all white space.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/text.hpp"

namespace ovd::base {
namespace {

struct TrimCase {
    std::string name;
    std::string text;
    std::string blanks;      // trimBlanks
    std::string trailing;    // trimTrailingBlanks
    std::string whiteSpace;  // trimWhiteSpace
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<TrimCase>& info) { return info.param.name; }

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, CutsOnlyItsOwnBlanks) {
    const TrimCase& c = GetParam();
    EXPECT_EQ(trimBlanks(c.text), c.blanks);
    EXPECT_EQ(trimTrailingBlanks(c.text), c.trailing);
    EXPECT_EQ(trimWhiteSpace(c.text), c.whiteSpace);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    ::testing::Values(TrimCase{"empty", "", "", "", ""},
                      TrimCase{"only_blanks", "   ", "", "", ""},
                      TrimCase{"blanks_both_ends_inner_kept", "  a b  ", "a b", "  a b", "a b"},
                      TrimCase{"tab_and_line_break_are_data_for_blanks", "\t a\r\n", "\t a\r\n", "\t a\r\n", "a"},
                      TrimCase{"every_white_space_kind", " \t\n\v\f\rx\r\f\v\n\t ", "\t\n\v\f\rx\r\f\v\n\t",
                               " \t\n\v\f\rx\r\f\v\n\t", "x"},
                      TrimCase{"no_break_space_is_not_white_space", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"}),
    caseName);

TEST(AsciiCase, FoldsAsciiLettersOnly) {
    EXPECT_EQ(lowerAscii("Orders_2024.DBO"), "orders_2024.dbo");
    EXPECT_EQ(lowerAscii("\xc4\xd6 I"), "\xc4\xd6 i");  // Latin-1 letters stay as they are
    EXPECT_TRUE(equalAsciiNoCase("Driver", "DRIVER"));
    EXPECT_FALSE(equalAsciiNoCase("Driver", "Drivers"));
    EXPECT_FALSE(equalAsciiNoCase("\xc4", "\xe4"));
}

// A value a message shows: whole up to the limit, else cut on a character's
// start with "…" and its length in bytes.
TEST(CutForMessage, KeepsShortValuesAndCutsLongOnesWithTheirLength) {
    EXPECT_EQ(cutForMessage("abc", 3), "abc");
    EXPECT_EQ(cutForMessage("abcd", 3), "abc\u2026 (4 bytes)");
    EXPECT_EQ(cutForMessage("ab\xc3\xa9z", 3), "ab\u2026 (5 bytes)");  // not inside the two bytes of "é"
    EXPECT_EQ(cutForMessage(std::string(10'000'000, 'D')).size(), kMessageValueLimit + 3 + 17);
}

}  // namespace
}  // namespace ovd::base
