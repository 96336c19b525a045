// Reads a 1,000,000-row table (two integers, a ~20-character text, a double, a
// timestamp) from SQLite through its ODBC driver and from PostgreSQL through
// psqlODBC, four ways, and prints rows per second and the growth of peak memory:
//   raw     our block cursor straight on the source (SELECT of all columns);
//   linked  SELECT * through the linked table z_bench of an output file;
//   view    SELECT * through the key view bench (all columns plus A1_UniqueKey);
//   lookup  point lookups by the source key through the linked table
//           (SELECT * FROM z_bench WHERE id = ?), timed per lookup.
// PostgreSQL runs when OVD_PG_HOST, OVD_PG_PORT, OVD_PG_USER and OVD_PG_PASSWORD
// name a server (scripts/pg-test-server start DIR prints them).
//
//   engine_bench [rows] [rounds]   (defaults 1000000 and 3; the best round is shown)
// Rates are given by wall clock and by the scanning process's CPU time; on a
// shared machine the second is the steadier comparison.
// Each scan runs in a child process of its own (engine_bench --scan WAY).
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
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

#include "engine/database.hpp"
#include "odbc/odbc.hpp"

using namespace ovd;
namespace fs = std::filesystem;

namespace {

constexpr int kLookups = 2000;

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
    double seconds = 0;     // wall clock
    double cpuSeconds = 0;  // this process's user + system time: steadier on a shared machine
    long peakGrowthKiB = 0;
    double checksum = 0;
};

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
    f.peakGrowthKiB = vmKiB("VmHWM:") - base;
    return f;
}

void raw(const std::string& connect, Figures& f) {
    auto envh = std::make_shared<odbc::Environment>();
    odbc::Connection conn(envh);
    conn.open(connect);
    std::string options = odbc::streamingOptionsFor(conn.driverName());
    if (!options.empty()) {
        conn.close();
        conn.open(connect + options);
    }
    f = measure([&](Figures& fig) {
        odbc::Statement st(conn);
        st.executeDirect("SELECT id, qty, label, price, made FROM bench");
        odbc::BlockCursor cur(st);
        while (cur.next()) {
            fig.checksum += static_cast<double>(cur.asInt64(0) + cur.asInt64(1)) + cur.asDouble(3) +
                            static_cast<double>(cur.asText(2).size() + cur.asText(4).size());
            ++fig.rows;
        }
    });
}

// Steps a statement to its end, touching every value as a client would.
void drain(sqlite3* db, sqlite3_stmt* st, Figures& fig) {
    int rc;
    int n = sqlite3_column_count(st);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: fig.checksum += static_cast<double>(sqlite3_column_int64(st, i)); break;
            case SQLITE_FLOAT: fig.checksum += sqlite3_column_double(st, i); break;
            case SQLITE_TEXT:
                // As client libraries read text: a C string, then its length.
                if (sqlite3_column_text(st, i)) fig.checksum += sqlite3_column_bytes(st, i);
                break;
            default: break;
            }
        }
        ++fig.rows;
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

void throughEngine(const std::string& file, const std::string& way, Figures& f) {
    auto db = engine::Database::open(file);
    sqlite3* h = db->handle();
    sqlite3_stmt* st = nullptr;
    if (way == "lookup") {
        sqlite3_prepare_v2(h, "SELECT * FROM z_bench WHERE id = ?", -1, &st, nullptr);
        const long rows = std::strtol(env("OVD_BENCH_ROWS").c_str(), nullptr, 10);
        // The connection is opened before timing, as it is for the scans' children.
        sqlite3_bind_int64(st, 1, 1);
        Figures warm;
        drain(h, st, warm);
        sqlite3_reset(st);
        f = measure([&](Figures& fig) {
            for (int i = 0; i < kLookups; ++i) {
                sqlite3_bind_int64(st, 1, 1 + (static_cast<long>(i) * 7919) % rows);
                drain(h, st, fig);
                sqlite3_reset(st);
            }
        });
    } else {
        // Connect (and load the driver) before timing, as the raw scan does.
        sqlite3_prepare_v2(h, "SELECT * FROM z_bench WHERE id = 1", -1, &st, nullptr);
        Figures warm;
        drain(h, st, warm);
        sqlite3_finalize(st);
        std::string sql = way == "linked" ? "SELECT * FROM z_bench" : "SELECT * FROM bench";
        sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        f = measure([&](Figures& fig) { drain(h, st, fig); });
    }
    sqlite3_finalize(st);
}

// The child side: one way, printed as "rows seconds peakKiB checksum".
int scanMain(const std::string& way) {
    try {
        Figures f;
        if (way == "raw")
            raw(env("OVD_BENCH_CONNECT"), f);
        else
            throughEngine(env("OVD_BENCH_FILE"), way, f);
        std::printf("%lld %.6f %.6f %ld %.0f\n", f.rows, f.seconds, f.cpuSeconds, f.peakGrowthKiB, f.checksum);
        return 0;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}

Figures scanInChild(const std::string& way) {
    std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --scan " + way;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("cannot start a scan");
    Figures f;
    char line[512] = {0};
    bool ok = std::fgets(line, sizeof line, p) &&
              std::sscanf(line, "%lld %lf %lf %ld %lf", &f.rows, &f.seconds, &f.cpuSeconds, &f.peakGrowthKiB, &f.checksum) == 5;
    int rc = pclose(p);
    if (!ok || rc != 0) throw std::runtime_error("scan " + way + " failed: " + line);
    return f;
}

void runAll(const char* source, const std::string& connect, const std::string& dir, long rows, int repeats) {
    // The output file: the linked table and its key view, as a link run makes them.
    std::string file = dir + "/" + source + ".mdb";
    engine::Database::create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    {
        auto db = engine::Database::open(file);
        std::string table = std::string(source) == "PostgreSQL" ? "public.bench" : "bench";
        db->appendTableDef(db->createTableDef("z_bench", 131072, table, "ODBC;" + connect));
        db->createQueryDef("bench", "SELECT [id], [qty], [label], [price], [made], "
                                    "trim(str([id]))+space(1) AS A1_UniqueKey FROM z_bench");
        db->close();
    }
    setenv("OVD_BENCH_CONNECT", connect.c_str(), 1);
    setenv("OVD_BENCH_FILE", file.c_str(), 1);
    setenv("OVD_BENCH_ROWS", std::to_string(rows).c_str(), 1);
    const std::pair<const char*, const char*> ways[] = {{"raw", "raw block cursor"},
                                                        {"linked", "SELECT * via linked table"},
                                                        {"view", "SELECT * via key view"},
                                                        {"lookup", "point lookup via linked table"}};
    // Each way's fastest round by wall clock and, separately, by CPU time; the
    // highest peak of all rounds.
    Figures best[std::size(ways)];
    double bestCpu[std::size(ways)] = {};
    for (int round = 0; round < repeats; ++round) {
        for (size_t w = 0; w < std::size(ways); ++w) {
            Figures f = scanInChild(ways[w].first);
            long peak = std::max(best[w].peakGrowthKiB, f.peakGrowthKiB);
            if (round == 0 || f.seconds < best[w].seconds) best[w] = f;
            best[w].peakGrowthKiB = peak;
            if (round == 0 || f.cpuSeconds < bestCpu[w]) bestCpu[w] = f.cpuSeconds;
        }
    }
    unsetenv("OVD_BENCH_CONNECT");
    const double rawRate = static_cast<double>(best[0].rows) / best[0].seconds;
    const double rawCpuRate = static_cast<double>(best[0].rows) / bestCpu[0];
    const double scanSeconds = best[1].seconds;
    for (size_t w = 0; w < std::size(ways); ++w) {
        const Figures& f = best[w];
        if (w == 3) {
            double perLookup = f.seconds / kLookups;
            std::printf("%-10s %-30s %6d lookups  %7.3f ms each  %6.0fx faster than the linked full scan"
                        "  peak +%5.1f MiB\n",
                        source, ways[w].second, kLookups, perLookup * 1000.0, scanSeconds / perLookup,
                        static_cast<double>(f.peakGrowthKiB) / 1024.0);
        } else {
            double rate = static_cast<double>(f.rows) / f.seconds;
            double cpuRate = static_cast<double>(f.rows) / bestCpu[w];
            std::printf("%-10s %-30s %8lld rows %6.2f s %8.0f rows/s %5.2fx raw | cpu %8.0f rows/s %5.2fx raw"
                        "  peak +%5.1f MiB\n",
                        source, ways[w].second, f.rows, f.seconds, rate, rate / rawRate, cpuRate,
                        cpuRate / rawCpuRate, static_cast<double>(f.peakGrowthKiB) / 1024.0);
        }
        std::fflush(stdout);
    }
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
    std::string tmpl = (fs::temp_directory_path() / "ovd-engine-bench.XXXXXX").string();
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
        std::printf("rows: %ld, best of %d rounds\n", rows, repeats);
        std::string file = makeSqliteFile(dir, rows);
        runAll("SQLite", odbc::buildConnectString({{"Driver", "SQLite3"}, {"Database", file}}), dir, rows, repeats);

        if (!env("OVD_PG_HOST").empty()) {
            auto pg = [&](const std::string& db) {
                return odbc::buildConnectString({{"Driver", "PostgreSQL Unicode"},
                                                 {"Servername", env("OVD_PG_HOST")},
                                                 {"Port", env("OVD_PG_PORT")},
                                                 {"Database", db},
                                                 {"UID", env("OVD_PG_USER")},
                                                 {"PWD", env("OVD_PG_PASSWORD")}});
            };
            auto envh = std::make_shared<odbc::Environment>();
            const std::string db = "ovd_engine_bench_" + std::to_string(getpid());
            {
                odbc::Connection admin(envh);
                admin.open(pg("postgres"));
                odbc::Statement st(admin);
                st.executeDirect("CREATE DATABASE " + db);
            }
            {
                odbc::Connection conn(envh);
                conn.open(pg(db));
                odbc::Statement st(conn);
                st.executeDirect(
                    "CREATE TABLE bench(id integer PRIMARY KEY, qty integer, label text, price double precision, "
                    "made timestamp)");
                st.executeDirect("INSERT INTO bench SELECT i, i % 97, 'customer name ' || lpad((i % 1000000)::text, 6, "
                                 "'0'), i * 0.25, timestamp '2024-01-01' + i * interval '7 seconds' "
                                 "FROM generate_series(1, " + std::to_string(rows) + ") AS i");
                st.executeDirect("ANALYZE bench");
            }
            runAll("PostgreSQL", pg(db), dir, rows, repeats);
            odbc::Connection admin(envh);
            admin.open(pg("postgres"));
            odbc::Statement st(admin);
            st.executeDirect("DROP DATABASE " + db + " WITH (FORCE)");
        } else {
            std::printf("PostgreSQL: skipped (no OVD_PG_HOST)\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
