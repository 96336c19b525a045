/*
 * Shared helpers for the timed benchmarks. `measure` runs a callback and records its wall clock,
 * CPU time and peak-memory growth. `scanInChild` runs this same executable again with `--scan WAY`
 * and reads back the single line that `printFigures` writes, so every scan's memory peak belongs
 * to a fresh process. `makeOdbcConfig` builds a private ODBC configuration and points
 * `ODBCSYSINI`/`ODBCINI` at it; `registerDataSource` appends to the file `ODBCINI` names, so it
 * must run after `makeOdbcConfig`. The other functions build the same bench table of `rows` rows
 * in SQLite, PostgreSQL or MariaDB.
 */
#include "bench_support.hpp"

#include <sqlite3.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace ovd::bench {

namespace fs = std::filesystem;

long vmKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The `rfind(field, 0) == 0` test is a prefix match; `strtol` skips the whitespace after the
    // field name and stops at " kB", so "VmRSS:   1234 kB" gives 1234.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

double cpuNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Figures measure(const std::function<void(Figures&)>& scan) {
    Figures f;
    long base = vmKiB("VmRSS:");
    double c0 = cpuNow();
    auto t0 = std::chrono::steady_clock::now();
    scan(f);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.cpuSeconds = cpuNow() - c0;
    // `VmHWM` is the peak over the whole life of the process, so this is the scan's own growth
    // only if nothing earlier peaked higher, which is why each scan runs in a child process.
    f.peakGrowthKiB = vmKiB("VmHWM:") - base;
    return f;
}

void printFigures(const Figures& f) {
    std::printf("%lld %.6f %.6f %ld %.0f\n", f.rows, f.seconds, f.cpuSeconds, f.peakGrowthKiB, f.checksum);
}

Figures scanInChild(const std::string& way) {
    // `/proc/<pid>/exe` is the running executable, so the child is this same program, entering
    // through its `--scan` branch.
    std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --scan " + way;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot start a scan");
    Figures f;
    char line[512] = {0};
    // All five fields must parse. If `fgets` fails, `sscanf` is skipped and `line` stays empty;
    // otherwise the child's own "error ..." line ends up in the exception text.
    bool ok = std::fgets(line, sizeof line, p) &&
              std::sscanf(line, "%lld %lf %lf %ld %lf", &f.rows, &f.seconds, &f.cpuSeconds, &f.peakGrowthKiB,
                          &f.checksum) == 5;
    // `pclose` yields the child's exit status, so a nonzero exit throws even when the line parsed.
    int rc = pclose(p);
    if (!ok || rc != 0) throw std::runtime_error("scan " + way + " failed: " + line);
    return f;
}

std::string makeOdbcConfig(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    // `mkdtemp` replaces the `XXXXXX` in place inside `tmpl`'s buffer; on failure the empty return
    // tells the caller to give up.
    if (!mkdtemp(tmpl.data())) return {};
    const std::string dir = tmpl;
    {
        std::ofstream inst(dir + "/odbcinst.ini");
        inst << "[SQLite3]\nDriver=" << OVD_SQLITE_ODBC_DRIVER << "\n\n[PostgreSQL Unicode]\nDriver="
             << OVD_PSQL_ODBC_DRIVER << "\n";
        // The MariaDB driver is listed only when its build-time path is non-empty.
        if (std::strlen(OVD_MARIADB_ODBC_DRIVER) > 0) inst << "\n[MariaDB Unicode]\nDriver=" << OVD_MARIADB_ODBC_DRIVER << "\n";
        // This creates both ini files empty so they exist before any data source is appended; the
        // enclosing scope closes `odbcinst.ini` before the variables are set.
        std::ofstream(dir + "/odbc.ini").flush();
        std::ofstream(dir + "/user-odbc.ini").flush();
    }
    // Overwrite is set, so any existing configuration is replaced for this process and for the
    // children `popen` starts, which inherit the environment.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/user-odbc.ini").c_str(), 1);
    return dir;
}

std::string registerDataSource(const std::string& name, const std::string& connectString) {
    // If `ODBCINI` is unset the path is empty, opening fails, and the check after `flush` throws.
    std::ofstream ini(env("ODBCINI"), std::ios::app);
    ini << "\n[" << name << "]\n";
    std::vector<std::pair<std::string, std::string>> link = {{"DSN", name}};
    for (const auto& [key, value] : odbc::parseConnectString(connectString)) {
        // The key test ignores case. For example, "Driver=X;UID=u;PWD=p" writes `Driver=X` into
        // the ini, while `UID` and `PWD` go into the returned connect string beside `DSN=name`.
        if (strcasecmp(key.c_str(), "UID") == 0 || strcasecmp(key.c_str(), "PWD") == 0)
            link.emplace_back(key, value);
        else
            ini << key << "=" << value << "\n";
    }
    ini.flush();
    if (!ini) throw std::runtime_error("cannot write the data source " + name);
    return odbc::buildConnectString(link);
}

std::string makeSqliteFile(const std::string& dir, long rows) {
    std::string path = dir + "/bench.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // With journalling off, synchronous writes off and one transaction around every insert, the
    // bulk load stays fast.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE bench(id INTEGER PRIMARY KEY, qty INTEGER, label TEXT, price DOUBLE, made TIMESTAMP);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)", -1, &ins, nullptr);
    char label[32], made[32];
    for (long i = 1; i <= rows; ++i) {
        // The `% 1000000` keeps the label to six digits. For example, i=13 gives "customer name
        // 000013" and made "2024-02-14 13:13:31" (month 1+13%12, day 1+13%28, seconds 91%60).
        std::snprintf(label, sizeof label, "customer name %06ld", i % 1000000);
        std::snprintf(made, sizeof made, "2024-%02ld-%02ld %02ld:%02ld:%02ld", 1 + i % 12, 1 + i % 28, i % 24,
                      i % 60, (i * 7) % 60);
        sqlite3_bind_int64(ins, 1, i);
        sqlite3_bind_int64(ins, 2, i % 97);
        // `SQLITE_STATIC` does not copy; the buffers are only rewritten after `sqlite3_step` has
        // used them.
        sqlite3_bind_text(ins, 3, label, -1, SQLITE_STATIC);
        sqlite3_bind_double(ins, 4, static_cast<double>(i) * 0.25);
        sqlite3_bind_text(ins, 5, made, -1, SQLITE_STATIC);
        sqlite3_step(ins);
        // Resetting lets the one prepared insert run again; each round's binds replace the old
        // ones.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

std::string pgConnect(const std::string& db) {
    return odbc::buildConnectString({{"Driver", "PostgreSQL Unicode"},
                                     {"Servername", env("OVD_PG_HOST")},
                                     {"Port", env("OVD_PG_PORT")},
                                     {"Database", db},
                                     {"UID", env("OVD_PG_USER")},
                                     {"PWD", env("OVD_PG_PASSWORD")}});
}

void makePgDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db, long rows, bool analyze) {
    {
        odbc::Connection admin(envh);
        // `CREATE DATABASE` needs a connection to an existing database. The admin connection lives
        // in its own scope, so it is closed before the new database is opened.
        admin.open(pgConnect("postgres"));
        odbc::Statement st(admin);
        st.executeDirect("CREATE DATABASE " + db);
    }
    odbc::Connection conn(envh);
    conn.open(pgConnect(db));
    odbc::Statement st(conn);
    st.executeDirect(
        "CREATE TABLE bench(id integer PRIMARY KEY, qty integer, label text, price double precision, "
        "made timestamp)");
    // The server generates every row in one statement; the label matches the SQLite one, while
    // `made` steps by 7 seconds per row.
    st.executeDirect("INSERT INTO bench SELECT i, i % 97, 'customer name ' || lpad((i % 1000000)::text, 6, "
                     "'0'), i * 0.25, timestamp '2024-01-01' + i * interval '7 seconds' "
                     "FROM generate_series(1, " + std::to_string(rows) + ") AS i");
    if (analyze) st.executeDirect("ANALYZE bench");
}

void dropPgDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db) {
    odbc::Connection admin(envh);
    admin.open(pgConnect("postgres"));
    odbc::Statement st(admin);
    // `WITH (FORCE)` ends other sessions on the database, so open connections do not block the
    // drop.
    st.executeDirect("DROP DATABASE " + db + " WITH (FORCE)");
}

std::string mariaConnect(const std::string& db) {
    std::vector<std::pair<std::string, std::string>> attrs = {
        {"Driver", "MariaDB Unicode"}, {"SERVER", env("OVD_MARIADB_HOST")}, {"PORT", env("OVD_MARIADB_PORT")}};
    // An empty `db` leaves out `DATABASE`, giving the admin connection that `CREATE DATABASE` and
    // `DROP DATABASE` use.
    if (!db.empty()) attrs.emplace_back("DATABASE", db);
    attrs.emplace_back("UID", env("OVD_MARIADB_USER"));
    attrs.emplace_back("PWD", env("OVD_MARIADB_PASSWORD"));
    return odbc::buildConnectString(attrs);
}

void makeMariaDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db, long rows) {
    {
        odbc::Connection admin(envh);
        admin.open(mariaConnect(""));
        odbc::Statement st(admin);
        st.executeDirect("CREATE DATABASE " + db);
    }
    odbc::Connection conn(envh);
    conn.open(mariaConnect(db));
    odbc::Statement st(conn);
    st.executeDirect("CREATE TABLE bench(id integer PRIMARY KEY, qty integer, label varchar(40), price double, "
                     "made datetime)");
    // `seq_1_to_N` is MariaDB's sequence engine table of the integers 1 to N, read here as column
    // `seq`.
    st.executeDirect("INSERT INTO bench SELECT seq, seq % 97, concat('customer name ', lpad(seq % 1000000, 6, "
                     "'0')), seq * 0.25, timestamp '2024-01-01 00:00:00' + interval (seq * 7) second "
                     "FROM seq_1_to_" + std::to_string(rows));
    st.executeDirect("ANALYZE TABLE bench");
}

void dropMariaDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db) {
    odbc::Connection admin(envh);
    admin.open(mariaConnect(""));
    odbc::Statement st(admin);
    st.executeDirect("DROP DATABASE " + db);
}

}  // namespace ovd::bench
