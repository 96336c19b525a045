// Credentials as administrators keep them: a user name and password stored
// with the data source (odbc.ini) serve every connect that gives none of its
// own, the listing, the batch run and the reader of the output alike; a
// batch run takes OVD_PASSWORD when its definition holds no password. On all
// three sources (SQLite checks no password; the servers do).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

#include "app_test_support.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::apptest {
namespace {

namespace fs = std::filesystem;

enum class Server { SQLite, PostgreSQL, MariaDB };

void PrintTo(Server s, std::ostream* os) {
    *os << (s == Server::SQLite ? "SQLite" : s == Server::PostgreSQL ? "PostgreSQL" : "MariaDB");
}

const char* const kThingsSql = "CREATE TABLE things (id INTEGER PRIMARY KEY, v VARCHAR(10));\n"
                               "INSERT INTO things VALUES (1, 'kept');\n";

class Credentials : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override {
        auto& cfg = testsupport::OdbcConfig::get();
        const std::string tag = std::to_string(static_cast<int>(GetParam()));
        stored = "OvdCredStored" + tag;
        userOnly = "OvdCredUser" + tag;
        if (GetParam() == Server::PostgreSQL) {
            OVD_REQUIRE_POSTGRES();
            cfg.addPostgresDsn("OvdCredPgPlain", "ovd_cred", kThingsSql);
            const std::vector<std::pair<std::string, std::string>> where = {
                {"Driver", "PostgreSQL Unicode"}, {"Servername", cfg.pgHost()}, {"Port", cfg.pgPort()},
                {"Database", cfg.pgDatabaseName("ovd_cred")}, {"Username", cfg.pgUser()}};
            add(where, {"Password", cfg.pgPassword()});
            password = cfg.pgPassword();
        } else if (GetParam() == Server::MariaDB) {
            OVD_REQUIRE_MARIADB();
            cfg.addMariaDsn("OvdCredMaPlain", "ovd_cred", kThingsSql);
            const std::vector<std::pair<std::string, std::string>> where = {
                {"Driver", "MariaDB Unicode"}, {"SERVER", cfg.mariaHost()}, {"PORT", cfg.mariaPort()},
                {"DATABASE", cfg.mariaDatabaseName("ovd_cred")}, {"USER", cfg.mariaUser()}};
            add(where, {"PASSWORD", cfg.mariaPassword()});
            password = cfg.mariaPassword();
        } else {
            const std::string file = cfg.addSqliteDsn("OvdCredLitePlain", kThingsSql);
            add({{"Driver", "SQLite3"}, {"Database", file}, {"UID", "someone"}}, {"PWD", "anything"});
        }
        exe = bin / "ovdlink";
        fs::copy_file(binaryDir() + "/ovdlink", exe);
        ASSERT_FALSE(definition::BuildScrambleKey().has_value());
    }
    // Two data sources over one database: one keeps user and password, one the user only.
    void add(std::vector<std::pair<std::string, std::string>> keys, std::pair<std::string, std::string> pw) {
        auto& cfg = testsupport::OdbcConfig::get();
        cfg.addUserDsn(userOnly, keys);
        keys.push_back(pw);
        cfg.addUserDsn(stored, keys);
    }
    ProgramResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        env.insert(env.begin(), {"DISPLAY", "WAYLAND_DISPLAY", "OVD_PASSWORD", "OVD_ERROR_LOG"});
        return runProgram(exe, args, env, work.path());
    }
    std::string definitionWithout(const std::string& dsn, const std::string& output) {
        definition::LinkDefinition def;
        def.dsn = dsn;
        def.output = output;
        def.tables = {"things"};
        writeFile(work / (dsn + ".ovd"), definition::fnComposeDefinition(def) + "\r\n");
        return work / (dsn + ".ovd");
    }
    std::string read(const std::string& db, const std::string& sql) {
        const ProgramResult r = runProgram("/usr/bin/sqlite3", {db, "-cmd", ".load " + binaryDir() + "/libovdlink", sql},
                                           testsupport::extensionHostEnv());
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    TempDir bin, work;
    std::string exe, stored, userOnly, password;
};

TEST_P(Credentials, TheDataSourcesOwnServeEveryConnectThatGivesNone) {
    ProgramResult r = run({"--tables", stored});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("things\n"), std::string::npos) << r.out;

    const std::string out = work / "stored.mdb";
    r = run({definitionWithout(stored, out), "/link"});
    ASSERT_EQ(r.status, 0) << r.err << readFile(bin / "OVD_Error.txt");
    // The output keeps the connect string as the definition gives it; its
    // reader connects without the empty values.
    EXPECT_EQ(read(out, "SELECT connect FROM ovd_linked_tables"), "ODBC;dsn=" + stored + ";uid=;pwd=;\n");
    EXPECT_EQ(read(out, "SELECT v FROM things"), "kept\n");
}

TEST_P(Credentials, ABatchRunTakesThePasswordFromTheSetting) {
    if (GetParam() == Server::SQLite) OVD_NOT_APPLICABLE("SQLite checks no password");
    const std::string out = work / "setting.mdb";
    const std::string def = definitionWithout(userOnly, out);
    ProgramResult r = run({def, "/link"});
    EXPECT_EQ(r.status, 2) << "the data source keeps no password: " << r.err;
    r = run({def, "/link"}, {"OVD_PASSWORD=" + password});
    ASSERT_EQ(r.status, 0) << r.err << readFile(bin / "OVD_Error.txt");
    EXPECT_EQ(read(out, "SELECT v FROM things"), "kept\n");
    // The definition is left as it was: the password is not stored there.
    EXPECT_EQ(readFile(def).find(password), std::string::npos);
}

std::string serverName(const ::testing::TestParamInfo<Server>& param) {
    std::ostringstream s;
    PrintTo(param.param, &s);
    return s.str();
}

INSTANTIATE_TEST_SUITE_P(Sources, Credentials,
                         ::testing::Values(Server::SQLite, Server::PostgreSQL, Server::MariaDB), serverName);

}  // namespace
}  // namespace ovd::apptest
