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
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_support.hpp"
#include "odbc/odbc.hpp"

using namespace ovd::odbc;
using namespace ovd::bench;
namespace fs = std::filesystem;

namespace {

void check(SQLRETURN rc, SQLHSTMT h, const char* what) {
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) throw OdbcError(what, readDiagnostics(SQL_HANDLE_STMT, h));
}

const char* kQuery = "SELECT id, qty, label, price, made FROM bench";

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
    struct Unset {
        ~Unset() { unsetenv("OVD_BENCH_CONNECT"); }
    } unset;
    return ovd::bench::scanInChild(way);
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
        printFigures(f);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--scan") return scanMain(argv[2]);
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = makeOdbcConfig("ovd-bench");
    if (dir.empty()) return 1;
    int status = 0;
    try {
        auto envh = std::make_shared<Environment>();
        std::printf("rows: %ld, best of %d rounds\n", rows, repeats);
        std::string file = makeSqliteFile(dir, rows);
        runAll("SQLite", buildConnectString({{"Driver", "SQLite3"}, {"Database", file}}), repeats);

        if (!env("OVD_PG_HOST").empty()) {
            const std::string db = "ovd_bench_" + std::to_string(getpid());
            makePgDatabase(envh, db, rows, false);
            runAll("PostgreSQL", pgConnect(db), repeats);
            dropPgDatabase(envh, db);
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
