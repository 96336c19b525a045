// Reads a 1,000,000-row table (two integers, a ~20-character text, a double, a
// timestamp) from SQLite through its ODBC driver, from PostgreSQL through
// psqlODBC and from MariaDB through its connector, several ways in the same
// rounds, and prints each way's rate, its ratio to an independent reader,
// and one summary table:
//   odbc     independent minimal reader: plain SQLBindCol block fetch, 1,000
//            rows per fetch, each column in the driver's best C type;
//   cursor   our block cursor straight on the source (SELECT of all columns);
//   linked   SELECT * through the linked table z_bench of an output file;
//   view     SELECT * through the key view bench, made by the link run's own
//            key-query step (all columns plus A1_UniqueKey);
//   lookup   point lookups by the source key through the linked table
//            (SELECT * FROM z_bench WHERE id = ?), timed per lookup;
//   keylook  point lookups by the text key through the view
//            (SELECT * FROM bench WHERE A1_UniqueKey = ?), timed per lookup;
//   range    SELECT * FROM z_bench WHERE id BETWEEN ? AND ? over 1% of the rows;
//   rawlook  the independent baseline of the lookups: one statement
//            SELECT id, qty, label, price, made FROM bench WHERE id = ?
//            prepared once over the same driver, bound and run per lookup,
//            one bound row read with SQLFetch (plain ODBC, nothing of ours).
//   txlook   the lookups of `lookup` inside one BEGIN ... COMMIT, which
//            takes the output file's lock once instead of per statement;
//   hostlook the output file's own cost of a statement, with no source at
//            all: the same lookups in a one-row local table of the output
//            (SQLite locks and checks its file for every statement outside a
//            transaction, which a linked table's lookup pays on top of the
//            source's; the summary gives the lookups net of it too).
// PostgreSQL runs when OVD_PG_HOST, OVD_PG_PORT, OVD_PG_USER and OVD_PG_PASSWORD
// name a server (scripts/pg-test-server start DIR prints them), MariaDB when
// the OVD_MARIADB_* variables do (scripts/mariadb-test-server start DIR).
//
//   engine_bench [rows] [rounds]   (defaults 1000000 and 3; the best round is shown)
// OVD_BENCH_WAYS=odbc,view (a comma-separated list of the ways above) runs only
// those, so one scan can be profiled alone (perf record -- engine_bench ...);
// every line and the summary then show only what those ways measured.
// Rates are given by wall clock and by the scanning process's CPU time; on a
// shared machine the second is the steadier comparison.
// Each scan runs in a child process of its own (engine_bench --scan WAY).
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "engine/database.hpp"
#include "link/link_run.hpp"
#include "odbc/odbc.hpp"

using namespace ovd;
using namespace ovd::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kLookups = 2000;

constexpr int kKeyLookups = kLookups;  // each goes to the source as a condition on id
// Joins of the table with itself: a range of kJoinRows rows, each looked up again by key.
constexpr int kJoins = 100;
constexpr long kJoinRows = 20;

// The independent reader: nothing of ours but the connect string. Row-wise
// arrays of 1,000 rows, SQLBindCol per column; the timestamp in the C type
// the driver hands over fastest (text for the SQLite driver, which keeps it
// as text; the timestamp structure for the others).
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
    throw std::runtime_error(std::string(what) + ": " + reinterpret_cast<char*>(text));
}

void independent(const std::string& connect, bool timestampAsText, Figures& f) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::vector<SQLCHAR> cs(connect.begin(), connect.end());
    cs.push_back(0);
    check(SQLDriverConnect(dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    constexpr SQLULEN kRows = 1000;
    struct Row {
        SQLBIGINT id, qty;
        SQLLEN idLen, qtyLen;
        SQLCHAR label[64];
        SQLLEN labelLen;
        double price;
        SQLLEN priceLen;
        SQLCHAR madeText[32];
        SQL_TIMESTAMP_STRUCT made;
        SQLLEN madeLen;
    };
    std::vector<Row> rows(kRows);
    f = measure([&](Figures& fig) {
        SQLHSTMT st = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        SQLULEN fetched = 0;
        SQLSetStmtAttr(st, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
        SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0);
        SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLBindCol(st, 1, SQL_C_SBIGINT, &rows[0].id, 0, &rows[0].idLen);
        SQLBindCol(st, 2, SQL_C_SBIGINT, &rows[0].qty, 0, &rows[0].qtyLen);
        SQLBindCol(st, 3, SQL_C_CHAR, rows[0].label, sizeof rows[0].label, &rows[0].labelLen);
        SQLBindCol(st, 4, SQL_C_DOUBLE, &rows[0].price, 0, &rows[0].priceLen);
        if (timestampAsText)
            SQLBindCol(st, 5, SQL_C_CHAR, rows[0].madeText, sizeof rows[0].madeText, &rows[0].madeLen);
        else
            SQLBindCol(st, 5, SQL_C_TYPE_TIMESTAMP, &rows[0].made, 0, &rows[0].madeLen);
        SQLCHAR sql[] = "SELECT id, qty, label, price, made FROM bench";
        check(SQLExecDirect(st, sql, SQL_NTS), SQL_HANDLE_STMT, st, "execute");
        SQLRETURN rc;
        while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
            check(rc, SQL_HANDLE_STMT, st, "fetch");
            for (SQLULEN i = 0; i < fetched; ++i) {
                const Row& r = rows[i];
                fig.checksum += static_cast<double>(r.id + r.qty) + r.price +
                                static_cast<double>(r.labelLen + (timestampAsText ? r.madeLen : r.made.second));
            }
            fig.rows += static_cast<long long>(fetched);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
    });
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// The lookups' baseline: what a careful ODBC client pays for one row by key.
void independentLookups(const std::string& connect, bool timestampAsText, long tableRows, Figures& f) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::vector<SQLCHAR> cs(connect.begin(), connect.end());
    cs.push_back(0);
    check(SQLDriverConnect(dbc, nullptr, cs.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect");
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    SQLCHAR sql[] = "SELECT id, qty, label, price, made FROM bench WHERE id = ?";
    check(SQLPrepare(st, sql, SQL_NTS), SQL_HANDLE_STMT, st, "prepare");
    SQLBIGINT key = 0, id = 0, qty = 0;
    SQLLEN keyLen = 0, idLen = 0, qtyLen = 0, labelLen = 0, priceLen = 0, madeLen = 0;
    SQLCHAR label[64], madeText[32];
    SQL_TIMESTAMP_STRUCT made{};
    double price = 0;
    check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &key, 0, &keyLen), SQL_HANDLE_STMT,
          st, "bind");
    SQLBindCol(st, 1, SQL_C_SBIGINT, &id, 0, &idLen);
    SQLBindCol(st, 2, SQL_C_SBIGINT, &qty, 0, &qtyLen);
    SQLBindCol(st, 3, SQL_C_CHAR, label, sizeof label, &labelLen);
    SQLBindCol(st, 4, SQL_C_DOUBLE, &price, 0, &priceLen);
    if (timestampAsText) SQLBindCol(st, 5, SQL_C_CHAR, madeText, sizeof madeText, &madeLen);
    else SQLBindCol(st, 5, SQL_C_TYPE_TIMESTAMP, &made, 0, &madeLen);
    f = measure([&](Figures& fig) {
        for (int i = 0; i < kLookups; ++i) {
            key = 1 + (static_cast<long>(i) * 7919) % tableRows;
            check(SQLExecute(st), SQL_HANDLE_STMT, st, "execute");
            SQLRETURN rc;
            while ((rc = SQLFetch(st)) != SQL_NO_DATA) {
                check(rc, SQL_HANDLE_STMT, st, "fetch");
                fig.checksum += static_cast<double>(id + qty) + price +
                                static_cast<double>(labelLen + (timestampAsText ? madeLen : made.second));
                ++fig.rows;
            }
            SQLCloseCursor(st);
        }
    });
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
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
    const long rows = std::strtol(env("OVD_BENCH_ROWS").c_str(), nullptr, 10);
    // Connect (and load the driver) before timing, as the raw scans do.
    sqlite3_prepare_v2(h, "SELECT * FROM z_bench WHERE id = 1", -1, &st, nullptr);
    Figures warm;
    drain(h, st, warm);
    sqlite3_finalize(st);
    if (way == "lookup" || way == "keylook" || way == "hostlook" || way == "txlook") {
        const bool byKey = way == "keylook";
        sqlite3_prepare_v2(h,
                           byKey                 ? "SELECT * FROM bench WHERE A1_UniqueKey = ?"
                           : way == "hostlook" ? "SELECT * FROM host_floor WHERE id = ?"
                                                 : "SELECT * FROM z_bench WHERE id = ?",
                           -1, &st, nullptr);
        const int n = byKey ? kKeyLookups : kLookups;
        f = measure([&](Figures& fig) {
            if (way == "txlook") sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = 0; i < n; ++i) {
                const long id = 1 + (static_cast<long>(i) * 7919) % rows;
                const std::string key = std::to_string(id) + " ";
                if (byKey) sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
                else sqlite3_bind_int64(st, 1, id);
                drain(h, st, fig);
                sqlite3_reset(st);
            }
            if (way == "txlook") sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        });
    } else if (way == "join") {
        // Two tables of one source in one statement: the statement reads
        // them at one state of the source.
        sqlite3_prepare_v2(h,
                           "SELECT a.id, b.label FROM z_bench AS a JOIN z_bench AS b ON b.id = a.id "
                           "WHERE a.id BETWEEN ? AND ?",
                           -1, &st, nullptr);
        f = measure([&](Figures& fig) {
            for (int i = 0; i < kJoins; ++i) {
                const long from = 1 + (static_cast<long>(i) * 7919) % std::max(1L, rows - kJoinRows);
                sqlite3_bind_int64(st, 1, from);
                sqlite3_bind_int64(st, 2, from + kJoinRows - 1);
                drain(h, st, fig);
                sqlite3_reset(st);
            }
        });
    } else if (way == "range") {
        sqlite3_prepare_v2(h, "SELECT * FROM z_bench WHERE id BETWEEN ? AND ?", -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, rows / 2);
        sqlite3_bind_int64(st, 2, rows / 2 + rows / 100 - 1);
        f = measure([&](Figures& fig) { drain(h, st, fig); });
    } else {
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
        if (way == "odbc")
            independent(env("OVD_BENCH_CONNECT"), env("OVD_BENCH_TEXT_TIME") == "1", f);
        else if (way == "rawlook")
            independentLookups(env("OVD_BENCH_PLAIN_CONNECT"), env("OVD_BENCH_TEXT_TIME") == "1",
                               std::strtol(env("OVD_BENCH_ROWS").c_str(), nullptr, 10), f);
        else if (way == "cursor")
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

// One source's figures for the summary: the ratio of each scan to the
// independent reader (by CPU time and by wall clock) and the lookups' times.
// A figure whose ways did not run (OVD_BENCH_WAYS) stays empty and is never
// printed, so a missing way cannot read as a result of 0.
using Measure = std::optional<double>;
struct Summary {
    std::string source;
    Measure scanCpu[4];   // odbc, cursor, linked, view: ratio to odbc by CPU time
    Measure scanWall[4];  // the same by wall clock
    Measure lookupMs, keyLookupMs, rangeMs, keyVsScan;
    Measure rawLookupMs, lookupVsRaw, keyLookupVsRaw;  // raw time / ours: 1.0 is as fast
    Measure hostMs, lookupNetVsRaw, keyLookupNetVsRaw, txLookupVsRaw;  // the same net of the output's own cost
};
std::vector<Summary> summaries;

const std::pair<const char*, const char*> kWays[] = {{"odbc", "independent SQLBindCol reader"},
                                                     {"cursor", "our block cursor"},
                                                     {"linked", "SELECT * via linked table"},
                                                     {"view", "SELECT * via key view"},
                                                     {"lookup", "WHERE id = ? via linked table"},
                                                     {"keylook", "WHERE A1_UniqueKey = ? via view"},
                                                     {"range", "WHERE id BETWEEN (1%) via linked"},
                                                     {"txlook", "WHERE id = ? linked, in one BEGIN"},
                                                     {"join", "self-join of 20 rows by id"},
                                                     {"rawlook", "WHERE id = ? raw prepared statement"},
                                                     {"hostlook", "the output's own statement, no source"}};
constexpr std::size_t kOdbcWay = 0, kViewWay = 3, kRawWay = std::size(kWays) - 2, kHostWay = std::size(kWays) - 1;

// The best figures of every way of one source, with which ways ran.
struct Rounds {
    Figures best[std::size(kWays)];
    double bestCpu[std::size(kWays)] = {};
    bool ran[std::size(kWays)] = {};
};

// " 1.23x the raw prepared lookups", or nothing when a way it needs did not run.
std::string ratioText(const Measure& m, const char* format) {
    if (!m) return {};
    char text[96];
    std::snprintf(text, sizeof text, format, *m);
    return text;
}

void reportLookup(const char* source, std::size_t w, const Rounds& r, Summary& sum) {
    const std::string way = kWays[w].first;
    const int n = way == "keylook" ? kKeyLookups : kLookups;
    const double perLookup = r.best[w].seconds / n;
    if (way == "hostlook") {
        sum.hostMs = perLookup * 1000.0;
        std::printf("%-10s %-34s %6d lookups  %9.3f ms each\n", source, kWays[w].second, n, perLookup * 1000.0);
        return;
    }
    Measure vsRaw, netVsRaw, vsScan;
    if (r.ran[kRawWay]) {
        const double rawPer = r.best[kRawWay].seconds / kLookups;
        vsRaw = rawPer / perLookup;
        const double hostPer = r.ran[kHostWay] ? r.best[kHostWay].seconds / kLookups : 0;
        if (r.ran[kHostWay] && perLookup > hostPer) netVsRaw = rawPer / (perLookup - hostPer);
    }
    if (r.ran[kViewWay]) vsScan = r.best[kViewWay].seconds / perLookup;
    if (way == "rawlook") sum.rawLookupMs = perLookup * 1000.0;
    if (way == "lookup") {
        sum.lookupMs = perLookup * 1000.0;
        sum.lookupVsRaw = vsRaw;
        sum.lookupNetVsRaw = netVsRaw;
    }
    if (way == "keylook") {
        sum.keyLookupMs = perLookup * 1000.0;
        sum.keyLookupVsRaw = vsRaw;
        sum.keyLookupNetVsRaw = netVsRaw;
        sum.keyVsScan = vsScan;
    }
    if (way == "txlook") sum.txLookupVsRaw = vsRaw;
    std::printf("%-10s %-34s %6d lookups  %9.3f ms each%s%s  peak +%5.1f MiB\n", source, kWays[w].second, n,
                perLookup * 1000.0, ratioText(vsRaw, "  %5.2fx the raw prepared lookups").c_str(),
                ratioText(vsScan, "  %8.0fx faster than the view's full scan").c_str(),
                static_cast<double>(r.best[w].peakGrowthKiB) / 1024.0);
}

void reportScan(const char* source, std::size_t w, const Rounds& r, Summary& sum) {
    const Figures& f = r.best[w];
    const double rate = static_cast<double>(f.rows) / f.seconds;
    const double cpuRate = static_cast<double>(f.rows) / r.bestCpu[w];
    Measure vsRaw, cpuVsRaw;
    if (r.ran[kOdbcWay]) {
        vsRaw = rate / (static_cast<double>(r.best[kOdbcWay].rows) / r.best[kOdbcWay].seconds);
        cpuVsRaw = cpuRate / (static_cast<double>(r.best[kOdbcWay].rows) / r.bestCpu[kOdbcWay]);
    }
    if (w < 4) {
        sum.scanWall[w] = vsRaw;
        sum.scanCpu[w] = cpuVsRaw;
    } else {
        sum.rangeMs = f.seconds * 1000.0;
    }
    std::printf("%-10s %-34s %8lld rows %6.2f s %8.0f rows/s%s | cpu %8.0f rows/s%s  peak +%5.1f MiB\n", source,
                kWays[w].second, f.rows, f.seconds, rate, ratioText(vsRaw, " %5.2fx").c_str(), cpuRate,
                ratioText(cpuVsRaw, " %5.2fx").c_str(), static_cast<double>(f.peakGrowthKiB) / 1024.0);
}

// Makes the output file: the linked table, and its key view as the link
// run's key-query step makes it.
std::string makeOutput(const char* source, const std::string& connect, const std::string& dir) {
    std::string file = dir + "/" + source + ".mdb";
    engine::Database::create(file, ";LANGID=0x0409;CP=1252;COUNTRY=0", 32);
    auto db = engine::Database::open(file);
    std::string table = std::string(source) == "PostgreSQL" ? "public.bench" : "bench";
    db->appendTableDef(db->createTableDef(
        "z_bench", 131072, table, "ODBC;" + registerDataSource(std::string("bench_") + source, connect)));
    link::keyQueryStep(*db, "bench", "", nullptr);
    sqlite3_exec(db->handle(), "CREATE TABLE host_floor(id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr,
                 nullptr);
    std::printf("%-10s key view: %s\n", source, db->querySql("bench").c_str());
    db->close();
    return file;
}

void runAll(const char* source, const std::string& connect, const std::string& dir, long rows, int repeats) {
    const std::string file = makeOutput(source, connect, dir);
    // Streaming options are part of the driver's best use, for every reader.
    std::string streaming;
    {
        auto envh = std::make_shared<odbc::Environment>();
        odbc::Connection conn(envh);
        conn.open(connect);
        streaming = odbc::streamingOptionsFor(conn.driverName());
    }
    const std::string bestConnect = streaming.empty() ? connect : connect + ";" + streaming;
    setenv("OVD_BENCH_CONNECT", bestConnect.c_str(), 1);
    // Lookups read one row: a careful client does not ask for streaming there.
    setenv("OVD_BENCH_PLAIN_CONNECT", connect.c_str(), 1);
    setenv("OVD_BENCH_TEXT_TIME", std::string(source) == "SQLite" ? "1" : "0", 1);
    setenv("OVD_BENCH_FILE", file.c_str(), 1);
    setenv("OVD_BENCH_ROWS", std::to_string(rows).c_str(), 1);
    // Each way's fastest round by wall clock and, separately, by CPU time; the
    // highest peak of all rounds.
    Rounds r;
    const std::string only = env("OVD_BENCH_WAYS");
    for (std::size_t w = 0; w < std::size(kWays); ++w)
        r.ran[w] = only.empty() || ("," + only + ",").find("," + std::string(kWays[w].first) + ",") != std::string::npos;
    for (int round = 0; round < repeats; ++round) {
        for (std::size_t w = 0; w < std::size(kWays); ++w) {
            if (!r.ran[w]) continue;
            Figures f = scanInChild(kWays[w].first);
            long peak = std::max(r.best[w].peakGrowthKiB, f.peakGrowthKiB);
            if (round == 0 || f.seconds < r.best[w].seconds) r.best[w] = f;
            r.best[w].peakGrowthKiB = peak;
            if (round == 0 || f.cpuSeconds < r.bestCpu[w]) r.bestCpu[w] = f.cpuSeconds;
        }
    }
    unsetenv("OVD_BENCH_CONNECT");
    Summary sum;
    sum.source = source;
    for (std::size_t w = 0; w < std::size(kWays); ++w) {
        if (!r.ran[w]) continue;
        const std::string way = kWays[w].first;
        if (way == "join")
            std::printf("%-10s %-34s %6d statements  %9.3f ms each\n", source, kWays[w].second, kJoins,
                        r.best[w].seconds / kJoins * 1000.0);
        else if (way == "lookup" || way == "keylook" || way == "rawlook" || way == "hostlook" || way == "txlook")
            reportLookup(source, w, r, sum);
        else
            reportScan(source, w, r, sum);
        std::fflush(stdout);
    }
    summaries.push_back(sum);
}

// A summary line only for a figure some source measured; "-" for a source
// that did not measure it.
void printSummary() {
    std::printf("\nsummary (scans: rate as a share of the independent reader's, by CPU time / by wall clock)\n");
    std::printf("%-34s", "");
    for (const auto& s : summaries) std::printf(" | %-22s", s.source.c_str());
    std::printf("\n");
    const auto measured = [](auto pick) {
        return std::any_of(summaries.begin(), summaries.end(), [&](const Summary& s) { return pick(s).has_value(); });
    };
    const char* scans[] = {"independent SQLBindCol reader", "our block cursor", "SELECT * via linked table",
                           "SELECT * via key view"};
    for (std::size_t w = 0; w < std::size(scans); ++w) {
        if (!measured([w](const Summary& s) { return s.scanWall[w]; })) continue;
        std::printf("%-34s", scans[w]);
        for (const auto& s : summaries) {
            if (s.scanWall[w])
                std::printf(" | %8.2f / %-11.2f", *s.scanCpu[w], *s.scanWall[w]);
            else
                std::printf(" | %-22s", "-");
        }
        std::printf("\n");
    }
    const auto row = [&](const char* what, Measure Summary::*field, const char* unit) {
        if (!measured([field](const Summary& s) { return s.*field; })) return;
        std::printf("%-34s", what);
        for (const auto& s : summaries) {
            if (s.*field)
                std::printf(" | %14.3f %-7s", *(s.*field), unit);
            else
                std::printf(" | %-22s", "-");
        }
        std::printf("\n");
    };
    row("WHERE id = ? raw prepared statement", &Summary::rawLookupMs, "ms");
    row("WHERE id = ? via linked table", &Summary::lookupMs, "ms");
    row("  as a share of the raw lookups", &Summary::lookupVsRaw, "x");
    row("WHERE A1_UniqueKey = ? via view", &Summary::keyLookupMs, "ms");
    row("  as a share of the raw lookups", &Summary::keyLookupVsRaw, "x");
    row("the output's own statement cost", &Summary::hostMs, "ms");
    row("  id = ? net of it, share of raw", &Summary::lookupNetVsRaw, "x");
    row("  key net of it, share of raw", &Summary::keyLookupNetVsRaw, "x");
    row("id = ? in one BEGIN, share of raw", &Summary::txLookupVsRaw, "x");
    row("key lookup vs full view scan", &Summary::keyVsScan, "x");
    row("WHERE id BETWEEN (1%) via linked", &Summary::rangeMs, "ms");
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
        if (!env("OVD_MARIADB_HOST").empty()) {
            auto envh = std::make_shared<odbc::Environment>();
            const std::string db = "ovd_engine_bench_" + std::to_string(getpid());
            makeMariaDatabase(envh, db, rows);
            runAll("MariaDB", mariaConnect(db), dir, rows, repeats);
            dropMariaDatabase(envh, db);
        } else {
            std::printf("MariaDB: skipped (no OVD_MARIADB_HOST)\n");
        }
        printSummary();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
