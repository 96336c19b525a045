// A report over three linked tables of one source: order rows joined to
// their customers and their products, filtered, grouped and summed. The same
// query runs three ways in one run, on each source:
//   linked   through the linked tables z_orders, z_cust, z_prod of an output;
//   source   sent whole to the source by a plain ODBC client (SQLExecDirect),
//            the source doing the joins: the goal to measure against;
//   copy     over plain SQLite tables holding the same rows (keyed alike).
// All three must give the same rows; the bench stops when they do not.
//
//   report_bench [orders] [rounds]   (defaults 100000 and 3; the best round is shown)
// 1,000 customers and 100 products; the report reads the first half of the orders.
// PostgreSQL and MariaDB run when OVD_PG_* and OVD_MARIADB_* name the test
// servers (scripts/pg-test-server, scripts/mariadb-test-server).
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/database.hpp"
#include "odbc/odbc.hpp"

using namespace ovd;
using namespace ovd::bench;

namespace {

constexpr long kCustomers = 1000;
constexpr long kProducts = 100;

std::string report(const std::string& orders, const std::string& cust, const std::string& prod, long upTo) {
    return "SELECT c.region, p.category, sum(o.qty), count(*) FROM " + orders + " o JOIN " + cust +
           " c ON c.id = o.cust JOIN " + prod + " p ON p.id = o.prod WHERE o.id <= " + std::to_string(upTo) +
           " GROUP BY c.region, p.category ORDER BY 1, 2";
}

// The three tables' rows, as one statement each for the source's dialect.
struct Dialect {
    std::string orders, customers, products;
};

Dialect sqliteRows(long n) {
    const std::string seq = "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < ";
    return {seq + std::to_string(n) + ") INSERT INTO orders SELECT i, 1 + (i * 7) % " + std::to_string(kCustomers) +
                ", 1 + (i * 13) % " + std::to_string(kProducts) + ", i % 17 FROM s",
            seq + std::to_string(kCustomers) + ") INSERT INTO cust SELECT i, 'region ' || (i % 12) FROM s",
            seq + std::to_string(kProducts) + ") INSERT INTO prod SELECT i, 'category ' || (i % 7) FROM s"};
}

Dialect postgresRows(long n) {
    const auto series = [](long to) { return " FROM generate_series(1, " + std::to_string(to) + ") AS i"; };
    return {"INSERT INTO orders SELECT i, 1 + (i * 7) % " + std::to_string(kCustomers) + ", 1 + (i * 13) % " +
                std::to_string(kProducts) + ", i % 17" + series(n),
            "INSERT INTO cust SELECT i, 'region ' || (i % 12)" + series(kCustomers),
            "INSERT INTO prod SELECT i, 'category ' || (i % 7)" + series(kProducts)};
}

Dialect mariaRows(long n) {
    const auto seq = [](long to) { return " FROM seq_1_to_" + std::to_string(to); };
    return {"INSERT INTO orders SELECT seq, 1 + (seq * 7) % " + std::to_string(kCustomers) + ", 1 + (seq * 13) % " +
                std::to_string(kProducts) + ", seq % 17" + seq(n),
            "INSERT INTO cust SELECT seq, concat('region ', seq % 12)" + seq(kCustomers),
            "INSERT INTO prod SELECT seq, concat('category ', seq % 7)" + seq(kProducts)};
}

const char* const kTables[] = {
    "CREATE TABLE orders(id INTEGER NOT NULL PRIMARY KEY, cust INTEGER, prod INTEGER, qty INTEGER)",
    "CREATE TABLE cust(id INTEGER NOT NULL PRIMARY KEY, region VARCHAR(20))",
    "CREATE TABLE prod(id INTEGER NOT NULL PRIMARY KEY, category VARCHAR(20))"};

void fill(const std::string& connect, const Dialect& rows, bool analyze) {
    auto envh = std::make_shared<odbc::Environment>();
    odbc::Connection conn(envh);
    conn.open(connect);
    odbc::Statement st(conn);
    for (const char* t : kTables) st.executeDirect(t);
    for (const std::string* sql : {&rows.orders, &rows.customers, &rows.products}) st.executeDirect(*sql);
    if (analyze) st.executeDirect("ANALYZE");
}

// The rows of a result as one text, to compare the three ways.
std::string sqliteRowsOf(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db));
    std::string out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const unsigned char* v = sqlite3_column_text(st, c);
            out += v ? reinterpret_cast<const char*>(v) : "NULL";
            out += '|';
        }
        out += '\n';
    }
    std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (!error.empty()) throw std::runtime_error("report: " + error);
    return out;
}

std::string odbcRowsOf(odbc::Connection& conn, const std::string& sql) {
    odbc::Statement st(conn);
    st.executeDirect(sql);
    odbc::BlockCursor rows(st, 256);
    std::string out;
    while (rows.next()) {
        for (size_t c = 0; c < rows.columnCount(); ++c) {
            const auto cell = rows.cell(c);
            out += cell.data ? std::string(rows.asText(c)) : "NULL";
            out += '|';
        }
        out += '\n';
    }
    return out;
}

double bestSeconds(int rounds, const std::function<std::string()>& run, std::string& rows) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        rows = run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// Numbers as SQLite prints them and as a server's driver does differ in form
// only ("region 1|3|" either way here: every column is text or integer).
void same(const char* source, const char* what, const std::string& a, const std::string& b) {
    if (a != b)
        throw std::runtime_error(std::string(source) + ": the " + what + " answer differs:\n" + a + "---\n" + b);
}

void runSource(const char* source, const std::string& connect, const std::string& dir, long n, int rounds) {
    const std::string dsn = std::string("report_") + source;
    const std::string stored = "ODBC;" + registerDataSource(dsn, connect);
    const std::string file = dir + "/" + source + ".mdb";
    engine::Database::create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    {
        auto db = engine::Database::open(file);
        for (const char* t : {"orders", "cust", "prod"})
            db->appendTableDef(db->createTableDef(std::string("z_") + t, 131072,
                                                  std::string(source) == "PostgreSQL" ? std::string("public.") + t : t,
                                                  stored));
        db->close();
    }
    auto db = engine::Database::open(file);
    sqlite3* h = db->handle();
    // The plain copy: the same rows under the same keys, in a file of its own.
    sqlite3* plainDb = nullptr;
    const std::string copy = dir + "/" + source + "-copy.sqlite";
    if (sqlite3_open(copy.c_str(), &plainDb) != SQLITE_OK) throw std::runtime_error("cannot make " + copy);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closePlain(plainDb, sqlite3_close);
    sqlite3_exec(plainDb, "BEGIN", nullptr, nullptr, nullptr);
    for (const char* t : kTables) sqlite3_exec(plainDb, t, nullptr, nullptr, nullptr);
    for (const char* t : {"orders", "cust", "prod"}) {
        sqlite3_stmt* read = nullptr;
        sqlite3_stmt* write = nullptr;
        sqlite3_prepare_v2(h, ("SELECT * FROM z_" + std::string(t)).c_str(), -1, &read, nullptr);
        const int columns = sqlite3_column_count(read);
        std::string insert = "INSERT INTO " + std::string(t) + " VALUES (?";
        for (int c = 1; c < columns; ++c) insert += ", ?";
        sqlite3_prepare_v2(plainDb, (insert + ")").c_str(), -1, &write, nullptr);
        while (sqlite3_step(read) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) sqlite3_bind_value(write, c + 1, sqlite3_column_value(read, c));
            sqlite3_step(write);
            sqlite3_reset(write);
        }
        sqlite3_finalize(read);
        sqlite3_finalize(write);
    }
    if (sqlite3_exec(plainDb, "COMMIT; ANALYZE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("copy: ") + sqlite3_errmsg(plainDb));
    const long upTo = n / 2;
    // The plan SQLite chose over the linked tables, for the reader of the figures.
    std::string plan = sqliteRowsOf(h, "EXPLAIN QUERY PLAN " + report("z_orders", "z_cust", "z_prod", upTo));
    std::printf("%-10s plan:\n%s", source, plan.c_str());
    std::string linkedRows, sourceRows, copyRows;
    const auto sentBefore = db->sourceStatistics().statements;
    const double linked = bestSeconds(
        rounds, [&] { return sqliteRowsOf(h, report("z_orders", "z_cust", "z_prod", upTo)); }, linkedRows);
    const auto sent = (db->sourceStatistics().statements - sentBefore) / static_cast<unsigned long>(rounds);
    const double plain = bestSeconds(
        rounds, [&] { return sqliteRowsOf(plainDb, report("orders", "cust", "prod", upTo)); }, copyRows);
    // The outer side alone: what reading the order rows costs without the joins.
    std::string scanRows;
    const double scan = bestSeconds(
        rounds,
        [&] { return sqliteRowsOf(h, "SELECT sum(qty), count(*) FROM z_orders WHERE id <= " + std::to_string(upTo)); },
        scanRows);
    auto envh = std::make_shared<odbc::Environment>();
    odbc::Connection conn(envh);
    conn.open(connect);
    const double own =
        bestSeconds(rounds, [&] { return odbcRowsOf(conn, report("orders", "cust", "prod", upTo)); }, sourceRows);
    same(source, "linked", linkedRows, copyRows);
    same(source, "source's", sourceRows, copyRows);
    std::printf("%-10s %7ld orders  linked %8.1f ms (%lu statements to the source; its outer scan alone %.1f ms)"
                "   source's own %8.1f ms   plain copy %8.1f ms   linked / source %6.2fx   linked / copy %6.2fx\n",
                source, n, linked * 1000, static_cast<unsigned long>(sent), scan * 1000, own * 1000, plain * 1000,
                linked / own, linked / plain);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::max(1000L, std::strtol(argv[1], nullptr, 10)) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = makeOdbcConfig("ovd-report-bench");
    if (dir.empty()) return 1;
    int status = 0;
    try {
        std::printf("report over %ld orders, %ld customers, %ld products; best of %d rounds\n", n, kCustomers,
                    kProducts, rounds);
        const std::string file = dir + "/report.sqlite";
        const std::string lite = odbc::buildConnectString({{"Driver", "SQLite3"}, {"Database", file}});
        fill(lite, sqliteRows(n), true);
        runSource("SQLite", lite, dir, n, rounds);
        const std::string db = "ovd_report_bench_" + std::to_string(getpid());
        if (!env("OVD_PG_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            {
                odbc::Connection admin(envh);
                admin.open(pgConnect("postgres"));
                odbc::Statement(admin).executeDirect("CREATE DATABASE " + db);
            }
            fill(pgConnect(db), postgresRows(n), true);
            runSource("PostgreSQL", pgConnect(db), dir, n, rounds);
            dropPgDatabase(envh, db);
        } else {
            std::printf("PostgreSQL: skipped (no OVD_PG_HOST)\n");
        }
        if (!env("OVD_MARIADB_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            {
                odbc::Connection admin(envh);
                admin.open(mariaConnect(""));
                odbc::Statement(admin).executeDirect("CREATE DATABASE " + db);
            }
            fill(mariaConnect(db), mariaRows(n), false);
            runSource("MariaDB", mariaConnect(db), dir, n, rounds);
            dropMariaDatabase(envh, db);
        } else {
            std::printf("MariaDB: skipped (no OVD_MARIADB_HOST)\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "report_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
