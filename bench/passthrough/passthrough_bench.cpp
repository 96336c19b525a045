// A report three ways, on SQLite (through its ODBC driver), PostgreSQL
// (psqlODBC) and MariaDB (Connector/ODBC) in the same run: the bench table of
// N order lines joined to a small table of 97 customers, filtered and grouped
// into 8 regions.
//   source       the independent baseline, the source's own answer over a
//                plain ODBC connection: the statement prepared once with
//                SQLPrepare, then SQLExecute and every row read with
//                SQLGetData (nothing of this program);
//   passthrough  SELECT * FROM a pass-through query of the same statement
//                (CREATE VIRTUAL TABLE temp.report USING ovd_passthrough(...),
//                made before the clock starts, as the baseline's prepare is);
//   linked       the same report in SQLite's SQL over the linked tables
//                z_bench and z_regions (their connection opened before the
//                clock starts): SQLite joins and groups the rows it reads;
//   stream       no report: a pass-through query of every line of the bench
//                table (SELECT * FROM bench), for its rate and its peak
//                memory, which stays flat however many rows come.
// Every way's checksum (orders + quantity + highest line of each region) must
// agree. The ratio to the source is the way's time over the source's, best
// round against best round; the pass-through query aims at 1.2x or less.
// PostgreSQL runs when OVD_PG_HOST, OVD_PG_PORT, OVD_PG_USER and
// OVD_PG_PASSWORD name a server (scripts/pg-test-server start DIR prints
// them), MariaDB when the OVD_MARIADB_* variables do.
//
//   passthrough_bench [rows] [rounds]   (defaults 100000 and 3)
// Each way runs in a child process of its own (passthrough_bench --scan WAY).
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/database.hpp"
#include "odbc/odbc.hpp"

using namespace ovd;
using namespace ovd::bench;
namespace fs = std::filesystem;

namespace {

// The report in SQL all three sources read alike; the linked way names the
// linked tables instead.
const char* kReport =
    "SELECT r.name, count(*) AS orders, sum(b.qty) AS qty, max(b.id) AS last_line FROM bench b "
    "JOIN regions r ON r.id = b.qty WHERE b.qty > 10 GROUP BY r.name";
const char* kLinkedReport =
    "SELECT r.name, count(*) AS orders, sum(b.qty) AS qty, max(b.id) AS last_line FROM z_bench b "
    "JOIN z_regions r ON r.id = b.qty WHERE b.qty > 10 GROUP BY r.name";

const char* kWays[] = {"source", "passthrough", "linked", "stream"};

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
    throw std::runtime_error(std::string(what) + ": " + reinterpret_cast<char*>(text));
}

// The baseline: nothing of ours but the connect string.
void source(const std::string& connect, Figures& f) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::vector<SQLCHAR> cs(connect.begin(), connect.end());
    cs.push_back(0);
    check(SQLDriverConnect(dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT), SQL_HANDLE_DBC,
          dbc, "connect");
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    std::string sql = kReport;
    check(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_HANDLE_STMT, st, "prepare");
    f = measure([&](Figures& fig) {
        check(SQLExecute(st), SQL_HANDLE_STMT, st, "execute");
        SQLRETURN rc;
        while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
            check(rc, SQL_HANDLE_STMT, st, "fetch");
            for (SQLUSMALLINT c = 2; c <= 4; ++c) {
                char buf[64];
                SQLLEN ind = 0;
                check(SQLGetData(st, c, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_HANDLE_STMT, st, "read");
                if (ind != SQL_NULL_DATA) fig.checksum += std::strtod(buf, nullptr);
            }
            ++fig.rows;
        }
        SQLFreeStmt(st, SQL_CLOSE);
    });
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "failed";
        sqlite3_free(err);
        throw std::runtime_error(msg);
    }
}

// The passthrough and linked ways, through an output file.
void throughOutput(const std::string& way, Figures& f) {
    auto db = engine::Database::open(env("OVD_BENCH_FILE"));
    sqlite3* h = db->handle();
    std::string report = kLinkedReport;
    if (way == "passthrough" || way == "stream") {
        char* text = sqlite3_mprintf("CREATE VIRTUAL TABLE temp.report USING ovd_passthrough(%Q, %Q)",
                                     env("OVD_BENCH_DSN").c_str(),
                                     way == "stream" ? "SELECT id, qty, label, price, made FROM bench" : kReport);
        exec(h, text);
        sqlite3_free(text);
        report = "SELECT * FROM temp.report";
    } else {
        exec(h, "SELECT count(*) FROM z_regions");
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, report.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(h));
    f = measure([&](Figures& fig) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 1; c <= 3; ++c) fig.checksum += sqlite3_column_double(st, c);
            if (sqlite3_column_count(st) > 4) fig.checksum += sqlite3_column_bytes(st, 4);
            ++fig.rows;
        }
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
    });
    sqlite3_finalize(st);
}

int scanMain(const std::string& way) {
    try {
        Figures f;
        if (way == "source") source(env("OVD_BENCH_CONNECT"), f);
        else throughOutput(way, f);
        printFigures(f);
        return 0;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}

// The small table: 97 customers, one per quantity the bench table holds, in 8 regions.
void makeRegions(const std::string& connect, const char* product) {
    auto envh = std::make_shared<odbc::Environment>();
    odbc::Connection conn(envh);
    conn.open(connect);
    odbc::Statement st(conn);
    st.executeDirect("CREATE TABLE regions(id integer PRIMARY KEY, name varchar(20))");
    const std::string p = product;
    if (p == "PostgreSQL")
        st.executeDirect("INSERT INTO regions SELECT i, 'region ' || (i % 8) FROM generate_series(0, 96) AS i");
    else if (p == "MariaDB")
        st.executeDirect("INSERT INTO regions SELECT seq, concat('region ', seq % 8) FROM seq_0_to_96");
    else
        st.executeDirect(
            "WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 96) "
            "INSERT INTO regions SELECT i, 'region ' || (i % 8) FROM s");
    if (p == "PostgreSQL") st.executeDirect("ANALYZE regions");
}

std::string makeOutput(const char* product, const std::string& link, const std::string& dir) {
    const std::string file = dir + "/" + product + ".mdb";
    engine::Database::create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    auto db = engine::Database::open(file);
    const std::string schema = std::string(product) == "PostgreSQL" ? "public." : "";
    db->appendTableDef(db->createTableDef("z_bench", 131072, schema + "bench", "ODBC;" + link));
    db->appendTableDef(db->createTableDef("z_regions", 131072, schema + "regions", "ODBC;" + link));
    db->close();
    return file;
}

struct Result {
    std::string product;
    Figures best[4];
    bool ran = false;
};
std::vector<Result> results;

void runAll(const char* product, const std::string& connect, const std::string& dir, int rounds) {
    makeRegions(connect, product);
    const std::string dsn = std::string("passthrough_") + product;
    const std::string file = makeOutput(product, registerDataSource(dsn, connect), dir);
    setenv("OVD_BENCH_CONNECT", connect.c_str(), 1);
    setenv("OVD_BENCH_FILE", file.c_str(), 1);
    setenv("OVD_BENCH_DSN", dsn.c_str(), 1);
    Result r;
    r.product = product;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t w = 0; w < std::size(kWays); ++w) {
            const Figures f = scanInChild(kWays[w]);
            if (round == 0 || f.seconds < r.best[w].seconds) r.best[w] = f;
        }
    }
    r.ran = true;
    for (std::size_t w = 0; w < 3; ++w) {
        const Figures& f = r.best[w];
        std::printf("%-10s %-12s %3lld rows %9.3f s %8.2fx the source  checksum %.0f%s\n", product, kWays[w], f.rows,
                    f.seconds, f.seconds / r.best[0].seconds, f.checksum,
                    f.checksum == r.best[0].checksum && f.rows == r.best[0].rows ? "" : "  DIFFERS FROM THE SOURCE");
    }
    const Figures& s = r.best[3];
    std::printf("%-10s %-12s %lld rows %7.3f s %9.0f rows/s  peak +%.1f MiB\n", product, kWays[3], s.rows, s.seconds,
                static_cast<double>(s.rows) / s.seconds, static_cast<double>(s.peakGrowthKiB) / 1024.0);
    std::fflush(stdout);
    results.push_back(r);
}

void printSummary() {
    std::printf("\nsummary (best round; time as a multiple of the source's own)\n%-28s", "");
    for (const auto& r : results) std::printf(" | %-20s", r.product.c_str());
    std::printf("\n");
    const char* labels[] = {"source (plain ODBC), seconds", "pass-through query", "linked tables"};
    for (std::size_t w = 0; w < std::size(labels); ++w) {
        std::printf("%-28s", labels[w]);
        for (const auto& r : results) {
            if (w == 0) std::printf(" | %12.3f s       ", r.best[0].seconds);
            else std::printf(" | %12.2fx        ", r.best[w].seconds / r.best[0].seconds);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--scan") return scanMain(argv[2]);
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = makeOdbcConfig("ovd-passthrough-bench");
    if (dir.empty()) return 1;
    int status = 0;
    try {
        std::printf("rows: %ld, best of %d rounds\nreport: %s\n", rows, rounds, kReport);
        const std::string file = makeSqliteFile(dir, rows);
        runAll("SQLite", odbc::buildConnectString({{"Driver", "SQLite3"}, {"Database", file}}), dir, rounds);
        if (!env("OVD_PG_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            const std::string db = "ovd_passthrough_bench_" + std::to_string(getpid());
            makePgDatabase(envh, db, rows, true);
            runAll("PostgreSQL", pgConnect(db), dir, rounds);
            dropPgDatabase(envh, db);
        } else {
            std::printf("PostgreSQL: skipped (no OVD_PG_HOST)\n");
        }
        if (!env("OVD_MARIADB_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            const std::string db = "ovd_passthrough_bench_" + std::to_string(getpid());
            makeMariaDatabase(envh, db, rows);
            runAll("MariaDB", mariaConnect(db), dir, rounds);
            dropMariaDatabase(envh, db);
        } else {
            std::printf("MariaDB: skipped (no OVD_MARIADB_HOST)\n");
        }
        printSummary();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "passthrough_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
