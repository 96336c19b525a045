// Small helpers over prepared statements, shared by the engine and the module.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/sqlite_api.hpp"

namespace ovd::engine::sql {

// An SQLite failure with its result code and the connection's message.
class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

class Stmt {
public:
    Stmt(sqlite3* db, std::string_view text) : db_(db) {
        int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &s_, nullptr);
        if (rc != SQLITE_OK) throw Failure(rc, sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, std::string_view v) {
        check(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt& bind(int i, int64_t v) {
        check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    // True while a row is ready.
    bool step() {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw Failure(rc, sqlite3_errmsg(db_));
    }
    void run() {
        while (step()) {
        }
    }
    std::string text(int col) const {
        const unsigned char* p = sqlite3_column_text(s_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, col)))
                 : std::string();
    }
    int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throw Failure(rc, sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
};

// Sets a text result so that SQLite keeps it NUL-terminated. Given only a
// length, SQLite stores the text without a terminator and reallocates the
// value every time a client first reads it as a C string, which every client
// does; handed a terminated string, it copies the terminator along. Text
// holding a NUL byte keeps its exact length instead.
//
// For text that is followed by a NUL byte (z[n] readable and zero where the
// text has none inside): no copy of ours.
inline void resultTerminatedText(sqlite3_context* ctx, const char* z, size_t n) {
    if (std::memchr(z, 0, n + 1) == z + n) sqlite3_result_text(ctx, z, -1, SQLITE_TRANSIENT);
    else sqlite3_result_text64(ctx, n ? z : "", n, SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Any text: short text is terminated on the stack, longer text in `scratch`.
inline void resultText(sqlite3_context* ctx, std::string_view text, std::string& scratch) {
    if (text.find('\0') != std::string_view::npos) {
        sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    char local[128];
    const char* z;
    if (text.size() < sizeof local) {
        std::memcpy(local, text.data(), text.size());
        local[text.size()] = '\0';
        z = local;
    } else {
        scratch.assign(text);
        z = scratch.c_str();
    }
    sqlite3_result_text(ctx, z, -1, SQLITE_TRANSIENT);
}

inline void resultText(sqlite3_context* ctx, std::string_view text) {
    std::string scratch;
    resultText(ctx, text, scratch);
}

// A module argument of CREATE VIRTUAL TABLE as SQLite hands it over, its
// quotes taken off ('it''s' is it's); an unquoted one as it is.
inline std::string dequoteArgument(const char* arg) {
    std::string s = arg ? arg : "";
    if (s.size() < 2 || (s[0] != '\'' && s[0] != '"') || s.back() != s[0]) return s;
    const char q = s[0];
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        out += s[i];
        if (s[i] == q && s[i + 1] == q) ++i;
    }
    return out;
}

inline void exec(sqlite3* db, const std::string& text) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw Failure(rc, msg);
    }
}

}  // namespace ovd::engine::sql
