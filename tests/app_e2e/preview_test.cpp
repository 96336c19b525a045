// The preview of a table selected in the tree: columns with types and the key
// in key order, the first rows, the row count on request, read aside through
// the connection Log On holds. A platform that keeps the work aside until the
// test lets it run shows what happens when selections, Link and Log Off come
// while a read still holds the connection. On all three sources.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <ostream>

#include "app/frm_link.hpp"
#include "app/globals.hpp"
#include "app_test_support.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::apptest {
namespace {

using Preview = app::FormModel::Preview;

enum class Server { SQLite, PostgreSQL, MariaDB };

const char* nameOf(Server s) {
    return s == Server::SQLite ? "SQLite" : s == Server::PostgreSQL ? "PostgreSQL" : "MariaDB";
}
void PrintTo(Server s, std::ostream* os) { *os << nameOf(s); }

// The key's order (line_no, order_no) is not the columns' order, so a
// preview that took the key from the column list would show it wrong.
std::string sourceSql() {
    std::string sql =
        "CREATE TABLE order_lines (order_no INTEGER NOT NULL, line_no INTEGER NOT NULL, item VARCHAR(20),"
        " price DECIMAL(10,2), PRIMARY KEY (line_no, order_no));\n"
        "CREATE TABLE empty_one (id INTEGER PRIMARY KEY);\n"
        "CREATE TABLE doomed (id INTEGER PRIMARY KEY);\n"
        "INSERT INTO order_lines VALUES ";
    for (int i = 1; i <= 60; ++i)
        sql += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 1, " +
               (i == 1 ? "NULL" : "'item " + std::to_string(i) + "'") + ", " + std::to_string(i) + ".25)";
    return sql + ";\n";
}

class PreviewTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        app::strErrorLogFile = dir / "OVD_Error.txt";
        app::strDefinitionFile.clear();
        auto& cfg = testsupport::OdbcConfig::get();
        static int counter = 0;
        dsn = std::string("OvdPreview") + nameOf(GetParam()) + std::to_string(++counter);
        if (GetParam() == Server::PostgreSQL) {
            OVD_REQUIRE_POSTGRES();
            cfg.addPostgresDsn(dsn, "ovd_preview", sourceSql());
            form.model().txtUsername = cfg.pgUser();
            form.model().txtPassword = cfg.pgPassword();
        } else if (GetParam() == Server::MariaDB) {
            OVD_REQUIRE_MARIADB();
            cfg.addMariaDsn(dsn, "ovd_preview", sourceSql());
            form.model().txtUsername = cfg.mariaUser();
            form.model().txtPassword = cfg.mariaPassword();
        } else {
            liteFile = cfg.addSqliteDsn(dsn, sourceSql());
        }
        form.model().cmbODBC = dsn;
        form.btnLogOn_Click();
        ASSERT_TRUE(form.loggedOn()) << form.logonError();
    }
    void runSql(const std::string& sql) {
        auto& cfg = testsupport::OdbcConfig::get();
        if (GetParam() == Server::PostgreSQL) return cfg.runPostgresSql("ovd_preview", sql);
        if (GetParam() == Server::MariaDB) return cfg.runMariaSql("ovd_preview", sql);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(liteFile.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    int indexOf(const std::string& table) const {
        const auto& tree = form.model().PVTreeViewX1;
        for (size_t i = 0; i < tree.size(); ++i)
            if (tree.table(i).caption == table) return static_cast<int>(i);
        ADD_FAILURE() << table << " is not in the tree";
        return -1;
    }
    const Preview& preview() const { return form.model().preview; }

    TempDir dir;
    DeferringPlatform platform;
    app::FrmLink form{platform};
    std::string dsn, liteFile;
};

TEST_P(PreviewTest, ShowsColumnsKeyInKeyOrderFirstRowsAndTheCountOnRequest) {
    form.selectTable(indexOf("order_lines"));
    ASSERT_EQ(preview().phase, Preview::Phase::Shown) << preview().error;
    EXPECT_EQ(preview().table, "order_lines");
    const auto& columns = preview().content.columns;
    ASSERT_EQ(columns.size(), 4u);
    const std::pair<const char*, int> expected[] = {{"order_no", 2}, {"line_no", 1}, {"item", 0}, {"price", 0}};
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].name, expected[i].first);
        EXPECT_EQ(columns[i].keyPosition, expected[i].second) << columns[i].name;
        EXPECT_FALSE(columns[i].type.empty()) << columns[i].name;
    }
    EXPECT_NE(columns[2].type.find("(20)"), std::string::npos) << columns[2].type;
    EXPECT_NE(columns[3].type.find("(10,2)"), std::string::npos) << columns[3].type;

    // The first rows only, and a sign that there are more; a null stays a null.
    const auto& rows = preview().content.rows;
    ASSERT_EQ(rows.size(), app::FrmLink::kPreviewRows);
    EXPECT_TRUE(preview().content.moreRows);
    size_t nulls = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        if (!row[2]) {
            ++nulls;
        } else {
            EXPECT_EQ(row[2]->rfind("item ", 0), 0u) << *row[2];
        }
    }
    EXPECT_EQ(nulls, 1u);

    EXPECT_FALSE(preview().rowCount.has_value()) << "the count is read on request only";
    form.btnRowCount_Click();
    EXPECT_FALSE(preview().counting);
    EXPECT_EQ(preview().countError, "");
    EXPECT_EQ(preview().rowCount, 60);

    form.selectTable(indexOf("empty_one"));
    ASSERT_EQ(preview().phase, Preview::Phase::Shown) << preview().error;
    EXPECT_TRUE(preview().content.rows.empty());
    EXPECT_FALSE(preview().content.moreRows);
    EXPECT_FALSE(preview().rowCount.has_value()) << "a new table's count is not the old one's";
    form.btnRowCount_Click();
    EXPECT_EQ(preview().rowCount, 0);

    form.selectTable(-1);
    EXPECT_EQ(preview().phase, Preview::Phase::None);
}

TEST_P(PreviewTest, ANewerSelectionReplacesAnOlderOneStillReading) {
    platform.deferring = true;
    form.selectTable(indexOf("order_lines"));
    EXPECT_EQ(preview().phase, Preview::Phase::Reading);
    EXPECT_EQ(platform.aside.size(), 1u);
    // The connection is lent to the first read: the second waits for it.
    form.selectTable(indexOf("empty_one"));
    EXPECT_EQ(platform.aside.size(), 1u);
    EXPECT_TRUE(form.previewPending());
    platform.runAll();
    EXPECT_FALSE(form.previewPending());
    ASSERT_EQ(preview().phase, Preview::Phase::Shown) << preview().error;
    EXPECT_EQ(preview().table, "empty_one");
    EXPECT_EQ(preview().content.columns.size(), 1u);
}

TEST_P(PreviewTest, AFailedReadIsShownAndTheConnectionServesTheNextOne) {
    runSql("DROP TABLE doomed;\n");
    form.selectTable(indexOf("doomed"));
    EXPECT_EQ(preview().phase, Preview::Phase::Failed);
    EXPECT_FALSE(preview().error.empty());
    EXPECT_TRUE(preview().content.rows.empty());
    form.selectTable(indexOf("order_lines"));
    EXPECT_EQ(preview().phase, Preview::Phase::Shown) << preview().error;
}

// A read may wait on a source that stopped answering: Link never waits for
// it. The run starts at once on connections of its own, the read is told to
// stop, and the preview reads again once the connection is free, whichever
// of the two comes back first.
TEST_P(PreviewTest, LinkTakesOverFromAReadAtOnceAndLogOffDropsTheRead) {
    platform.deferring = true;
    form.model().PVTreeViewX1.table(static_cast<size_t>(indexOf("order_lines"))).checkBoxState = 1;
    for (const bool runEndsFirst : {false, true}) {
        SCOPED_TRACE(runEndsFirst ? "the run ends before the read" : "the read ends before the run");
        const std::string out = dir / (runEndsFirst ? "first.mdb" : "second.mdb");
        form.model().setTxtOutput(out);
        form.selectTable(indexOf("order_lines"));
        EXPECT_EQ(form.state(), app::FormState::Previewing);
        form.btnExtract_Click();
        EXPECT_EQ(form.state(), app::FormState::Linking) << "the run waits for no read";
        EXPECT_TRUE(form.model().enabled(app::Control::btnStop));
        ASSERT_EQ(platform.aside.size(), 2u);  // the read, then the run
        if (runEndsFirst) std::swap(platform.aside.front(), platform.aside.back());
        platform.runAll();
        EXPECT_EQ(form.state(), app::FormState::LoggedOn);
        EXPECT_TRUE(form.lastRun().outputReplaced) << form.lastRun().replaceError;
        EXPECT_TRUE(form.lastRun().linkErrors.empty()) << form.lastRun().linkErrors;
        EXPECT_TRUE(fileExists(out));
        // The preview the run cut short read again once the run was over.
        EXPECT_EQ(preview().phase, Preview::Phase::Shown) << preview().error;
        EXPECT_EQ(preview().content.rows.size(), app::FrmLink::kPreviewRows);
        EXPECT_FALSE(form.previewPending());
    }

    // Log Off while a read holds the connection: its late result is dropped,
    // and a new Log On gets a connection of its own.
    form.selectTable(indexOf("order_lines"));
    form.btnLogOff_Click();
    EXPECT_EQ(form.state(), app::FormState::Idle);
    EXPECT_EQ(preview().phase, Preview::Phase::None);
    platform.runAll();
    EXPECT_EQ(preview().phase, Preview::Phase::None);
    EXPECT_EQ(form.state(), app::FormState::Idle);
    form.btnLogOn_Click();
    platform.runAll();
    ASSERT_TRUE(form.loggedOn()) << form.logonError();
    form.selectTable(indexOf("empty_one"));
    platform.runAll();
    EXPECT_EQ(preview().phase, Preview::Phase::Shown) << preview().error;
}

// Tables of one name in two schemas share their caption in the tree; the
// preview and the row count find each by its place in the list, and the
// heading names the schema. Only PostgreSQL of the three test sources lists
// tables of several schemas.
TEST(PreviewTwins, TablesOfOneNameInTwoSchemasAreToldApart) {
    OVD_REQUIRE_POSTGRES();
    auto& cfg = testsupport::OdbcConfig::get();
    cfg.addPostgresDsn("OvdPreviewTwins", "ovd_preview_twins", R"(
        CREATE SCHEMA other;
        CREATE TABLE public.customer (id integer PRIMARY KEY, name text);
        CREATE TABLE other.customer (code text);
        INSERT INTO public.customer SELECT g, 'c' || g FROM generate_series(1, 500) g;
        CREATE TABLE public.lonely (id integer);
    )");
    TempDir dir;
    app::strErrorLogFile = dir / "OVD_Error.txt";
    FakePlatform platform;
    app::FrmLink form(platform);
    form.model().cmbODBC = "OvdPreviewTwins";
    form.model().txtUsername = cfg.pgUser();
    form.model().txtPassword = cfg.pgPassword();
    form.btnLogOn_Click();
    ASSERT_TRUE(form.loggedOn()) << form.logonError();
    const auto& tree = form.model().PVTreeViewX1;
    auto indexOf = [&](const std::string& sourceName) {
        for (size_t i = 0; i < tree.size(); ++i)
            if (tree.table(i).sourceName == sourceName) return static_cast<int>(i);
        ADD_FAILURE() << sourceName << " is not in the tree";
        return -1;
    };
    struct Twin {
        std::string sourceName;
        size_t columns;
        int64_t rows;
    };
    // Straight from one to the other and back, as a user moves down the tree.
    for (const Twin& t : {Twin{"public.customer", 2, 500}, Twin{"other.customer", 1, 0}, Twin{"public.customer", 2, 500}}) {
        SCOPED_TRACE(t.sourceName);
        form.selectTable(indexOf(t.sourceName));
        const Preview& p = form.model().preview;
        ASSERT_EQ(p.phase, Preview::Phase::Shown) << p.error;
        EXPECT_EQ(p.table, t.sourceName) << "the heading names the schema";
        EXPECT_EQ(p.sourceName, t.sourceName);
        EXPECT_EQ(p.content.columns.size(), t.columns);
        form.btnRowCount_Click();
        EXPECT_EQ(p.rowCount, t.rows) << p.countError;
    }
    form.selectTable(indexOf("public.lonely"));
    EXPECT_EQ(form.model().preview.table, "lonely") << "a name no other table has is shown alone";
}

INSTANTIATE_TEST_SUITE_P(Sources, PreviewTest, ::testing::Values(Server::SQLite, Server::PostgreSQL, Server::MariaDB),
                         [](const auto& p) { return std::string(nameOf(p.param)); });

}  // namespace
}  // namespace ovd::apptest
