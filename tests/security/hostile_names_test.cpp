// Names a source allows but that are special somewhere on their way: the
// escape character of catalogue patterns ("\"), the closing bracket of the
// query language ("]"). Each such table links, with its key query, and
// reads its rows back; none of them turns into query text.
#include <filesystem>

#include "connection/table_tree.hpp"
#include "engine/dialect.hpp"
#include "engine/engine_sources.hpp"
#include "link/link_run.hpp"
#include "link/link_support.hpp"

namespace ovd::engine::testing {
namespace {

// A backslash, a lone closing bracket, a doubled bracket followed by a space and an opening
// bracket, and a mix of backtick, bracket and both quote kinds.
const char* const kTables[] = {"a\\b", "a]b", "a]]b [c", "q`]'\"x"};

// The name in the source's own quotes, those inside it doubled.
std::string quotedIn(char quote, const std::string& name) {
    // Example: quote '"' and name q`]'"x give "q`]'""x"; only the chosen quote is doubled, so
    // brackets and backslashes pass through untouched.
    std::string out(1, quote);
    for (char c : name) {
        out += c;
        if (c == quote) out += quote;
    }
    return out + quote;
}

std::string script(char quote) {
    std::string sql;
    for (const char* table : kTables) {
        const std::string t = quotedIn(quote, table);
        // Every table also gets the same column c]d, so the column name is tested alongside each
        // table name.
        const std::string c = quotedIn(quote, "c]d");
        sql += "CREATE TABLE " + t + " (id INTEGER NOT NULL PRIMARY KEY, " + c + " VARCHAR(10));\n";
        sql += "INSERT INTO " + t + " VALUES (1, 'one');\n";
    }
    return sql;
}

class HostileNames : public ::testing::TestWithParam<Source> {};

TEST_P(HostileNames, LinkWithTheirKeyQuery) {
    auto& cfg = testsupport::OdbcConfig::get();
    link::LinkRunInput input;
    std::string schema;
    switch (GetParam()) {
    case Source::SQLite:
        cfg.addSqliteDsn("hostile_lite", script('"'));
        input.dsn = "hostile_lite";
        break;
    case Source::PostgreSQL:
        OVD_REQUIRE_POSTGRES();
        cfg.addPostgresDsn("hostile_pg", "ovd_hostile", script('"'));
        input.dsn = "hostile_pg", input.username = cfg.pgUser(), input.password = cfg.pgPassword();
        // Only PostgreSQL source names carry the schema prefix; the tree still gets the bare name.
        schema = "public.";
        break;
    case Source::MariaDB:
        OVD_REQUIRE_MARIADB();
        cfg.addMariaDsn("hostile_maria", "ovd_hostile", script('`'));
        input.dsn = "hostile_maria", input.username = cfg.mariaUser(), input.password = cfg.mariaPassword();
        break;
    }
    connection::TableTree tree;
    tree.addUpperNodes(input.dsn, "Link Checked Tables");
    link::SourceTables sources;
    for (const char* table : kTables) {
        tree.addTable(table, 1);
        sources.names.push_back(schema + table);
    }
    // Every source index gets the same two columns, matching what the script created.
    sources.columnsOf = [](size_t) { return std::vector<std::string>{"id", "c]d"}; };
    linktest::ScratchDir dir;
    input.outputPath = dir / "out.mdb";
    input.tree = &tree;
    input.sources = &sources;
    linktest::LogCapture log;
    link::LinkRunHooks hooks;
    hooks.log = log.fn();
    const link::LinkRunResult result = link::runLink(input, hooks);
    // Stops here if no output file was produced, since the reads below would then open nothing
    // useful.
    ASSERT_TRUE(result.outputReplaced) << result.replaceError;
    EXPECT_EQ(result.linkErrors, "");
    EXPECT_TRUE(result.incompleteTables.empty()) << ::testing::PrintToString(log.lines);
    auto db = Database::open(input.outputPath);
    for (const char* table : kTables) {
        SCOPED_TRACE(table);
        // The table is read back under the name quoteSqlName gives it, with c]d written in double
        // quotes.
        const std::string view = quoteSqlName(table);
        EXPECT_EQ(rows(db->handle(), "SELECT id, \"c]d\", A1_UniqueKey FROM " + view),
                  (Rows{{"i:1", "t:one", "t:1 "}}));
    }
}

// One run per source from allSources, named by sourceName.
INSTANTIATE_TEST_SUITE_P(Sources, HostileNames, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
