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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.hpp"
#include "engine/database.hpp"
#include "odbc/odbc.hpp"

using namespace ovd;
using namespace ovd::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kLookups = 2000;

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
        printFigures(f);
        return 0;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--scan") return scanMain(argv[2]);
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = makeOdbcConfig("ovd-engine-bench");
    if (dir.empty()) return 1;
    int status = 0;
    try {
        std::printf("rows: %ld, best of %d rounds\n", rows, repeats);
        std::string file = makeSqliteFile(dir, rows);
        runAll("SQLite", odbc::buildConnectString({{"Driver", "SQLite3"}, {"Database", file}}), dir, rows, repeats);

        if (!env("OVD_PG_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            const std::string db = "ovd_engine_bench_" + std::to_string(getpid());
            makePgDatabase(envh, db, rows, true);
            runAll("PostgreSQL", pgConnect(db), dir, rows, repeats);
            dropPgDatabase(envh, db);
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
