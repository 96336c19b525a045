// Running the stock sqlite3 shell and Python over an output with the
// loadable extension (the Extension fixture links CUSTOMER and ORDERS), and
// making the copies of an output that someone handing it over could craft:
// shared by the extension and security tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/engine_sources.hpp"

extern char** environ;

namespace ovd::engine::testing {

struct ProcessResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// `extra` holds "NAME=value" entries laid over this process's environment.
inline ProcessResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), extra.begin(), extra.end());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ProcessResult r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (rc != 0) {
        r.output = "cannot start " + args[0];
        return r;
    }
    waitpid(pid, &r.status, 0);
    return r;
}

// The build folder holds libovdlink.so; the environment may name it, else the
// folder this test was built in does.
inline std::string extensionPath() {
    const char* dir = std::getenv("OVD_BINARY_DIR");
    return std::string(dir && *dir ? dir : OVD_BUILD_DIR) + "/libovdlink";
}

// The system Python carries sqlite3 with extension loading; some private builds do not.
inline std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

class Extension : public EngineSourceTest {
protected:
    void SetUp() override {
        EngineSourceTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        link("CUSTOMER");
        link("ORDERS");
        db_->createQueryDef("CUSTOMER", "SELECT [CUST_ID], [NAME], [CUST_ID] AS A1_UniqueKey, "
                                        "'ACME'+[CUST_ID] AS A2_ChangeKey_ACME FROM z_CUSTOMER");
        db_->createQueryDef("ORDERS", "SELECT [OrderID], [LineNo], [Amount], [Placed], [Photo], "
                                      "trim(str([OrderID]))+space(1)+trim(str([LineNo]))+space(1) AS A1_UniqueKey "
                                      "FROM z_ORDERS");
        db_->close();
    }
    ProcessResult shell(const std::string& file, const std::string& sql) {
        return run({"sqlite3", file, "-cmd", ".load " + extensionPath(), sql}, testsupport::extensionHostEnv());
    }
};

// A copy of the output whose linked table z_CUSTOMER connects with `connect`,
// as anyone can make it by editing the schema of a file.
inline std::string craftedCopy(const std::string& original, const std::string& copy, const std::string& connect,
                        const std::string& sourceTable, const std::string& extraSql = "") {
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(copy.c_str(), &db);
    // The maker's own stand-in, deterministic, lets the file hold
    // ovd_allow_writes() where SQLite checks the function when it is stored
    // (index expressions, generated columns).
    sqlite3_create_function(
        db, "ovd_allow_writes", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "UPDATE sqlite_schema SET sql = 'CREATE VIRTUAL TABLE \"z_CUSTOMER\" USING odbc(' || "
                       "quote(?1) || ', ' || quote(?2) || ')' WHERE name = 'z_CUSTOMER'",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, connect.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, sourceTable.c_str(), -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    sqlite3_finalize(s);
    sqlite3_exec(db, "PRAGMA writable_schema=OFF", nullptr, nullptr, nullptr);
    if (!extraSql.empty()) sqlite3_exec(db, extraSql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_DONE ? "" : "schema not edited";
}

// A loopback port that takes connections into its queue and never accepts.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    // Whether anyone connected (a connection waits in the queue).
    bool reached() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
};

}  // namespace ovd::engine::testing
