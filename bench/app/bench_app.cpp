// Log On and the link run against an SQLite ODBC source of many tables, each
// beside the raw ODBC catalogue calls it needs, timed in the same run.
//
//   bench_app [logon|link|link-pg|all] [small large]
//   (defaults: all; Log On 15000 and 30000 tables, link run 500 and 1000)
//   bench_app link-scaling [n...]   (default 1000 2000 10000: the link run at
//   each size side by side, its share of the raw catalogue calls and the
//   growth of both from the first size; on SQLite and on each test server
//   the environment names)
//
// Prints for each size: the raw driver time (connect and the catalogue calls
// the operation needs), the whole operation, the rest (operation - raw: our
// code and, for the link run, the output engine) and the growth from the
// small size. Each figure is the best of its repeats.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/error_log.hpp"
#include "app/frm_link.hpp"
#include "app/globals.hpp"
#include "app/headless_platform.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "support/odbc_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double cpuNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The best wall clock of the repeats; `cpu` gets the best CPU time of this
// process (the SQLite driver works in-process, so that is all of the work; on
// a shared machine it is the steadier figure).
double seconds(const std::function<void()>& f, int repeats, double* cpu = nullptr) {
    double best = 1e30, bestCpu = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const double c0 = cpuNow();
        auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        bestCpu = std::min(bestCpu, cpuNow() - c0);
    }
    if (cpu) *cpu = bestCpu;
    return best;
}

std::string tableName(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "tbl_%05d", i);
    return buf;
}

enum class Source { SQLite, PostgreSQL, MariaDB };

const char* nameOf(Source s) {
    return s == Source::SQLite ? "SQLite" : s == Source::PostgreSQL ? "PostgreSQL" : "MariaDB";
}

// A source of n tables (three columns, integer key, two rows each): an
// SQLite file, or a database of the PostgreSQL or MariaDB test server.
void buildSource(const std::string& dsn, int n, Source source = Source::SQLite) {
    auto& cfg = ovd::testsupport::OdbcConfig::get();
    std::string sql = source == Source::SQLite ? "BEGIN;" : "";
    for (int i = 0; i < n; ++i) {
        const std::string t = tableName(i);
        // One statement a line: the MariaDB fixture sends them one by one.
        sql += "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name VARCHAR(20), amount REAL);\n";
        sql += "INSERT INTO " + t + " VALUES (1, 'a', 1.5), (2, 'b', 2.5);\n";
    }
    const std::string db = "ovd_bench_" + std::to_string(n);
    if (source == Source::PostgreSQL) return cfg.addPostgresDsn(dsn, db, sql);
    if (source == Source::MariaDB) return cfg.addMariaDsn(dsn, db, sql);
    cfg.addSqliteDsn(dsn, sql + "COMMIT;");
}

void check(SQLRETURN rc, const char* what) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw std::runtime_error(what);
}

struct RawOdbc {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    explicit RawOdbc(const std::string& dsn, const std::string& credentials = "") {
        check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "env");
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "dbc");
        std::string cs = "DSN=" + dsn + ";" + credentials;
        SQLCHAR out[1024];
        SQLSMALLINT outLen = 0;
        check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out, sizeof out, &outLen,
                               SQL_DRIVER_NOPROMPT),
              "connect");
    }
    ~RawOdbc() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Reads every row of a catalogue result, one column as text.
    size_t drain(SQLHSTMT st, SQLUSMALLINT col) {
        SQLCHAR name[512];
        SQLLEN len = 0;
        SQLBindCol(st, col, SQL_C_CHAR, name, sizeof name, &len);
        size_t rows = 0;
        while (SQL_SUCCEEDED(SQLFetch(st))) ++rows;
        SQLFreeStmt(st, SQL_CLOSE);
        SQLFreeStmt(st, SQL_UNBIND);
        return rows;
    }
    size_t listTables() {
        SQLHSTMT st;
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "stmt");
        check(SQLTables(st, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS,
                        (SQLCHAR*)"TABLE,VIEW", SQL_NTS),
              "SQLTables");
        size_t n = drain(st, 3);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return n;
    }
    // What linking one table asks of the catalogue: its columns and its key.
    void describe(const std::string& table) {
        SQLHSTMT st;
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "stmt");
        check(SQLColumns(st, nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(), SQL_NTS, nullptr, 0),
              "SQLColumns");
        drain(st, 4);
        check(SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, (SQLCHAR*)table.c_str(), SQL_NTS), "SQLPrimaryKeys");
        drain(st, 4);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
};

struct Figure {
    int n;
    double raw, whole;
    double rawCpu = 0, wholeCpu = 0;
};

void print(const char* what, const Figure& small, const Figure& large) {
    for (const Figure& f : {small, large}) {
        std::printf("%-8s n=%6d  driver (raw) %8.3f s  operation %8.3f s  rest %8.3f s (%.2fx raw)"
                    "  | cpu: raw %7.3f s  operation %7.3f s  %.2fx raw\n",
                    what, f.n, f.raw, f.whole, f.whole - f.raw, (f.whole - f.raw) / f.raw, f.rawCpu, f.wholeCpu,
                    f.rawCpu > 0 ? f.wholeCpu / f.rawCpu : 0.0);
    }
    if (small.wholeCpu > 0)
        std::printf("%-8s growth for %.1fx tables by cpu: operation %.2fx\n", what, double(large.n) / small.n,
                    large.wholeCpu / small.wholeCpu);
    std::printf("%-8s growth for %.1fx tables: operation %.2fx, rest %.2fx\n", what,
                double(large.n) / small.n, large.whole / small.whole,
                (large.whole - large.raw) / std::max(1e-9, small.whole - small.raw));
}

// The link run at several sizes: each beside the raw catalogue calls it
// needs, and how both grow from the first size (by wall clock and by CPU).
void printScaling(const std::vector<Figure>& figures) {
    std::printf("%8s | %10s %10s %7s | %9s %9s %7s | %13s %13s\n", "tables", "raw s", "link s", "ratio",
                "raw cpu", "link cpu", "ratio", "growth raw", "growth link");
    const Figure& first = figures.front();
    for (const Figure& f : figures) {
        std::printf("%8d | %10.3f %10.3f %6.2fx | %9.3f %9.3f %6.2fx | %6.2fx/%5.2fx %6.2fx/%5.2fx\n", f.n, f.raw,
                    f.whole, f.whole / f.raw, f.rawCpu, f.wholeCpu, f.wholeCpu / std::max(1e-9, f.rawCpu),
                    f.raw / first.raw, f.rawCpu / std::max(1e-9, first.rawCpu), f.whole / first.whole,
                    f.wholeCpu / std::max(1e-9, first.wholeCpu));
    }
    std::printf("(growth: wall / cpu, from %d tables; tables grow %s)\n", first.n,
                figures.size() > 1 ? "as listed" : "not at all");
}

Figure benchLogOn(int n) {
    const std::string dsn = "OvdBenchLogOn" + std::to_string(n);
    buildSource(dsn, n);
    ovd::definition::LinkDefinition def;
    def.dsn = dsn;
    for (int i = 0; i < n; ++i) def.tables.push_back(tableName(i));
    const std::string path = ovd::testsupport::OdbcConfig::get().dir() + "/" + dsn + ".ovd";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const std::string text = ovd::definition::fnComposeDefinition(def) + "\r\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    Figure fig{n, 0, 0};
    // Log On asks the driver for a connection and the table list.
    fig.raw = seconds([&] {
        RawOdbc raw(dsn);
        if (raw.listTables() != size_t(n)) throw std::runtime_error("table count");
    }, 5);

    std::ostringstream sink;
    ovd::app::HeadlessPlatform platform(sink, [](const std::string&) {});
    ovd::app::FrmLink form(platform);
    ovd::app::strDefinitionFile = path;
    form.ovdload();  // loads, logs on once (warms the driver)
    fig.whole = seconds([&] {
        form.btnLogOn_Click();  // connect, list, tick all n
    }, 5);
    size_t ticked = 0;
    form.model().PVTreeViewX1.walk([&](const auto& node) { ticked += node.checkBoxState == 1; });
    if (ticked != size_t(n)) throw std::runtime_error("ticked " + std::to_string(ticked));
    return fig;
}

Figure benchLink(int n, Source source = Source::SQLite) {
    const std::string dsn = std::string("OvdBenchLink") + nameOf(source) + std::to_string(n);
    buildSource(dsn, n, source);
    auto& cfg = ovd::testsupport::OdbcConfig::get();
    std::string user, password;
    if (source == Source::PostgreSQL) user = cfg.pgUser(), password = cfg.pgPassword();
    if (source == Source::MariaDB) user = cfg.mariaUser(), password = cfg.mariaPassword();
    const std::string credentials = user.empty() ? "" : "UID=" + user + ";PWD={" + password + "};";
    Figure fig{n, 0, 0};
    // The run asks the driver for a connection, then each table's columns and key.
    fig.raw = seconds([&] {
        RawOdbc raw(dsn, credentials);
        raw.listTables();
        for (int i = 0; i < n; ++i) raw.describe(tableName(i));
    }, 2, &fig.rawCpu);

    std::ostringstream sink;
    ovd::app::HeadlessPlatform platform(sink, [](const std::string&) {});
    ovd::app::FrmLink form(platform);
    form.model().cmbODBC = dsn;
    form.model().txtUsername = user;
    form.model().txtPassword = password;
    form.btnLogOn_Click();
    form.btnSelectAll_Click();
    const std::string out = ovd::testsupport::OdbcConfig::get().dir() + "/" + dsn + ".mdb";
    form.model().setTxtOutput(out);
    fig.whole = seconds([&] {
        form.btnExtract_Click();
        if (!form.lastRun().outputReplaced || !form.lastRun().linkErrors.empty())
            throw std::runtime_error("link run failed: " + form.lastRun().replaceError);
    }, 2, &fig.wholeCpu);
    return fig;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // The key traces of the link run go to a log in the bench's own folder.
        ovd::app::strErrorLogFile = ovd::testsupport::OdbcConfig::get().dir() + "/OVD_Error.txt";
        if (auto refused = ovd::definition::BuildScrambleKey()) {
            std::fprintf(stderr, "%s\n", refused->c_str());
            return 2;
        }
        const std::string which = argc > 1 ? argv[1] : "all";
        int logOnSmall = 15000, logOnLarge = 30000, linkSmall = 500, linkLarge = 1000;
        if (argc == 4) {
            logOnSmall = linkSmall = std::atoi(argv[2]);
            logOnLarge = linkLarge = std::atoi(argv[3]);
        }
        if (which == "all" || which == "logon") {
            const Figure small = benchLogOn(logOnSmall);
            print("log on", small, benchLogOn(logOnLarge));
        }
        if (which == "all" || which == "link") {
            const Figure small = benchLink(linkSmall);
            print("link", small, benchLink(linkLarge));
        }
        // Each source the run can reach: SQLite always, the servers when
        // OVD_PG_* and OVD_MARIADB_* name them (scripts/*-test-server); their
        // CPU figures leave out the server's own work.
        std::vector<Source> sources = {Source::SQLite};
        if (ovd::testsupport::OdbcConfig::get().postgresAvailable()) sources.push_back(Source::PostgreSQL);
        if (ovd::testsupport::OdbcConfig::get().mariadbAvailable()) sources.push_back(Source::MariaDB);
        if (which == "link-scaling") {
            std::vector<int> sizes;
            for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
            if (sizes.empty()) sizes = {1000, 2000, 10000};
            for (Source source : sources) {
                std::printf("%s\n", nameOf(source));
                std::vector<Figure> figures;
                for (int n : sizes) figures.push_back(benchLink(n, source));
                printScaling(figures);
            }
            return 0;
        }
        if (which == "link-pg") {
            if (!ovd::testsupport::OdbcConfig::get().postgresAvailable()) throw std::runtime_error("no OVD_PG_HOST");
            const Figure small = benchLink(linkSmall, Source::PostgreSQL);
            print("link-pg", small, benchLink(linkLarge, Source::PostgreSQL));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_app: %s\n", e.what());
        return 1;
    }
}
