// Dates, times and timestamps in the shapes SQLite users write them: a
// server source stores exactly the value given or the write is refused with
// the reason; an SQLite source keeps the text as given. Each is read back
// with the source's own client.
#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

struct DateCase {
    Source source;
    const char* column;  // of DATES: ts (no zone), tz (PostgreSQL: with zone), d (day), t (time)
    const char* given;
    const char* stored;  // on a server, as its client prints it (fraction zeros trimmed); nullptr: refused
    const char* refusal;
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << sourceLabel(c.source) << " " << c.column << " = '" << c.given << "'";
}

class DateWrite : public WriteFixture, public ::testing::WithParamInterface<DateCase> {
protected:
    Source source() const override { return GetParam().source; }
};

// "04:05:06.500000" as "04:05:06.5", as the servers differ only there.
std::string trimmedFraction(std::string s) {
    size_t dot = s.find('.');
    if (dot == std::string::npos) return s;
    size_t end = dot + 1;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
    size_t last = end;
    while (last > dot + 1 && s[last - 1] == '0') --last;
    if (last == dot + 1) last = dot;
    return s.substr(0, last) + s.substr(end);
}

TEST_P(DateWrite, IsStoredExactlyOrRefused) {
    const DateCase& c = GetParam();
    allowWrites();
    const std::string column = c.column;
    const std::string result = run("UPDATE z_DATES SET " + column + " = '" + c.given + "' WHERE id = 1");
    std::string select = "SELECT " + column + " FROM " + at("DATES") + " WHERE id = 1";
    if (pg()) select = "SET TIME ZONE 'UTC'; " + select;
    const Lines back = atSource(select);
    ASSERT_EQ(back.size(), 1u);
    if (!pg() && !maria()) {
        EXPECT_EQ(result, "");
        EXPECT_EQ(back[0], c.given);
    } else if (c.stored) {
        EXPECT_EQ(result, "");
        EXPECT_EQ(trimmedFraction(back[0]), c.stored);
        // Read again as written: the next write of the row is no conflict.
        EXPECT_EQ(run("UPDATE z_DATES SET " + column + " = " + column + " WHERE id = 1"), "");
    } else {
        EXPECT_TRUE(contains(result, c.refusal)) << result;
        EXPECT_TRUE(contains(result, "column '" + column + "' of 'z_DATES'")) << result;
        EXPECT_EQ(back[0], "");
    }
}

std::vector<DateCase> dateCases() {
    const std::vector<DateCase> shapes = {
        {Source::SQLite, "ts", "2001-02-03 04:05:06", "2001-02-03 04:05:06", nullptr},
        {Source::SQLite, "ts", "2001-02-03T04:05:06.5", "2001-02-03 04:05:06.5", nullptr},
        {Source::SQLite, "ts", "2001-02-03T12:00:00Z", "2001-02-03 12:00:00", nullptr},
        {Source::SQLite, "ts", "2001-02-03 12:00:00.25+00:00", "2001-02-03 12:00:00.25", nullptr},
        {Source::SQLite, "ts", "2001-02-03 04:05", "2001-02-03 04:05:00", nullptr},
        {Source::SQLite, "ts", "2001-02-03", "2001-02-03 00:00:00", nullptr},
        {Source::SQLite, "ts", "2001-02-03 12:00:00.25+02", nullptr, "UTC offset +02:00"},
        {Source::SQLite, "ts", "2001-02-30 00:00:00", nullptr, "is not a date or time"},
        {Source::SQLite, "ts", "2001-02-03 04:05:06.1234567", nullptr, "more digits of a second"},
        {Source::SQLite, "d", "2024-02-29", "2024-02-29", nullptr},
        {Source::SQLite, "d", "2024-02-29 00:00:00", "2024-02-29", nullptr},
        {Source::SQLite, "d", "2024-02-29T10:00", nullptr, "has a time of day"},
        {Source::SQLite, "t", "14:07:09.25", "14:07:09.25", nullptr},
        {Source::SQLite, "t", "14:07", "14:07:00", nullptr},
        {Source::SQLite, "t", "2024-02-29 14:07:09", nullptr, "has a day"},
    };
    // With a zone, the point in time is kept whatever the offset written.
    const std::vector<DateCase> zoned = {
        {Source::PostgreSQL, "tz", "2001-02-03 12:00:00.25+02", "2001-02-03 10:00:00.25+00", nullptr},
        {Source::PostgreSQL, "tz", "2001-02-03T12:00:00Z", "2001-02-03 12:00:00+00", nullptr},
    };
    std::vector<DateCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (DateCase c : shapes) {
            c.source = s;
            out.push_back(c);
        }
    for (const DateCase& c : zoned) out.push_back(c);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, DateWrite, ::testing::ValuesIn(dateCases()), [](const auto& i) {
    return sourceLabel(i.param.source) + "_" + std::to_string(i.index);
});

}  // namespace
}  // namespace ovd::engine::testing
