// Reads a 1,000,000-row table (two integers, a ~20-character text, a double, a
// timestamp) through the SQLite ODBC driver and psqlODBC, two ways:
//   (a) SQLFetch, then SQLGetData for every cell;
//   (b) the block cursor;
// and prints rows per second (wall clock), the scanning process's CPU time and
// the growth of its peak memory (VmHWM) during each scan.
// PostgreSQL runs when OVD_PG_HOST, OVD_PG_PORT, OVD_PG_USER and OVD_PG_PASSWORD
// name a server (scripts/pg-test-server start DIR prints them).
//
//   odbc_bench [rows] [rounds]     (defaults 1000000 and 3; the best round is shown)
// Each scan runs in a child process of its own (odbc_bench --scan WAY).
#include <sqlite3.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "odbc/odbc.hpp"

using namespace ovd::odbc;
namespace fs = std::filesystem;

namespace {

long vmKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Figures {
    long long rows = 0;
    double seconds = 0;
    double cpuSeconds = 0;  // this process only (the PostgreSQL server's work is not in it)
    long peakGrowthKiB = 0;
    double checksum = 0;
};

double cpuNow() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

Figures measure(const std::function<void(Figures&)>& scan) {
    Figures f;
    long base = vmKiB("VmRSS:");
    const double cpu0 = cpuNow();
    auto t0 = std::chrono::steady_clock::now();
    scan(f);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.cpuSeconds = cpuNow() - cpu0;
    f.peakGrowthKiB = vmKiB("VmHWM:") - base;
    return f;
}

void check(SQLRETURN rc, SQLHSTMT h, const char* what) {
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) throw OdbcError(what, readDiagnostics(SQL_HANDLE_STMT, h));
}

const char* kQuery = "SELECT id, qty, label, price, made FROM bench ORDER BY id";

// (a) one SQLGetData per cell.
void perCell(Connection& conn, Figures& f) {
    Statement st(conn);
    st.executeDirect(kQuery);
    SQLHSTMT h = st.handle();
    char text[256];
    for (;;) {
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) break;
        check(rc, h, "fetch");
        SQLLEN ind;
        int64_t id = 0, qty = 0;
        double price = 0;
        check(SQLGetData(h, 1, SQL_C_SBIGINT, &id, 0, &ind), h, "id");
        check(SQLGetData(h, 2, SQL_C_SBIGINT, &qty, 0, &ind), h, "qty");
        size_t labelLen = 0;
        for (;;) {
            rc = SQLGetData(h, 3, SQL_C_CHAR, text, sizeof text, &ind);
            if (rc == SQL_NO_DATA) break;
            check(rc, h, "label");
            if (ind == SQL_NULL_DATA) break;
            if (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof text)) {
                labelLen += sizeof text - 1;
                continue;
            }
            labelLen += static_cast<size_t>(ind);
            break;
        }
        check(SQLGetData(h, 4, SQL_C_DOUBLE, &price, 0, &ind), h, "price");
        check(SQLGetData(h, 5, SQL_C_CHAR, text, sizeof text, &ind), h, "made");
        size_t madeLen = ind > 0 ? static_cast<size_t>(ind) : 0;
        f.checksum += static_cast<double>(id + qty) + price + static_cast<double>(labelLen + madeLen);
        ++f.rows;
    }
}

// (b) the block cursor.
void block(Connection& conn, Figures& f) {
    Statement st(conn);
    st.executeDirect(kQuery);
    BlockCursor cur(st);
    while (cur.next()) {
        f.checksum += static_cast<double>(cur.asInt64(0) + cur.asInt64(1)) + cur.asDouble(3) +
                      static_cast<double>(cur.asText(2).size() + cur.asText(4).size());
        ++f.rows;
    }
}

void report(const char* source, const char* way, const Figures& f) {
    std::printf("%-10s %-36s %8lld rows %6.2f s %8.0f rows/s  cpu %5.2f s  peak +%6.1f MiB  (checksum %.0f)\n",
                source, way, f.rows, f.seconds, static_cast<double>(f.rows) / f.seconds, f.cpuSeconds,
                static_cast<double>(f.peakGrowthKiB) / 1024.0, f.checksum);
    std::fflush(stdout);
}

// One scan in a process of its own, so its peak memory is its own: the
// connect string travels in OVD_BENCH_CONNECT (it holds a password).
Figures scanInChild(const std::string& connect, const std::string& way) {
    setenv("OVD_BENCH_CONNECT", connect.c_str(), 1);
    std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --scan " + way;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot start a scan");
    Figures f;
    char line[512] = {0};
    bool ok = std::fgets(line, sizeof line, p) &&
              std::sscanf(line, "%lld %lf %lf %ld %lf", &f.rows, &f.seconds, &f.cpuSeconds, &f.peakGrowthKiB,
                          &f.checksum) == 5;
    int rc = pclose(p);
    unsetenv("OVD_BENCH_CONNECT");
    if (!ok || rc != 0) throw std::runtime_error("scan " + way + " failed: " + line);
    return f;
}

// The child side: connects, scans one way, prints "rows seconds peakKiB checksum".
int scanMain(const std::string& way) {
    try {
        auto envh = std::make_shared<Environment>();
        const std::string connect = env("OVD_BENCH_CONNECT");
        std::string options;
        if (way != "buffered") {
            Connection probe(envh);
            probe.open(connect);
            options = streamingOptionsFor(probe.driverName());
        }
        Connection conn(envh);
        conn.open(connect + options);
        Figures f = measure([&](Figures& fig) {
            if (way == "percell")
                perCell(conn, fig);
            else
                block(conn, fig);
        });
        std::printf("%lld %.6f %.6f %ld %.0f\n", f.rows, f.seconds, f.cpuSeconds, f.peakGrowthKiB, f.checksum);
        return 0;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}

// Runs the ways in turn, `repeats` rounds, and keeps each way's fastest round
// (the machine is shared, so single timings are noisy) and its highest peak.
void runAll(const char* source, const std::string& connect, int repeats) {
    const std::pair<const char*, const char*> ways[] = {{"percell", "(a) SQLFetch + SQLGetData per cell"},
                                                        {"block", "(b) block cursor"},
                                                        {"buffered", "(b) block cursor, driver buffering"}};
    Figures best[std::size(ways)];
    for (int round = 0; round < repeats; ++round) {
        for (size_t w = 0; w < std::size(ways); ++w) {
            Figures f = scanInChild(connect, ways[w].first);
            if (round == 0 || f.seconds < best[w].seconds) {
                long peak = std::max(best[w].peakGrowthKiB, f.peakGrowthKiB);
                best[w] = f;
                best[w].peakGrowthKiB = peak;
            } else {
                best[w].peakGrowthKiB = std::max(best[w].peakGrowthKiB, f.peakGrowthKiB);
            }
        }
    }
    for (size_t w = 0; w < std::size(ways); ++w) report(source, ways[w].second, best[w]);
}

std::string makeSqliteFile(const std::string& dir, long rows) {
    std::string path = dir + "/bench.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE bench(id INTEGER PRIMARY KEY, qty INTEGER, label TEXT, price DOUBLE, made TIMESTAMP);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)", -1, &ins, nullptr);
    char label[32], made[32];
    for (long i = 1; i <= rows; ++i) {
        std::snprintf(label, sizeof label, "customer name %06ld", i % 1000000);
        std::snprintf(made, sizeof made, "2024-%02ld-%02ld %02ld:%02ld:%02ld", 1 + i % 12, 1 + i % 28, i % 24,
                      i % 60, (i * 7) % 60);
        sqlite3_bind_int64(ins, 1, i);
        sqlite3_bind_int64(ins, 2, i % 97);
        sqlite3_bind_text(ins, 3, label, -1, SQLITE_STATIC);
        sqlite3_bind_double(ins, 4, static_cast<double>(i) * 0.25);
        sqlite3_bind_text(ins, 5, made, -1, SQLITE_STATIC);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--scan") return scanMain(argv[2]);
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string tmpl = (fs::temp_directory_path() / "ovd-bench.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const std::string dir = tmpl;
    {
        std::ofstream inst(dir + "/odbcinst.ini");
        inst << "[SQLite3]\nDriver=" << OVD_SQLITE_ODBC_DRIVER << "\n\n[PostgreSQL Unicode]\nDriver="
             << OVD_PSQL_ODBC_DRIVER << "\n";
        std::ofstream(dir + "/odbc.ini").flush();
        std::ofstream(dir + "/user-odbc.ini").flush();
    }
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINI", (dir + "/user-odbc.ini").c_str(), 1);
    int status = 0;
    try {
        auto envh = std::make_shared<Environment>();
        std::printf("rows: %ld, best of %d rounds\n", rows, repeats);
        std::string file = makeSqliteFile(dir, rows);
        runAll("SQLite", buildConnectString({{"Driver", "SQLite3"}, {"Database", file}}), repeats);

        if (!env("OVD_PG_HOST").empty()) {
            auto pg = [&](const std::string& db) {
                return buildConnectString({{"Driver", "PostgreSQL Unicode"},
                                           {"Servername", env("OVD_PG_HOST")},
                                           {"Port", env("OVD_PG_PORT")},
                                           {"Database", db},
                                           {"UID", env("OVD_PG_USER")},
                                           {"PWD", env("OVD_PG_PASSWORD")}});
            };
            const std::string db = "ovd_bench_" + std::to_string(getpid());
            {
                Connection admin(envh);
                admin.open(pg("postgres"));
                Statement st(admin);
                st.executeDirect("CREATE DATABASE " + db);
            }
            {
                Connection conn(envh);
                conn.open(pg(db));
                Statement st(conn);
                st.executeDirect(
                    "CREATE TABLE bench(id integer PRIMARY KEY, qty integer, label text, price double precision, "
                    "made timestamp)");
                st.executeDirect("INSERT INTO bench SELECT i, i % 97, 'customer name ' || lpad((i % 1000000)::text, 6, "
                                 "'0'), i * 0.25, timestamp '2024-01-01' + i * interval '7 seconds' "
                                 "FROM generate_series(1, " + std::to_string(rows) + ") AS i");
            }
            runAll("PostgreSQL", pg(db), repeats);
            Connection admin(envh);
            admin.open(pg("postgres"));
            Statement st(admin);
            st.executeDirect("DROP DATABASE " + db + " WITH (FORCE)");
        } else {
            std::printf("PostgreSQL: skipped (no OVD_PG_HOST)\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "odbc_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
