// The one barrier between our C++ and SQLite's C code. Every callback SQLite
// calls (virtual-table methods, SQL functions) goes through `guarded`, so no
// exception ever unwinds through C frames, and every failure reaches SQLite by
// this one route: running out of memory becomes SQLITE_NOMEM; an sql::Failure
// (and so a WriteError) its own result code; a driver's failure its message
// as the driver gave it; anything else SQLITE_ERROR with its text. The message
// goes where SQLite looks for one (the table's zErrMsg, the create call's
// error text, the function's result). Callbacks throw; they do not write
// messages of their own.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "engine/sqlite_api.hpp"
#include "engine/sqlite_util.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine::boundary {

// Where a failure's message goes, by the callback's arguments.
inline void reportTo(sqlite3_vtab* v, const char* message) noexcept {
    if (!v) return;
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", message);
}
inline void reportTo(sqlite3_vtab_cursor* c, const char* message) noexcept {
    if (c) reportTo(c->pVtab, message);
}
inline void reportTo(sqlite3_context* ctx, const char* message) noexcept { sqlite3_result_error(ctx, message, -1); }

inline void report(const char* message, char** err) noexcept {
    if (!err) return;
    sqlite3_free(*err);
    *err = sqlite3_mprintf("%s", message);
}
template <class First, class... Rest>
void report(const char* message, First first, Rest... rest) noexcept {
    if constexpr (requires { reportTo(first, message); }) {
        reportTo(first, message);
    } else if constexpr (sizeof...(Rest) > 0) {
        // xCreate / xConnect: the error text is their last argument, char**.
        report(message, rest...);
    }
}

// A driver's failure as SQLite shows it: the driver's own words, without the
// context our code adds for its log.
inline std::string driverText(const odbc::OdbcError& e) {
    std::string m = e.driverMessage();
    if (m.empty()) m = e.what();
    while (!m.empty() && (m.back() == ' ' || m.back() == '\t' || m.back() == '\n' || m.back() == '\r')) m.pop_back();
    return m;
}

template <class... Args>
void reportDriver(const odbc::OdbcError& e, Args... args) noexcept {
    try {
        report(driverText(e).c_str(), args...);
    } catch (...) {
        report(e.what(), args...);
    }
}

template <class... Rest>
void reportNoMemory(sqlite3_context* ctx, Rest...) noexcept {
    sqlite3_result_error_nomem(ctx);
}
template <class... Args>
void reportNoMemory(Args...) noexcept {}

template <auto Fn>
struct Barrier;

// Callbacks that return an SQLite result code.
template <class... Args, int (*Fn)(Args...)>
struct Barrier<Fn> {
    static int call(Args... args) noexcept {
        try {
            return Fn(args...);
        } catch (const std::bad_alloc&) {
            return SQLITE_NOMEM;
        } catch (const sql::Failure& e) {
            report(e.what(), args...);
            return e.code();
        } catch (const odbc::OdbcError& e) {
            reportDriver(e, args...);
        } catch (const std::exception& e) {
            report(e.what(), args...);
        } catch (...) {
            report("unexpected failure", args...);
        }
        return SQLITE_ERROR;
    }
};

// SQL functions: the result carries the failure.
template <class... Args, void (*Fn)(Args...)>
struct Barrier<Fn> {
    static void call(Args... args) noexcept {
        try {
            Fn(args...);
        } catch (const std::bad_alloc&) {
            reportNoMemory(args...);
        } catch (const odbc::OdbcError& e) {
            reportDriver(e, args...);
        } catch (const std::exception& e) {
            report(e.what(), args...);
        } catch (...) {
            report("unexpected failure", args...);
        }
    }
};

// The callback Fn behind the barrier, for a C function-pointer slot.
template <auto Fn>
inline constexpr auto guarded = &Barrier<Fn>::call;

}  // namespace ovd::engine::boundary
