/*
 * Opens real connections through the ODBC driver manager and checks what happens. It covers: the
 * messages for an unknown DSN and a wrong password, reopening and closing, how values that need
 * braces reach each driver or are refused, which driver file a connect string leads to, the login
 * limit against a server that never answers, and user names that need braces. connectError is the
 * shared helper: it expects open to throw, and returns the OdbcError. PostgreSQL and MariaDB cases
 * run only where the OVD_REQUIRE macros let them.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "odbc/sources.hpp"

using namespace ovd::odbc;
using ovd::testsupport::OdbcConfig;

namespace {

std::shared_ptr<Environment> environment() {
    // OdbcConfig::get() runs before the Environment is made, so the test ODBC setup exists before
    // any handle is allocated.
    OdbcConfig::get();
    return std::make_shared<Environment>();
}

// Used where failing to connect is the expected result. It also checks that a failed open leaves
// the connection closed. If open succeeds, it records a failure and returns an empty error, so the
// caller's checks fail instead of crashing.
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
    // IM002 is the ODBC state for a data source name that is not found. It comes from the driver
    // manager, before any driver is loaded.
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
    // A second open on the same Connection replaces the first, so the first source's table is no
    // longer visible.
    c.open("DSN=second_lite;");
    EXPECT_TRUE(c.findTable("two").has_value());
    EXPECT_FALSE(c.findTable("one").has_value());
    c.close();
    // Closing an already closed connection must not throw. A Statement on a closed connection must
    // throw.
    c.close();
    EXPECT_FALSE(c.isOpen());
    EXPECT_THROW(Statement st(c), OdbcError);
}

// The SQLite driver splits at every ";" and knows no braces: a value that
// would need them is refused before it could open another file.
TEST(Connect, SqliteRefusesValuesItCannotTakeWhole) {
    auto& cfg = OdbcConfig::get();
    cfg.addSqliteDsn("braced_lite", "CREATE TABLE t(x);");
    const std::string other = cfg.dir() + "/injected.db";
    for (const std::string& pwd :
         std::vector<std::string>{"se;cret}", "x}};Database=" + other + ";{", "x;Database=" + other, "{x}"}) {
        OdbcError e = connectError(buildConnectString({{"DSN", "braced_lite"}, {"UID", "ann"}, {"PWD", pwd}}));
        EXPECT_NE(e.driverMessage().find("SQLite ODBC driver cannot take a PWD value"), std::string::npos)
            << e.driverMessage();
        // The refusal must not echo the password in the error text.
        EXPECT_EQ(std::string(e.what()).find(pwd), std::string::npos) << "the password must not be shown";
    }
    // The other database file must not exist afterwards, showing the driver never opened it.
    EXPECT_FALSE(std::filesystem::exists(other));
    // Plain values still connect.
    Connection c(environment());
    // A value holding '=' but no ';' or braces is passed as is and connects.
    c.open(buildConnectString({{"DSN", "braced_lite"}, {"UID", "ann"}, {"PWD", "plain=pw"}}));
    EXPECT_TRUE(c.findTable("t").has_value());
}

TEST(Connect, DriverFileFollowsTheDriverOrTheDataSource) {
    auto& cfg = OdbcConfig::get();
    cfg.addSqliteDsn("which_driver_lite", "CREATE TABLE t(x);");
    auto env = environment();
    // The driver file is found through the DSN's entry, whatever the key's case and with a braced
    // value, or through a registered driver name. A path given as Driver is returned unchanged. An
    // unknown DSN gives "".
    EXPECT_EQ(env->driverFileFor("DSN=which_driver_lite;"), cfg.sqliteDriverPath());
    EXPECT_EQ(env->driverFileFor("dsn={which_driver_lite};uid=x"), cfg.sqliteDriverPath());
    EXPECT_EQ(env->driverFileFor("Driver={SQLite3};Database=/tmp/x.db;"), cfg.sqliteDriverPath());
    EXPECT_EQ(env->driverFileFor("Driver=/opt/some/libdriver.so;"), "/opt/some/libdriver.so");
    EXPECT_EQ(env->driverFileFor("DSN=no such source;"), "");
}

// A server that takes the connection and never says a word: the kernel
// completes the handshake into the listen queue, nobody ever answers.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // sin_port stays zero from a{}, so bind takes a free port, and getsockname reads back the
        // one chosen. The kernel completes each connection into the backlog of 8, but nothing ever
        // accepts or reads it.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port_ = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct SilentCase {
    const char* driver;       // the driver's file
    const char* connectForm;  // %s: driver path, %d: port
};
// Makes test output show the driver file, not the struct's raw bytes.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.driver; }

class LoginTimeout : public ::testing::TestWithParam<SilentCase> {
protected:
    // Each test runs with OVD_LOGIN_TIMEOUT set to 1. TearDown removes it, so later tests in the
    // process keep the default.
    void SetUp() override { setenv("OVD_LOGIN_TIMEOUT", "1", 1); }
    void TearDown() override { unsetenv("OVD_LOGIN_TIMEOUT"); }
};

// Without the login limit each of these waits for ever (the test then runs
// into CTest's time limit).
TEST_P(LoginTimeout, ASilentServerEndsTheConnectWithAnError) {
    std::string driver;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc"}) {
        const std::string candidate = std::string(dir) + "/" + GetParam().driver;
        // Each directory is tried in turn, and a later match replaces an earlier one. If none
        // matches, OVD_REQUIRE below keeps the test from going on.
        if (access(candidate.c_str(), R_OK) == 0) driver = candidate;
    }
    OVD_REQUIRE(!driver.empty(), GetParam().driver);
    SilentServer server;
    char connect[512];
    // The form's %s takes the driver path and %d the server's port.
    std::snprintf(connect, sizeof connect, GetParam().connectForm, driver.c_str(), server.port());
    connectError(connect);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, LoginTimeout,
    ::testing::Values(SilentCase{"psqlodbcw.so", "Driver=%s;Servername=127.0.0.1;Port=%d;Database=x;UID=u;PWD=p;"},
                      SilentCase{"libmaodbc.so", "Driver=%s;Server=127.0.0.1;Port=%d;Database=x;UID=u;PWD=p;"}),
    [](const auto& p) { return std::string(p.param.driver[0] == 'p' ? "psqlODBC" : "MariaDB"); });

class PostgresLogon : public ::testing::Test {
protected:
    void SetUp() override {
        OVD_REQUIRE_POSTGRES();
        auto& cfg = OdbcConfig::get();
        // dsn_ is static and SetUp runs before each test, so the PostgreSQL source is made only
        // the first time.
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
    // 08001 with a nonzero native code shows the server's refusal came back, and the password text
    // must not appear in what().
    EXPECT_EQ(e.sqlstate(), "08001");
    EXPECT_NE(e.driverMessage().find("password authentication failed"), std::string::npos) << e.driverMessage();
    EXPECT_NE(e.native(), 0);
    EXPECT_EQ(std::string(e.what()).find("not it"), std::string::npos) << "the password must not be shown";
}

TEST_F(PostgresLogon, PasswordWithSemicolonAndBracesReachesTheServerWhole) {
    auto& cfg = OdbcConfig::get();
    // The role name carries the process id, so runs in parallel do not share a role.
    const std::string role = "ovd_semi_" + std::to_string(getpid());
    const std::string password = "se;cr}et{x ";
    // The SQL literal repeats the password's text. It needs no escaping since it holds no single
    // quote.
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
    // Objects granted to the role are dropped first, so DROP ROLE is not refused.
    cfg.runPostgresSql("ovd_logon", "DROP OWNED BY " + role);
    cfg.runPostgresSql("postgres", "DROP ROLE " + role);
}

// A user name the connect string must brace: each driver either logs that
// user on or refuses before asking the server for somebody else.
struct OddUserCase {
    const char* source;   // "PostgreSQL" or "MariaDB"
    const char* user;     // the pid is appended
    bool refused;         // the driver cannot take it whole
};
void PrintTo(const OddUserCase& c, std::ostream* os) { *os << c.source << " user \"" << c.user << "\""; }

class OddUserName : public ::testing::TestWithParam<OddUserCase> {};

TEST_P(OddUserName, LogsThatUserOnOrIsRefused) {
    auto& cfg = OdbcConfig::get();
    const bool pg = std::string(GetParam().source) == "PostgreSQL";
    if (pg) {
        OVD_REQUIRE_POSTGRES();
    } else {
        OVD_REQUIRE_MARIADB();
    }
    const std::string user = GetParam().user + std::to_string(getpid());
    // The static counter gives each case its own DSN and database names, so cases do not clash.
    static int made = 0;  // each case its own data source and database
    const std::string n = std::to_string(++made);
    const std::string dsn = (pg ? "odd_user_pg" : "odd_user_ma") + n, db = "ovd_odd_user" + n;
    std::string sqlUser;  // the name as a quoted SQL identifier or string
    if (pg) {
        // For PostgreSQL the name becomes a quoted identifier, each '"' doubled. For MariaDB it
        // becomes a quoted string with each '\'' doubled, for the user at 127.0.0.1.
        for (char c : user) sqlUser += c == '"' ? std::string("\"\"") : std::string(1, c);
        sqlUser = "\"" + sqlUser + "\"";
        cfg.addPostgresDsn(dsn, db, "CREATE TABLE visible(x integer);");
        cfg.runPostgresSql("postgres", "DROP ROLE IF EXISTS " + sqlUser + "; CREATE ROLE " + sqlUser +
                                           " LOGIN PASSWORD 'pw'");
        cfg.runPostgresSql(db, "GRANT SELECT ON visible TO " + sqlUser);
    } else {
        for (char c : user) sqlUser += c == '\'' ? std::string("''") : std::string(1, c);
        sqlUser = "'" + sqlUser + "'@'127.0.0.1'";
        cfg.addMariaDsn(dsn, db, "CREATE TABLE visible(x integer);");
        cfg.runMariaSql("", "DROP USER IF EXISTS " + sqlUser + ";\nCREATE USER " + sqlUser +
                                " IDENTIFIED BY 'pw';\nGRANT SELECT ON *.* TO " + sqlUser + ";");
    }
    const std::string connect = buildConnectString({{"DSN", dsn}, {"UID", user}, {"PWD", "pw"}});
    // Refused cases must fail with the driver's message about the user name. The other cases must
    // log on and see the table.
    if (GetParam().refused) {
        OdbcError e = connectError(connect);
        EXPECT_NE(e.driverMessage().find("cannot take a user name"), std::string::npos) << e.driverMessage();
    } else {
        Connection c(environment());
        c.open(connect);
        EXPECT_TRUE(c.findTable(pg ? "public.visible" : "visible").has_value());
    }
    if (pg) {
        cfg.runPostgresSql(db, "DROP OWNED BY " + sqlUser);
        cfg.runPostgresSql("postgres", "DROP ROLE " + sqlUser);
    } else {
        cfg.runMariaSql("", "DROP USER " + sqlUser + ";");
    }
}

// The PostgreSQL driver refuses the name holding ';' and braces, while MariaDB takes it. The name
// with a blank and '=' logs on with both.
INSTANTIATE_TEST_SUITE_P(Drivers, OddUserName,
                         ::testing::Values(OddUserCase{"PostgreSQL", "ovd;u{s}er=", true},
                                           OddUserCase{"PostgreSQL", "ovd u=ser", false},
                                           OddUserCase{"MariaDB", "ovd;u{s}er=", false},
                                           OddUserCase{"MariaDB", "ovd u=ser", false}),
                         [](const auto& p) {
                             // Case names use the source and index, since the user names hold
                             // characters a test name cannot.
                             return std::string(p.param.source) + "_" + std::to_string(p.index);
                         });

}  // namespace
