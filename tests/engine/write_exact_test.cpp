// The comparison of the row a statement read with the row at the source is
// exact for every value the source holds: a row holding a value the driver
// cannot carry exactly (a real with 17 digits, an integer beyond a double's,
// text in a number column of an SQLite source, long decimals) is updated and
// deleted like any other, and a change at the source by the smallest step
// is still a write conflict.
#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

struct ExactCase {
    Source source;
    const char* column;  // the column of NUMS that holds the value
    const char* value;   // as the source's SQL writes it
    const char* nearby;  // another value a step away, as SQLite writes it
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << sourceLabel(c.source) << "/" << c.column << "/" << c.value; }

class ExactCompare : public WriteFixture, public ::testing::WithParamInterface<ExactCase> {
protected:
    Source source() const override { return GetParam().source; }
    void SetUp() override {
        WriteFixture::SetUp();
        if (::testing::Test::IsSkipped()) return;
        const ExactCase& c = GetParam();
        const std::string row = std::string("INSERT INTO ") + at("NUMS") + " (id, " + c.column + ") VALUES (1, " +
                                c.value + ");";
        if (pg()) {
            testsupport::OdbcConfig::get().runPostgresSql(
                "ovd_writes", "DROP TABLE IF EXISTS \"NUMS\"; CREATE TABLE \"NUMS\"(id INTEGER PRIMARY KEY, f DOUBLE "
                              "PRECISION, g REAL, n NUMERIC(40,20), note VARCHAR(10));" + row);
        } else if (maria()) {
            testsupport::OdbcConfig::get().runMariaSql(
                "ovd_writes", "DROP TABLE IF EXISTS NUMS;\nCREATE TABLE NUMS(id INTEGER PRIMARY KEY, f DOUBLE, g FLOAT, "
                              "n DECIMAL(40,20), note VARCHAR(10));\n" + row + "\n");
        } else {
            runOnFile("DROP TABLE IF EXISTS NUMS; CREATE TABLE NUMS(id INTEGER PRIMARY KEY, f REAL, g NUMERIC, "
                      "n NUMERIC(12,4), note VARCHAR(10));" + row);
        }
        link("NUMS");
        allowWrites();
    }
};

TEST_P(ExactCompare, TheRowIsUpdatedAndDeleted) {
    EXPECT_EQ(run("UPDATE z_NUMS SET note = 'u' WHERE id = 1"), "");
    EXPECT_EQ(atSource("SELECT note FROM " + at("NUMS")), (Lines{"u"}));
    EXPECT_EQ(run("BEGIN; UPDATE z_NUMS SET note = 'v'; DELETE FROM z_NUMS; COMMIT"), "");
    EXPECT_EQ(atSource("SELECT count(*) FROM " + at("NUMS")), (Lines{"0"}));
}

struct Change {
    sqlite3* db;
    std::string sql;
};

void changeAtSource(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* c = static_cast<Change*>(sqlite3_user_data(ctx));
    int rc = sqlite3_exec(c->db, c->sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_result_int(ctx, rc == SQLITE_OK);
}

// Another linked table over the same source table writes the nearby value
// between the statement's read and its write.
TEST_P(ExactCompare, AChangeByASmallStepIsAConflict) {
    const ExactCase& c = GetParam();
    link("NUMS", "z_SAME");
    Change change{db_->handle(), std::string("UPDATE z_SAME SET ") + c.column + " = " + c.nearby + " WHERE id = 1"};
    sqlite3_create_function(db_->handle(), "change_at_source", 1, SQLITE_UTF8, &change, changeAtSource, nullptr,
                            nullptr);
    std::string failure = run("UPDATE z_NUMS SET note = 'u' WHERE id = 1 AND change_at_source(id)");
    EXPECT_TRUE(contains(failure, "Write conflict on 'z_NUMS'")) << failure;
}

std::vector<ExactCase> exactCases() {
    return {
        {Source::SQLite, "f", "0.1 + 0.2", "0.3"},
        {Source::SQLite, "f", "1.2345678901234567e19", "1.2345678901234569e19"},
        {Source::SQLite, "f", "9223372036854775807", "9223372036854774784"},
        {Source::SQLite, "f", "9.223372036854776e18", "9.223372036854775e18"},
        {Source::SQLite, "f", "'abc'", "'abd'"},
        {Source::SQLite, "f", "1e300", "1e299"},
        {Source::SQLite, "g", "0.1 + 0.2", "0.3"},
        {Source::SQLite, "g", "9223372036854775807", "9223372036854775806"},
        {Source::SQLite, "g", "'abc'", "'ABC'"},
        {Source::SQLite, "n", "1.2345678901234567e19", "1.2345678901234569e19"},
        {Source::PostgreSQL, "f", "0.1::float8 + 0.2::float8", "0.3"},
        {Source::PostgreSQL, "f", "1.2345678901234567e19", "1.2345678901234569e19"},
        {Source::PostgreSQL, "f", "9.223372036854776e18", "9.223372036854775e18"},
        {Source::PostgreSQL, "f", "1e300", "1e299"},
        {Source::PostgreSQL, "f", "5e-324", "1e-323"},
        {Source::PostgreSQL, "g", "0.1", "0.10000001"},
        {Source::PostgreSQL, "g", "16777217", "16777218"},
        {Source::PostgreSQL, "n", "12345678901234567890.12345678901234567890", "'12345678901234567890.12345678901234567891'"},
        {Source::PostgreSQL, "n", "0.30000000000000004", "'0.3'"},
        {Source::MariaDB, "f", "0.1e0 + 0.2e0", "0.3"},
        {Source::MariaDB, "f", "1.2345678901234567e19", "1.2345678901234569e19"},
        {Source::MariaDB, "f", "9.223372036854776e18", "9.223372036854775e18"},
        {Source::MariaDB, "f", "1e300", "1e299"},
        {Source::MariaDB, "g", "0.1", "0.10000001"},
        {Source::MariaDB, "n", "12345678901234567890.12345678901234567890", "'12345678901234567890.12345678901234567891'"},
        {Source::MariaDB, "n", "0.30000000000000004", "'0.3'"},
    };
}

INSTANTIATE_TEST_SUITE_P(Sources, ExactCompare, ::testing::ValuesIn(exactCases()), [](const auto& i) {
    std::string name = sourceLabel(i.param.source) + "_" + i.param.column + "_" + std::to_string(i.index);
    return name;
});

}  // namespace
}  // namespace ovd::engine::testing
