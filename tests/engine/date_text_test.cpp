// The shape a date, time or timestamp is sent to a server in, or the refusal.
#include <gtest/gtest.h>

#include "engine/date_text.hpp"

namespace ovd::engine {
namespace {

// One row of the table: a value given as text, the column it goes to, and the result expected.
struct ShapeCase {
    // The kind of column decides the outcome: a Time refuses a day, a Date refuses a zone, a
    // Timestamp refuses any offset other than zero.
    DateColumn column;
    // The number of second-fraction digits the column keeps. With 0, "06.000" is sent as "06", but
    // "06.5" is refused.
    int fraction;
    const char* given;
    const char* sent;     // nullptr: refused
    const char* refusal;  // part of the reason
};

// Lets gtest label a failing row by its input and fraction instead of dumping the struct's bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << "'" << c.given << "' (fraction " << c.fraction << ")"; }

class DateShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DateShape, IsSentInOneShapeOrRefused) {
    const ShapeCase& c = GetParam();
    // The result carries either the text to send or the reason it was refused.
    DateText d = dateTextFor(c.given, c.column, c.fraction);
    if (c.sent) {
        // An ASSERT, so the dereference below never runs on a refusal.
        ASSERT_TRUE(d.text) << d.refusal;
        EXPECT_EQ(*d.text, c.sent);
    } else {
        // gtest builds the streamed message only when the check fails, which is when text is
        // present. So the dereference never runs on an empty result.
        EXPECT_FALSE(d.text) << *d.text;
        // A substring match, so only the key phrase of the reason is fixed.
        EXPECT_NE(d.refusal.find(c.refusal), std::string::npos) << d.refusal;
    }
}

// Short aliases keep each table row on one line.
constexpr auto TS = DateColumn::Timestamp;
constexpr auto TZ = DateColumn::ZonedTimestamp;
constexpr auto D = DateColumn::Date;
constexpr auto T = DateColumn::Time;

// Some traced rows: ".500" loses its trailing zeros and becomes ".5". For a Timestamp, "z" or
// "-00:00" is dropped, but "-0130" is refused. For a ZonedTimestamp, "+0530" becomes "+05:30", "Z"
// becomes "+00:00", and no zone passes unchanged. 2000-02-29 is accepted while 1900-02-29 is not,
// since 1900 is a century year that is not a leap year. A leading or trailing blank, a bare "." or
// 24:00 is refused. A Date drops a midnight time but refuses one that carries a zone.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DateShape,
    ::testing::Values(ShapeCase{TS, 6, "2001-02-03T04:05:06.500", "2001-02-03 04:05:06.5", nullptr},
                      ShapeCase{TS, 6, "2001-02-03t04:05:06z", "2001-02-03 04:05:06", nullptr},
                      ShapeCase{TS, 6, "2001-02-03 04:05:06-00:00", "2001-02-03 04:05:06", nullptr},
                      ShapeCase{TS, 0, "2001-02-03 04:05:06.000", "2001-02-03 04:05:06", nullptr},
                      ShapeCase{TS, 0, "2001-02-03 04:05:06.5", nullptr, "digits of a second"},
                      ShapeCase{TS, 6, "2001-02-03 04:05:06-0130", nullptr, "UTC offset -01:30"},
                      ShapeCase{TS, 6, "2000-02-29 00:00", "2000-02-29 00:00:00", nullptr},
                      ShapeCase{TS, 6, "1900-02-29 00:00", nullptr, "not a date"},
                      ShapeCase{TS, 6, "2001-02-03 24:00:00", nullptr, "not a date"},
                      ShapeCase{TS, 6, "2001-02-03 04:05:06.", nullptr, "not a date"},
                      ShapeCase{TS, 6, " 2001-02-03", nullptr, "not a date"},
                      ShapeCase{TS, 6, "2001-02-03 04:05:06 ", nullptr, "not a date"},
                      ShapeCase{TS, 6, "14:07:09", nullptr, "has no day"},
                      ShapeCase{TZ, 6, "2001-02-03 04:05:06+0530", "2001-02-03 04:05:06+05:30", nullptr},
                      ShapeCase{TZ, 6, "2001-02-03 04:05:06Z", "2001-02-03 04:05:06+00:00", nullptr},
                      ShapeCase{TZ, 6, "2001-02-03 04:05:06", "2001-02-03 04:05:06", nullptr},
                      ShapeCase{D, 0, "2001-02-03", "2001-02-03", nullptr},
                      ShapeCase{D, 0, "2001-02-03T00:00:00.000", "2001-02-03", nullptr},
                      ShapeCase{D, 0, "2001-02-03 00:00:00Z", nullptr, "time of day"},
                      ShapeCase{T, 6, "23:59:59.999999", "23:59:59.999999", nullptr},
                      ShapeCase{T, 6, "07:08", "07:08:00", nullptr},
                      ShapeCase{T, 6, "07:08Z", nullptr, "time zone"},
                      ShapeCase{T, 6, "2001-02-03 07:08", nullptr, "has a day"}));

}  // namespace
}  // namespace ovd::engine
