// A source table changed after it was linked: a column dropped, renamed or
// given another type ends the scan with an error naming the table and the
// column, never with values (an SQLite source would read the dropped
// column's double-quoted name as a string); a column added is not shown.
#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

class Drift : public EngineSourceTest {};

TEST_P(Drift, AChangedColumnIsAnErrorThatSaysToLinkAgain) {
    struct Case {
        const char* table;
        std::string change;  // at the source, names in double quotes
        const char* column;  // named by the error; none when the read goes on
    };
    const std::string retype = pg() ? "ALTER TABLE \"DRIFT_T\" ALTER COLUMN city TYPE INTEGER USING 0"
                               : maria() ? "ALTER TABLE \"DRIFT_T\" MODIFY city VARBINARY(20)"
                                         // SQLite alters no type: the table is made anew.
                                         : "DROP TABLE \"DRIFT_T\"; CREATE TABLE \"DRIFT_T\"(id INTEGER, city INTEGER)";
    const Case cases[] = {
        {"DRIFT_D", "ALTER TABLE \"DRIFT_D\" DROP COLUMN city", "city"},
        {"DRIFT_R", "ALTER TABLE \"DRIFT_R\" RENAME COLUMN city TO town", "city"},
        {"DRIFT_T", retype, "city"},
        {"DRIFT_A", "ALTER TABLE \"DRIFT_A\" ADD COLUMN zip VARCHAR(10)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string t = c.table;
        sourceSql("CREATE TABLE \"" + t + "\"(id INTEGER NOT NULL PRIMARY KEY, city VARCHAR(20))");
        sourceSql("INSERT INTO \"" + t + "\" VALUES (1, 'Oslo')");
        link(t);
        for (size_t from = 0, to; from < c.change.size(); from = to + 2) {
            to = c.change.find("; ", from);
            if (to == std::string::npos) to = c.change.size();
            sourceSql(c.change.substr(from, to - from));
        }
        Rows got = query("SELECT * FROM z_" + t);
        if (!c.column) {
            EXPECT_EQ(got, (Rows{{"i:1", "t:Oslo"}}));
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), 1u) << got[0][0];
        const std::string& e = got[0][0];
        EXPECT_EQ(e.rfind("error:", 0), 0u) << e;
        EXPECT_NE(e.find("'" + source(t) + "'"), std::string::npos) << e;
        EXPECT_NE(e.find(std::string("'") + c.column + "'"), std::string::npos) << e;
        EXPECT_NE(e.find("Link the table again"), std::string::npos) << e;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Drift, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
