/*
 * Turns ODBC failures into OdbcError exceptions that carry every diagnostic record of the failing
 * handle. readDiagnostics pulls the records one by one and flattenMessage folds each multi-line
 * message onto one line. raise wraps those records with a context phrase. The OdbcError
 * constructor then builds its what() text from the context and the joined messages, while native()
 * and sqlstate() report the first record only.
 */
#include "odbc/odbc.hpp"
#include "odbc/odbc_internal.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ovd::odbc {

using namespace detail;

namespace detail {

[[noreturn]] void raise(std::string context, SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc) {
    std::vector<Diagnostic> diags;
    // An invalid handle has no diagnostics to read, so one record is made up here; a null handle
    // leaves the error with its context alone.
    if (rc == SQL_INVALID_HANDLE) {
        diags.push_back({"HY000", 0, "invalid ODBC handle"});
    } else if (handle != SQL_NULL_HANDLE) {
        diags = readDiagnostics(handleType, handle);
    }
    throw OdbcError(std::move(context), std::move(diags));
}

}  // namespace detail

namespace {

std::string joinMessages(const std::vector<Diagnostic>& diags) {
    std::string out;
    for (const auto& d : diags) {
        // Empty messages are skipped, so the result never holds "; ;" or a leading separator.
        if (d.message.empty()) continue;
        if (!out.empty()) out += "; ";
        out += d.message;
    }
    return out;
}

// With context "Cannot connect" and messages "a" and "b" the text is "Cannot connect: a; b"; with
// no messages it is the context alone, and with no context the messages alone.
std::string composeWhat(const std::string& context, const std::vector<Diagnostic>& diags) {
    std::string msg = joinMessages(diags);
    if (msg.empty()) return context;
    if (context.empty()) return msg;
    return context + ": " + msg;
}

}  // namespace

OdbcError::OdbcError(std::string context, std::vector<Diagnostic> diagnostics)
    : std::runtime_error(composeWhat(context, diagnostics)), diags_(std::move(diagnostics)) {}

int32_t OdbcError::native() const noexcept { return diags_.empty() ? 0 : diags_.front().native; }

std::string OdbcError::sqlstate() const { return diags_.empty() ? std::string() : diags_.front().sqlstate; }

std::string OdbcError::driverMessage() const { return joinMessages(diags_); }

std::string flattenMessage(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // "Login failed.\r\n  Check the user" becomes "Login failed. Check the user": the break and
    // the blanks after it go, and "; " is added only when the text before the break ends without
    // ';', ':', ',' or '.'.
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i++];
            continue;
        }
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
        if (out.empty() || i == text.size()) continue;  // leading and trailing breaks go
        const char last = out.back();
        out += (last == ';' || last == ':' || last == ',' || last == '.') ? " " : "; ";
    }
    return out;
}

std::vector<Diagnostic> readDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<Diagnostic> out;
    if (handle == SQL_NULL_HANDLE) return out;
    // Records are numbered from 1; the loop ends at the first number the driver answers with
    // SQL_NO_DATA or an error.
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        std::vector<SQLCHAR> msg(1024);
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(handleType, handle, rec, state, &native, msg.data(),
                                     static_cast<SQLSMALLINT>(msg.size()), &len);
        // A message longer than the buffer is reported with its full length, so the same record is
        // asked for again with room for that length plus the terminator.
        if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(msg.size())) {
            msg.resize(static_cast<size_t>(len) + 1);
            rc = SQLGetDiagRec(handleType, handle, rec, state, &native, msg.data(),
                               static_cast<SQLSMALLINT>(msg.size()), &len);
        }
        if (!SQL_SUCCEEDED(rc)) break;
        // Bounds the length to the buffer, so a larger or negative reported length cannot make the
        // copy read past it.
        len = std::clamp<SQLSMALLINT>(len, 0, static_cast<SQLSMALLINT>(msg.size() - 1));
        Diagnostic d;
        d.sqlstate.assign(reinterpret_cast<char*>(state), strnlen(reinterpret_cast<char*>(state), 5));
        d.native = static_cast<int32_t>(native);
        // Some drivers write several lines; every log and summary line holds one.
        d.message = flattenMessage(std::string_view(reinterpret_cast<char*>(msg.data()), static_cast<size_t>(len)));
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace ovd::odbc
