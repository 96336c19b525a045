/*
 * Sorts a driver's failure by SQLSTATE, native code and lowercased message, so the write path can
 * tell a lost connection, a lock or time limit, and a failure that ends the source's transaction.
 * endsTransaction builds on lockOrLimit, and messageOf gives the text shown for any of them.
 */
#include "engine/write_failures.hpp"

#include "base/text.hpp"

namespace ovd::engine {

bool isBroken(const odbc::OdbcError& e) { return e.sqlstate().rfind("08", 0) == 0; }

bool lockOrLimit(const odbc::OdbcError& e) {
    const std::string state = e.sqlstate();
    const int32_t native = e.native();
    const std::string text = base::lowerAscii(e.driverMessage());
    if (state == "55P03" || state == "40P01" || state == "57014" || state == "HYT00" || state == "HYT01") return true;
    // A native code counts only when the message also names a lock, so the same number on an
    // unrelated failure is not taken as one.
    if ((native == 1205 || native == 1213) && text.find("lock") != std::string::npos) return true;
    return (native == 5 || native == 6) && text.find("locked") != std::string::npos;
}

bool endsTransaction(const odbc::OdbcError& e, odbc::Product product) {
    if (lockOrLimit(e)) return true;
    const std::string state = e.sqlstate();
    if (state.rfind("40", 0) == 0 || state == "25P02") return true;
    switch (product) {
    case odbc::Product::PostgreSQL: return false;
    // Deadlocks (1213) come as class 40 too; a lock wait that timed out
    // (1205) is a lock.
    case odbc::Product::MariaDB: return e.native() == 1213;
    case odbc::Product::SQLite: {
        // The driver gives SQLite's primary result code.
        const int32_t code = e.native() & 0xff;
        return code != 1 && code != 19 && code != 20 && code != 25;
    }
    default: return true;
    }
}

std::string messageOf(const odbc::OdbcError& e) {
    std::string m = e.driverMessage();
    if (m.empty()) m = e.what();
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
    return m;
}

}  // namespace ovd::engine
