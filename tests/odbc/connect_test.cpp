#include <gtest/gtest.h>

#include <unistd.h>

#include "odbc/sources.hpp"

using namespace ovd::odbc;
using ovd::testsupport::OdbcConfig;

namespace {

std::shared_ptr<Environment> environment() {
    OdbcConfig::get();
    return std::make_shared<Environment>();
}

OdbcError connectError(const std::string& connectString) {
    Connection c(environment());
    try {
        c.open(connectString);
    } catch (const OdbcError& e) {
        EXPECT_FALSE(c.isOpen());
        return e;
    }
    ADD_FAILURE() << "connected with " << connectString;
    return OdbcError("", {});
}

TEST(Connect, UnknownDataSourceNameGivesTheDriverManagersMessage) {
    OdbcError e = connectError("DSN=no such source;UID=a;PWD=b;");
    EXPECT_EQ(e.sqlstate(), "IM002");
    EXPECT_NE(e.driverMessage().find("Data source name not found"), std::string::npos) << e.driverMessage();
}

TEST(Connect, OpenTwiceReplacesTheConnectionAndCloseIsQuiet) {
    auto& cfg = OdbcConfig::get();
    cfg.addSqliteDsn("first_lite", "CREATE TABLE one(x);");
    cfg.addSqliteDsn("second_lite", "CREATE TABLE two(x);");
    Connection c(environment());
    c.open("DSN=first_lite;");
    EXPECT_TRUE(c.findTable("one").has_value());
    c.open("DSN=second_lite;");
    EXPECT_TRUE(c.findTable("two").has_value());
    EXPECT_FALSE(c.findTable("one").has_value());
    c.close();
    c.close();
    EXPECT_FALSE(c.isOpen());
    EXPECT_THROW(Statement st(c), OdbcError);
}

TEST(Connect, SqliteIgnoresABracedPassword) {
    // The SQLite driver needs no password and does not parse braces; a braced
    // value must still not stop the connection or leak into other attributes.
    auto& cfg = OdbcConfig::get();
    cfg.addSqliteDsn("braced_lite", "CREATE TABLE t(x);");
    Connection c(environment());
    c.open(buildConnectString({{"DSN", "braced_lite"}, {"UID", "ann"}, {"PWD", "se;cret}"}}));
    EXPECT_TRUE(c.findTable("t").has_value());
}

class PostgresLogon : public ::testing::Test {
protected:
    void SetUp() override {
        OVD_REQUIRE_POSTGRES();
        auto& cfg = OdbcConfig::get();
        if (dsn_.empty()) {
            dsn_ = "logon_pg";
            cfg.addPostgresDsn(dsn_, "ovd_logon", "CREATE TABLE visible(x integer);");
        }
    }
    static std::string dsn_;
};
std::string PostgresLogon::dsn_;

TEST_F(PostgresLogon, WrongPasswordGivesTheServersMessage) {
    auto& cfg = OdbcConfig::get();
    OdbcError e = connectError(buildConnectString({{"DSN", dsn_}, {"UID", cfg.pgUser()}, {"PWD", "not it"}}));
    EXPECT_EQ(e.sqlstate(), "08001");
    EXPECT_NE(e.driverMessage().find("password authentication failed"), std::string::npos) << e.driverMessage();
    EXPECT_NE(e.native(), 0);
    EXPECT_EQ(std::string(e.what()).find("not it"), std::string::npos) << "the password must not be shown";
}

TEST_F(PostgresLogon, PasswordWithSemicolonAndBracesReachesTheServerWhole) {
    auto& cfg = OdbcConfig::get();
    const std::string role = "ovd_semi_" + std::to_string(getpid());
    const std::string password = "se;cr}et{x ";
    cfg.runPostgresSql("postgres", "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                                       " LOGIN PASSWORD 'se;cr}et{x '");
    cfg.runPostgresSql("ovd_logon", "GRANT SELECT ON visible TO " + role);
    {
        Connection c(environment());
        c.open(buildConnectString({{"DSN", dsn_}, {"UID", role}, {"PWD", password}}));
        EXPECT_TRUE(c.findTable("public.visible").has_value());
    }
    // A value cannot add attributes: the text after ";" stays part of the password.
    OdbcError e = connectError(
        buildConnectString({{"DSN", dsn_}, {"UID", role}, {"PWD", "wrong;PWD=" + password}}));
    EXPECT_EQ(e.sqlstate(), "08001");
    cfg.runPostgresSql("ovd_logon", "DROP OWNED BY " + role);
    cfg.runPostgresSql("postgres", "DROP ROLE " + role);
}

}  // namespace
