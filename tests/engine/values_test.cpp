// What linked tables read: values exactly as the source holds them, compared,
// sorted and aggregated as the source's own types would be.
#include <cctype>

#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

struct ValueCase {
    Source source;
    const char* what;
    const char* sql;  // over the linked tables z_VALS and z_ODD and the query VALS
    Rows expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << sourceLabel(c.source) << ": " << c.what; }

class ValueCases : public EngineSource, public ::testing::WithParamInterface<ValueCase> {
protected:
    Source sourceParam() const override { return GetParam().source; }
};

const ValueCase kCases[] = {
    // Unsigned 64-bit integers keep every digit and order as numbers.
    {Source::MariaDB, "unsigned above the signed range", "SELECT big FROM z_VALS WHERE id = 1",
     {{"t:18446744073709551615"}}},
    {Source::MariaDB, "unsigned compared with a number", "SELECT id FROM z_VALS WHERE big > 100 ORDER BY big",
     {{"i:3"}, {"i:1"}}},
    {Source::MariaDB, "unsigned maximum", "SELECT max(big), min(big) FROM z_VALS",
     {{"t:18446744073709551615", "t:100"}}},
    {Source::MariaDB, "unsigned equal to its digits", "SELECT id FROM z_VALS WHERE big = '9223372036854775808'",
     {{"i:3"}}},
    {Source::PostgreSQL, "numeric(20,0) above the signed range", "SELECT id FROM z_VALS WHERE big > 100 ORDER BY big",
     {{"i:3"}, {"i:1"}}},
    // Wide decimals keep every digit and compare, sort and aggregate as numbers.
    {Source::MariaDB, "decimal(18,4) digits", "SELECT amt FROM z_VALS WHERE id = 2", {{"t:12345678901234.5678"}}},
    {Source::MariaDB, "decimal(18,4) compared", "SELECT id FROM z_VALS WHERE amt > 2 ORDER BY amt", {{"i:1"}, {"i:2"}}},
    {Source::MariaDB, "decimal(18,4) aggregated", "SELECT max(amt), min(amt) FROM z_VALS",
     {{"t:12345678901234.5678", "t:-3.5000"}}},
    {Source::MariaDB, "decimal(18,4) equal however written", "SELECT id FROM z_VALS WHERE amt = 9", {{"i:1"}}},
    {Source::PostgreSQL, "numeric digits", "SELECT amt FROM z_VALS WHERE id = 2", {{"t:12345678901234.5678"}}},
    {Source::PostgreSQL, "numeric compared", "SELECT id FROM z_VALS WHERE amt > 2 ORDER BY amt", {{"i:1"}, {"i:2"}}},
    {Source::PostgreSQL, "numeric aggregated", "SELECT max(amt), min(amt) FROM z_VALS",
     {{"t:12345678901234.5678", "t:-3.5000"}}},
    {Source::PostgreSQL, "numeric through the query", "SELECT id FROM VALS WHERE amt < 0", {{"i:3"}}},
    // Single precision shows 7 significant digits, and str gives the short form.
    {Source::MariaDB, "single", "SELECT f FROM z_VALS ORDER BY id", {{"r:1.1"}, {"r:2.5"}, {"r:-0.25"}, {"null"}}},
    {Source::MariaDB, "single equal to its short form", "SELECT id FROM z_VALS WHERE f = 1.1", {{"i:1"}}},
    {Source::MariaDB, "single in the key", "SELECT A1_UniqueKey FROM VALS WHERE id = 1", {{"t:1.1 "}}},
    {Source::PostgreSQL, "single", "SELECT f FROM z_VALS WHERE id = 1", {{"r:1.1"}}},
    {Source::PostgreSQL, "single in the key", "SELECT A1_UniqueKey FROM VALS WHERE id = 1", {{"t:1.1 "}}},
    // Fractional seconds stay; whole seconds gain no fraction.
    {Source::MariaDB, "timestamps", "SELECT ts FROM z_VALS ORDER BY id",
     {{"t:2024-03-05 14:07:09.123456"}, {"t:2024-03-05 14:07:09"}, {"t:2023-12-31 23:59:58.5"}, {"null"}}},
    {Source::MariaDB, "timestamp equal to its text", "SELECT id FROM z_VALS WHERE ts = '2024-03-05 14:07:09'",
     {{"i:2"}}},
    {Source::PostgreSQL, "timestamps", "SELECT ts FROM z_VALS ORDER BY id",
     {{"t:2024-03-05 14:07:09.123456"}, {"t:2024-03-05 14:07:09"}, {"t:2023-12-31 23:59:58.5"}, {"null"}}},
    {Source::SQLite, "timestamps", "SELECT ts FROM z_VALS ORDER BY id",
     {{"t:2024-03-05 14:07:09.123456"}, {"t:2024-03-05 14:07:09"}, {"t:2023-12-31 23:59:58.5"}, {"null"}}},
    // A value the key functions cannot read gives its own text; the query goes on.
    {Source::SQLite, "unreadable dates and numbers", "SELECT id, A1_UniqueKey FROM ODD ORDER BY id",
     {{"i:1", "t:20240305140709 5 "}, {"i:2", "t:1709647629 6 "}, {"i:3", "t:soon 7 "}}},
    // A day before Christ keys as the same digits as the day after; infinity
    // reads (and keys) as the server writes it.
    {Source::PostgreSQL, "dates before year 1 and infinity", "SELECT id, A1_UniqueKey FROM ODD ORDER BY id",
     {{"i:1", "t:20240305140709 5 "}, {"i:2", "t:00440315120000 6 "}, {"i:3", "t:infinity 7 "}}},
    {Source::PostgreSQL, "timestamps before year 1 and infinity", "SELECT ts FROM z_ODD ORDER BY id",
     {{"t:2024-03-05 14:07:09"}, {"t:0044-03-15 12:00:00 BC"}, {"t:infinity"}}},
    {Source::MariaDB, "zero date", "SELECT id, A1_UniqueKey FROM ODD ORDER BY id",
     {{"i:1", "t:20240305140709 5 "}, {"i:2", "t:0000-00-00 00:00:00 6 "}}},
};

TEST_P(ValueCases, ReadAsTheSourceHoldsThem) {
    link("VALS");
    link("ODD");
    db_->createQueryDef("VALS", "SELECT [id], [amt], [big], [f], [ts], trim(str([f]))+space(1) AS A1_UniqueKey FROM z_VALS");
    db_->createQueryDef("ODD", "SELECT [id], [ts], [n], format('yyyymmddhhmmss',[ts])+space(1)+trim(str([n]))+space(1)"
                               " AS A1_UniqueKey FROM z_ODD");
    EXPECT_EQ(query(GetParam().sql), GetParam().expected) << GetParam().sql;
}

INSTANTIATE_TEST_SUITE_P(Sources, ValueCases, ::testing::ValuesIn(kCases), [](const auto& c) {
    std::string name = sourceLabel(c.param.source) + "_";
    for (const char* p = c.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
}  // namespace ovd::engine::testing
