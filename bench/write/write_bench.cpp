// Single-row updates and deletes by key, 10,000 of them in one transaction, on
// SQLite (through its ODBC driver), PostgreSQL (through psqlODBC) and MariaDB
// (through Connector/ODBC), these ways:
//   raw update  a raw ODBC prepared statement: UPDATE bench SET qty = ? WHERE id = ?
//   raw same    the statements the linked table sends, raw and prepared: the
//               read by key, then the UPDATE by key comparing what was read
//   linked      UPDATE z_bench SET qty = ? WHERE id = ? through the linked
//               table of an output file with writes on
//   linked bulk one UPDATE z_bench SET qty = ? WHERE id <= n through the
//               linked table, as its own transaction: n rows changed by one
//               statement
//   raw delete  DELETE FROM bench WHERE id = ?, raw and prepared
//   raw read + DELETE  the read by key, then the DELETE by key comparing
//               what was read, raw and prepared
//   linked delete  DELETE FROM z_bench WHERE id = ? through the linked table
//   linked bulk delete  one DELETE FROM z_bench WHERE id <= n, as its own
//               transaction
// Each single-row update way runs BEGIN, the updates, COMMIT; each single-row
// delete way BEGIN, the deletes, ROLLBACK (so every round finds its rows).
// The best of the rounds is shown, each update's rate as a share of the raw
// update's and each delete's as a share of the raw delete's.
//
// Then one statement over all 100,000 rows of the table, as its own
// transaction: UPDATE bench SET qty = ?, and DELETE FROM bench, sent by the
// source's own client library in one statement (the SQLite library on the
// file; for the servers one statement sent raw over ODBC, which the server
// runs as its own client's would), and the same statement through the linked
// table; the peak memory of the process is shown after each. The rows a
// DELETE took are put back from a copy before the next round.
// PostgreSQL runs when OVD_PG_HOST, OVD_PG_PORT, OVD_PG_USER and OVD_PG_PASSWORD
// name a server (scripts/pg-test-server start DIR prints them), MariaDB when
// OVD_MARIADB_HOST, OVD_MARIADB_PORT, OVD_MARIADB_USER and OVD_MARIADB_PASSWORD
// do (scripts/mariadb-test-server start DIR).
//
//   write_bench [updates] [rounds]   (defaults 10000 and 3)
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "engine/database.hpp"
#include "odbc/odbc.hpp"

using namespace ovd;
using namespace ovd::bench;
namespace fs = std::filesystem;

namespace {

constexpr long kTableRows = 100000;

long keyOf(long i) { return 1 + (i * 7919) % kTableRows; }

double seconds(const std::function<void()>& body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<odbc::Connection> connect(const std::shared_ptr<odbc::Environment>& envh, const std::string& s) {
    auto conn = std::make_unique<odbc::Connection>(envh);
    conn->open(s);
    return conn;
}

double rawUpdate(const std::shared_ptr<odbc::Environment>& envh, const std::string& connectString, long n,
                 int round) {
    auto conn = connect(envh, connectString);
    odbc::Statement st(*conn);
    st.prepare("UPDATE bench SET qty = ? WHERE id = ?");
    return seconds([&] {
        conn->setAutocommit(false);
        for (long i = 0; i < n; ++i) {
            st.bindInt64(1, round * 1000 + i % 1000);
            st.bindInt64(2, keyOf(i));
            st.execute();
        }
        conn->commit();
        conn->setAutocommit(true);
    });
}

// What the linked table asks of the source per update, sent raw.
double rawSame(const std::shared_ptr<odbc::Environment>& envh, const std::string& connectString, long n, int round) {
    auto conn = connect(envh, connectString);
    std::string options = odbc::streamingOptionsFor(conn->driverName());
    if (!options.empty()) {
        conn->close();
        conn->open(connectString + options);
    }
    odbc::Statement read(*conn), write(*conn);
    read.prepare("SELECT id, qty, label, price, made FROM bench WHERE id = ?");
    write.prepare("UPDATE bench SET qty = ? WHERE id = ? AND qty = ? AND price = ? AND made = ?");
    return seconds([&] {
        conn->setAutocommit(false);
        for (long i = 0; i < n; ++i) {
            read.bindInt64(1, keyOf(i));
            read.execute();
            int64_t id, qty;
            double price;
            std::string made;
            {
                odbc::BlockCursor cur(read, 1024);
                if (!cur.next()) throw std::runtime_error("row missing");
                id = cur.asInt64(0);
                qty = cur.asInt64(1);
                price = cur.asDouble(3);
                made = cur.asText(4);
            }
            write.bindInt64(1, round * 1000 + i % 1000);
            write.bindInt64(2, id);
            write.bindInt64(3, qty);
            write.bindDouble(4, price);
            odbc::Statement::ParamType stamp{SQL_TYPE_TIMESTAMP, 26, 6};
            write.bindText(5, made, stamp);
            if (!write.execute() || write.rowCount() != 1) throw std::runtime_error("no row updated");
        }
        conn->commit();
        conn->setAutocommit(true);
    });
}

void execOrThrow(sqlite3* h, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : sqlite3_errmsg(h);
        sqlite3_free(err);
        throw std::runtime_error(m);
    }
}

double rawDelete(const std::shared_ptr<odbc::Environment>& envh, const std::string& connectString, long n) {
    auto conn = connect(envh, connectString);
    odbc::Statement st(*conn);
    st.prepare("DELETE FROM bench WHERE id = ?");
    return seconds([&] {
        conn->setAutocommit(false);
        for (long i = 0; i < n; ++i) {
            st.bindInt64(1, keyOf(i));
            if (!st.execute() || st.rowCount() != 1) throw std::runtime_error("no row deleted");
        }
        conn->rollback();
        conn->setAutocommit(true);
    });
}

// What the linked table asks of the source per delete, sent raw.
double rawReadDelete(const std::shared_ptr<odbc::Environment>& envh, const std::string& connectString, long n) {
    auto conn = connect(envh, connectString);
    std::string options = odbc::streamingOptionsFor(conn->driverName());
    if (!options.empty()) {
        conn->close();
        conn->open(connectString + options);
    }
    odbc::Statement read(*conn), write(*conn);
    read.prepare("SELECT id, qty, label, price, made FROM bench WHERE id = ?");
    write.prepare("DELETE FROM bench WHERE id = ? AND qty = ? AND label = ? AND price = ? AND made = ?");
    return seconds([&] {
        conn->setAutocommit(false);
        for (long i = 0; i < n; ++i) {
            read.bindInt64(1, keyOf(i));
            read.execute();
            int64_t id, qty;
            double price;
            std::string label, made;
            {
                odbc::BlockCursor cur(read, 1024);
                if (!cur.next()) throw std::runtime_error("row missing");
                id = cur.asInt64(0);
                qty = cur.asInt64(1);
                label = cur.asText(2);
                price = cur.asDouble(3);
                made = cur.asText(4);
            }
            write.bindInt64(1, id);
            write.bindInt64(2, qty);
            write.bindText(3, label);
            write.bindDouble(4, price);
            odbc::Statement::ParamType stamp{SQL_TYPE_TIMESTAMP, 26, 6};
            write.bindText(5, made, stamp);
            if (!write.execute() || write.rowCount() != 1) throw std::runtime_error("no row deleted");
        }
        conn->rollback();
        conn->setAutocommit(true);
    });
}

double linkedDelete(const std::string& file, long n) {
    auto db = engine::Database::open(file);
    sqlite3* h = db->handle();
    execOrThrow(h, "SELECT ovd_allow_writes(1); SELECT count(*) FROM z_bench WHERE id = 1");
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, "DELETE FROM z_bench WHERE id = ?", -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(h));
    double s = seconds([&] {
        execOrThrow(h, "BEGIN");
        for (long i = 0; i < n; ++i) {
            sqlite3_bind_int64(st, 1, keyOf(i));
            if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(h) != 1)
                throw std::runtime_error(std::string("no row deleted: ") + sqlite3_errmsg(h));
            sqlite3_reset(st);
        }
        execOrThrow(h, "ROLLBACK");
    });
    sqlite3_finalize(st);
    return s;
}

// One statement that changes or deletes n rows, as its own transaction.
double linkedBulk(const std::string& file, const std::string& sql) {
    auto db = engine::Database::open(file);
    sqlite3* h = db->handle();
    execOrThrow(h, "SELECT ovd_allow_writes(1); SELECT count(*) FROM z_bench WHERE id = 1");
    return seconds([&] { execOrThrow(h, sql); });
}

// The same statement sent by the source's own client.
double ownStatement(const std::shared_ptr<odbc::Environment>& envh, const std::string& connectString,
                    const std::string& sqliteFile, const std::string& sql) {
    if (!sqliteFile.empty()) {
        sqlite3* h = nullptr;
        sqlite3_open(sqliteFile.c_str(), &h);
        double s = seconds([&] { execOrThrow(h, sql); });
        sqlite3_close(h);
        return s;
    }
    auto conn = connect(envh, connectString);
    odbc::Statement st(*conn);
    return seconds([&] { st.executeDirect(sql); });
}

// Puts back the rows a DELETE of ids up to n took.
void putBack(const std::shared_ptr<odbc::Environment>& envh, const std::string& connectString, long n) {
    auto conn = connect(envh, connectString);
    odbc::Statement st(*conn);
    st.executeDirect("INSERT INTO bench SELECT * FROM bench_copy WHERE id <= " + std::to_string(n) +
                     " AND id NOT IN (SELECT id FROM bench)");
}

long peakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

double linked(const std::string& file, long n, int round) {
    auto db = engine::Database::open(file);
    sqlite3* h = db->handle();
    sqlite3_stmt* st = nullptr;
    // Connect before timing, as the raw ways do.
    execOrThrow(h, "SELECT ovd_allow_writes(1); SELECT count(*) FROM z_bench WHERE id = 1");
    if (sqlite3_prepare_v2(h, "UPDATE z_bench SET qty = ? WHERE id = ?", -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(h));
    double s = seconds([&] {
        execOrThrow(h, "BEGIN");
        for (long i = 0; i < n; ++i) {
            sqlite3_bind_int64(st, 1, round * 1000 + i % 1000);
            sqlite3_bind_int64(st, 2, keyOf(i));
            if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
            sqlite3_reset(st);
        }
        execOrThrow(h, "COMMIT");
    });
    sqlite3_finalize(st);
    return s;
}

void onMaria(const std::shared_ptr<odbc::Environment>& envh, const std::string& db, const std::string& sql) {
    odbc::Connection conn(envh);
    conn.open(mariaConnect(db));
    odbc::Statement st(conn);
    st.executeDirect(sql);
}

void runAll(const char* source, const std::string& connectString, const std::string& dir, long n, int rounds,
            const std::string& sqliteFile = "") {
    std::string file = dir + "/" + source + "-write.mdb";
    engine::Database::create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    {
        auto db = engine::Database::open(file);
        std::string table = std::string(source) == "PostgreSQL" ? "public.bench" : "bench";
        db->appendTableDef(db->createTableDef(
            "z_bench", 131072, table, "ODBC;" + registerDataSource(std::string("write_") + source, connectString)));
        sqlite3_exec(db->handle(), "INSERT INTO ovd_properties VALUES ('updatable', 'true')", nullptr, nullptr,
                     nullptr);
        db->close();
    }
    auto envh = std::make_shared<odbc::Environment>();
    {
        auto conn = connect(envh, connectString);
        odbc::Statement st(*conn);
        st.executeDirect("CREATE TABLE bench_copy AS SELECT * FROM bench");
    }
    const std::string upTo = " WHERE id <= " + std::to_string(n);
    constexpr int kWays = 8;
    double best[kWays];
    std::fill(best, best + kWays, 1e9);
    for (int r = 0; r < rounds; ++r) {
        best[0] = std::min(best[0], rawUpdate(envh, connectString, n, 4 * r));
        best[1] = std::min(best[1], rawSame(envh, connectString, n, 4 * r + 1));
        best[2] = std::min(best[2], linked(file, n, 4 * r + 2));
        best[3] = std::min(best[3], linkedBulk(file, "UPDATE z_bench SET qty = " + std::to_string(4 * r + 3) + upTo));
        best[4] = std::min(best[4], rawDelete(envh, connectString, n));
        best[5] = std::min(best[5], rawReadDelete(envh, connectString, n));
        best[6] = std::min(best[6], linkedDelete(file, n));
        best[7] = std::min(best[7], linkedBulk(file, "DELETE FROM z_bench" + upTo));
        putBack(envh, connectString, n);
    }
    const char* names[] = {"raw UPDATE by key",       "raw read + UPDATE (same stmts)", "linked table UPDATE",
                           "linked one UPDATE of n rows", "raw DELETE by key",          "raw read + DELETE (same stmts)",
                           "linked table DELETE",     "linked one DELETE of n rows"};
    for (int w = 0; w < kWays; ++w) {
        const double rate = static_cast<double>(n) / best[w];
        const bool del = w >= 4;
        const int base = del ? 4 : 0;
        std::printf("%-10s %-32s %6ld %s %7.3f s %8.0f rows/s %5.2fx raw %s  %5.2fx raw read + %s\n", source, names[w],
                    n, del ? "deletes" : "updates", best[w], rate, best[base] / best[w], del ? "delete" : "update",
                    best[base + 1] / best[w], del ? "DELETE" : "UPDATE");
    }
    // One statement over every row.
    double own[2] = {1e9, 1e9}, via[2] = {1e9, 1e9};
    long memory[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
        const std::string set = "UPDATE bench SET qty = " + std::to_string(100 + 2 * r);
        own[0] = std::min(own[0], ownStatement(envh, connectString, sqliteFile, set));
        via[0] = std::min(via[0], linkedBulk(file, "UPDATE z_bench SET qty = " + std::to_string(101 + 2 * r)));
        memory[0] = peakKiB();
        own[1] = std::min(own[1], ownStatement(envh, connectString, sqliteFile, "DELETE FROM bench"));
        putBack(envh, connectString, kTableRows);
        via[1] = std::min(via[1], linkedBulk(file, "DELETE FROM z_bench"));
        memory[1] = peakKiB();
        putBack(envh, connectString, kTableRows);
    }
    for (int w = 0; w < 2; ++w)
        std::printf("%-10s one %s of %ld rows: source's own client %7.3f s, linked %7.3f s (%5.2fx the source's "
                    "time), peak memory %ld KiB\n",
                    source, w ? "DELETE" : "UPDATE", kTableRows, own[w], via[w], via[w] / own[w], memory[w]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string dir = makeOdbcConfig("ovd-write-bench");
    if (dir.empty()) return 1;
    int status = 0;
    try {
        std::printf("%ld single-row updates (and deletes) by key in one transaction, best of %d rounds\n", n, rounds);
        std::string sqliteFile = makeSqliteFile(dir, kTableRows);
        runAll("SQLite", odbc::buildConnectString({{"Driver", "SQLite3"}, {"Database", sqliteFile}}), dir, n, rounds,
               sqliteFile);
        if (!env("OVD_PG_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            const std::string db = "ovd_write_bench_" + std::to_string(getpid());
            makePgDatabase(envh, db, kTableRows, true);
            runAll("PostgreSQL", pgConnect(db), dir, n, rounds);
            dropPgDatabase(envh, db);
        } else {
            std::printf("PostgreSQL: skipped (no OVD_PG_HOST)\n");
        }
        if (!env("OVD_MARIADB_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            const std::string db = "ovd_write_bench_" + std::to_string(getpid());
            onMaria(envh, "", "CREATE DATABASE " + db);
            onMaria(envh, db, "CREATE TABLE bench(id INTEGER PRIMARY KEY, qty INTEGER, label TEXT, price DOUBLE, "
                              "made DATETIME)");
            onMaria(envh, db, "INSERT INTO bench SELECT seq, seq % 97, CONCAT('customer name ', LPAD(seq, 6, '0')), "
                              "seq * 0.25, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (seq * 7) SECOND "
                              "FROM seq_1_to_" + std::to_string(kTableRows));
            runAll("MariaDB", mariaConnect(db), dir, n, rounds);
            onMaria(envh, "", "DROP DATABASE " + db);
        } else {
            std::printf("MariaDB: skipped (no OVD_MARIADB_HOST)\n");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
