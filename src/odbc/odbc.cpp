/*
 * Wraps the ODBC C interface for the rest of the program. Failures become OdbcError exceptions
 * holding the driver's diagnostics, and connect strings are quoted, parsed and built here.
 * Environment and Connection own the environment and connection handles; Connection caches the
 * identifier quote, current catalog and search escape until the next open, and each catalogue read
 * runs on a short-lived CatalogStmt. Statement prepares, binds and runs SQL, keeping every bound
 * value alive in a slot of its own. A BlockCursor made on an executed Statement binds column
 * buffers into its handle, fetches rows in blocks, re-reads any value its cell cut, and releases
 * the handle's bindings when destroyed.
 */
#include "odbc/odbc.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "base/text.hpp"

namespace ovd::odbc {

using base::lowerAscii;

namespace {

// SQL_SUCCESS_WITH_INFO and SQL_NO_DATA do not count as failures here; callers that care about
// SQL_NO_DATA test it before calling check.
bool failed(SQLRETURN rc) { return rc == SQL_ERROR || rc == SQL_INVALID_HANDLE; }

[[noreturn]] void raise(std::string context, SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN rc) {
    std::vector<Diagnostic> diags;
    // An invalid handle cannot be asked for diagnostics, so one record is made up; a null handle
    // leaves the error with its context only.
    if (rc == SQL_INVALID_HANDLE) {
        diags.push_back({"HY000", 0, "invalid ODBC handle"});
    } else if (handle != SQL_NULL_HANDLE) {
        diags = readDiagnostics(handleType, handle);
    }
    throw OdbcError(std::move(context), std::move(diags));
}

void check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* context) {
    // Throws only when failed() says so; every other return code, SQL_NO_DATA included, passes
    // without a word.
    if (failed(rc)) raise(context, handleType, handle, rc);
}

std::string joinMessages(const std::vector<Diagnostic>& diags) {
    std::string out;
    for (const auto& d : diags) {
        // Empty messages are skipped, so no "; ;" appears.
        if (d.message.empty()) continue;
        if (!out.empty()) out += "; ";
        out += d.message;
    }
    return out;
}

// Context "Cannot read the rows" with messages "a" and "b" gives "Cannot read the rows: a; b"; no
// messages give the context alone, no context the messages alone.
std::string composeWhat(const std::string& context, const std::vector<Diagnostic>& diags) {
    std::string msg = joinMessages(diags);
    if (msg.empty()) return context;
    if (context.empty()) return msg;
    return context + ": " + msg;
}

// Reads one character cell of a catalogue result whole; nullopt for NULL.
std::optional<std::string> getText(SQLHSTMT stmt, SQLUSMALLINT col) {
    // Reads in 512-byte parts, each full part holding 511 bytes and a terminator: a 700-byte value
    // comes as 511 bytes with SQL_SUCCESS_WITH_INFO, then the last 189 with SQL_SUCCESS.
    // SQL_NO_DATA on the first call gives an empty string.
    std::string out;
    char buf[512];
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        check(rc, SQL_HANDLE_STMT, stmt, "Cannot read a catalogue value");
        if (ind == SQL_NULL_DATA) return std::nullopt;
        // A part cut by the buffer reports the length still unread, or SQL_NO_TOTAL; only then is
        // another part asked for.
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))) {
            out.append(buf, sizeof buf - 1);
            continue;
        }
        out.append(buf, static_cast<size_t>(ind));
        break;
    }
    return out;
}

std::optional<long> getLong(SQLHSTMT stmt, SQLUSMALLINT col) {
    // Reads into a 32-bit SQLINTEGER as SQL_C_SLONG; a NULL becomes nullopt, so the caller's
    // default applies.
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    check(SQLGetData(stmt, col, SQL_C_SLONG, &v, 0, &ind), SQL_HANDLE_STMT, stmt,
          "Cannot read a catalogue value");
    if (ind == SQL_NULL_DATA) return std::nullopt;
    return v;
}

// Catalogue arguments: nullptr for "not given", else the text.
SQLCHAR* arg(const std::string* s) {
    // ODBC's catalogue functions take non-const pointers; the pointer is valid only while the
    // string lives, so each caller keeps its strings in locals for the whole call.
    return s ? reinterpret_cast<SQLCHAR*>(const_cast<char*>(s->c_str())) : nullptr;
}
// A null argument goes with length 0.
SQLSMALLINT argLen(const std::string* s) { return s ? static_cast<SQLSMALLINT>(s->size()) : 0; }

// Sets a time limit the driver may not support: those are used where they
// exist, and a driver that refuses one simply waits as before.
void setStatementTimeout(SQLHSTMT stmt, SQLULEN seconds) {
    // Zero leaves the driver's own default in place.
    if (seconds > 0) SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
}

// A statement handle for one catalogue call.
struct CatalogStmt {
    // Owns one statement handle; copying is deleted, so only this object frees it.
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit CatalogStmt(SQLHDBC dbc) {
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, "Cannot make a statement");
        // Catalogue calls get the same statement limit as ordinary statements, read afresh from
        // the settings for each handle.
        setStatementTimeout(h, timeoutsFromSettings().statement);
    }
    ~CatalogStmt() {
        if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    CatalogStmt(const CatalogStmt&) = delete;
    CatalogStmt& operator=(const CatalogStmt&) = delete;
    // Returns false at the end of the result and throws on a failed fetch, so callers simply loop
    // while it returns true.
    bool fetch(const char* context) {
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) return false;
        check(rc, SQL_HANDLE_STMT, h, context);
        return true;
    }
};

std::string getInfoText(SQLHDBC dbc, SQLUSMALLINT info, const char* context) {
    char buf[512];
    SQLSMALLINT len = 0;
    check(SQLGetInfo(dbc, info, buf, sizeof buf, &len), SQL_HANDLE_DBC, dbc, context);
    // SQLGetInfo reports the full length even when it cut the text; clamping keeps the copy inside
    // the 511 bytes the buffer holds before its terminator.
    len = std::clamp<SQLSMALLINT>(len, 0, static_cast<SQLSMALLINT>(sizeof buf - 1));
    return std::string(buf, static_cast<size_t>(len));
}

}  // namespace

// ---------------------------------------------------------------- errors

OdbcError::OdbcError(std::string context, std::vector<Diagnostic> diagnostics)
    : std::runtime_error(composeWhat(context, diagnostics)), diags_(std::move(diagnostics)) {}

// The native code and SQLSTATE come from the first record only; with no records they are 0 and "".
int32_t OdbcError::native() const noexcept { return diags_.empty() ? 0 : diags_.front().native; }

std::string OdbcError::sqlstate() const { return diags_.empty() ? std::string() : diags_.front().sqlstate; }

std::string OdbcError::driverMessage() const { return joinMessages(diags_); }

// "Syntax error:\n near FROM\n" becomes "Syntax error: near FROM": after ':' only a space joins
// the lines, the trailing break is dropped, and after a plain word "; " would join them.
std::string flattenMessage(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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
    // Records are numbered from 1; the first number answered with SQL_NO_DATA or an error ends the
    // list.
    for (SQLSMALLINT rec = 1;; ++rec) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        std::vector<SQLCHAR> msg(1024);
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(handleType, handle, rec, state, &native, msg.data(),
                                     static_cast<SQLSMALLINT>(msg.size()), &len);
        // A message longer than 1024 bytes is reported with its full length, so the record is read
        // again with that many bytes plus one for the terminator.
        if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(msg.size())) {
            msg.resize(static_cast<size_t>(len) + 1);
            rc = SQLGetDiagRec(handleType, handle, rec, state, &native, msg.data(),
                               static_cast<SQLSMALLINT>(msg.size()), &len);
        }
        if (!SQL_SUCCEEDED(rc)) break;
        // Keeps the length inside the buffer whatever the driver reported.
        len = std::clamp<SQLSMALLINT>(len, 0, static_cast<SQLSMALLINT>(msg.size() - 1));
        Diagnostic d;
        // A SQLSTATE has at most five characters; strnlen stops at the terminator or at five.
        d.sqlstate.assign(reinterpret_cast<char*>(state), strnlen(reinterpret_cast<char*>(state), 5));
        d.native = static_cast<int32_t>(native);
        // Some drivers write several lines; every log and summary line holds one.
        d.message = flattenMessage(std::string_view(reinterpret_cast<char*>(msg.data()), static_cast<size_t>(len)));
        out.push_back(std::move(d));
    }
    return out;
}

// ---------------------------------------------------------------- connect strings

std::string quoteConnectValue(std::string_view value) {
    // Braces are needed for ";", "{" or "}" anywhere or a space at either end: "a;b" becomes
    // "{a;b}", "x}y" becomes "{x}}y}" and " pw" becomes "{ pw}". An empty value stays empty, and a
    // tab at an end does not count.
    bool needs = value.find_first_of(";{}") != std::string_view::npos ||
                 (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needs) return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::vector<std::pair<std::string, std::string>> parseConnectString(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    // Splits "key=value" parts at ";". A part without "=" is skipped, keys are kept untrimmed, and
    // repeated keys are all kept in order: "DSN=a;PWD={x;}}y};UID=u" gives DSN=a, PWD=x;}y and
    // UID=u.
    size_t i = 0;
    while (i < text.size()) {
        const size_t eq = text.find('=', i);
        const size_t semi = text.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi == std::string_view::npos ? text.size() : semi + 1;  // a part without "=": skipped
            continue;
        }
        std::string key(text.substr(i, eq - i));
        std::string value;
        i = eq + 1;
        // A braced value runs to the first "}" not followed by another, and "}}" stands for one
        // "}"; a brace that never closes takes the rest of the text as the value.
        if (i < text.size() && text[i] == '{') {
            for (++i; i < text.size(); ++i) {
                if (text[i] == '}') {
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i];
            }
            // Anything between the closing brace and the next ";" is dropped.
            const size_t end = text.find(';', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            const size_t end = text.find(';', i);
            value = std::string(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? text.size() : end + 1;
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

std::string buildConnectString(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string out;
    // Every attribute ends with ";" and every value goes through quoteConnectValue, so
    // parseConnectString reads the result back to the same pairs as long as no key holds "=" or
    // ";".
    for (const auto& [key, value] : attributes) {
        out += key;
        out += '=';
        out += quoteConnectValue(value);
        out += ';';
    }
    return out;
}

// ---------------------------------------------------------------- time limits

std::optional<SQLULEN> timeoutFromSetting(const char* text, SQLULEN fallback) {
    // Null or blank text gives the fallback. Otherwise only digits are taken after trimming: "  30
    // " gives 30, while "30s", "-1" or "90000" give nullopt.
    if (!text) return fallback;
    const std::string_view v = base::trimWhiteSpace(text);
    if (v.empty()) return fallback;
    unsigned long seconds = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    // A day is far beyond any sensible wait and keeps the value inside every driver's range.
    if (ec != std::errc() || end != v.data() + v.size() || seconds > 86400) return std::nullopt;
    return static_cast<SQLULEN>(seconds);
}

Timeouts timeoutsFromSettings() {
    // A server that stops answering in the middle of a statement would hold a
    // batch run for ever; ten minutes is far beyond any single catalogue call
    // or block fetch.
    Timeouts t;
    // A setting that cannot be read leaves the default from Timeouts' own initialisers in place,
    // without any error.
    t.login = timeoutFromSetting(std::getenv(kLoginTimeoutVariable), t.login).value_or(t.login);
    t.statement = timeoutFromSetting(std::getenv(kQueryTimeoutVariable), t.statement).value_or(t.statement);
    return t;
}

// ---------------------------------------------------------------- environment

Environment::Environment() {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_);
    if (!SQL_SUCCEEDED(rc)) {
        // With no handle there are no diagnostics to read, so a record is made up; henv_ is nulled
        // so that no handle that was never made gets freed.
        henv_ = SQL_NULL_HENV;
        throw OdbcError("Cannot make the ODBC environment",
                        {{"HY001", 0, "the driver manager could not allocate an environment handle"}});
    }
    // ODBC needs the version set before any connection handle is allocated on the environment.
    rc = SQLSetEnvAttr(henv_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (failed(rc)) {
        auto diags = readDiagnostics(SQL_HANDLE_ENV, henv_);
        // A constructor that throws gets no destructor call, so the handle is freed here, after
        // its diagnostics are read.
        SQLFreeHandle(SQL_HANDLE_ENV, henv_);
        henv_ = SQL_NULL_HENV;
        throw OdbcError("Cannot set the ODBC version", std::move(diags));
    }
}

namespace {

using base::equalAsciiNoCase;
using base::trimWhiteSpace;

// The "Driver=" attribute of an installed driver of that name.
std::string installedDriverFile(SQLHENV henv, const std::string& name) {
    SQLCHAR desc[512];
    SQLCHAR attrs[4096];
    SQLSMALLINT descLen = 0, attrsLen = 0;
    std::string found;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;; dir = SQL_FETCH_NEXT) {
        SQLRETURN rc = SQLDrivers(henv, dir, desc, sizeof desc, &descLen, attrs, sizeof attrs, &attrsLen);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!found.empty()) continue;  // read to the end, so the next listing starts afresh
        const std::string driverName(reinterpret_cast<char*>(desc), strnlen(reinterpret_cast<char*>(desc), sizeof desc));
        // Driver names compare without ASCII letter case; only the first listed match is read.
        if (!equalAsciiNoCase(driverName, name)) continue;
        // Attributes: "key=value" texts, each ended by a NUL, the list by a second one.
        const char* p = reinterpret_cast<const char*>(attrs);
        const char* end = p + sizeof attrs;
        // Walks the NUL-ended pairs to the empty one or the buffer's end; the key "Driver" is
        // matched after trimming and without letter case, and its value is trimmed.
        while (p < end && *p) {
            const std::string_view pair(p, strnlen(p, static_cast<size_t>(end - p)));
            const size_t eq = pair.find('=');
            if (eq != std::string_view::npos && equalAsciiNoCase(trimWhiteSpace(pair.substr(0, eq)), "Driver"))
                found = trimWhiteSpace(pair.substr(eq + 1));
            p += pair.size() + 1;
        }
    }
    return found;
}

// The driver named by a data source, as the driver manager lists it.
std::string dataSourceDriver(SQLHENV henv, const std::string& dsn) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR desc[1024];
    SQLSMALLINT nameLen = 0, descLen = 0;
    std::string found;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;; dir = SQL_FETCH_NEXT) {
        SQLRETURN rc = SQLDataSources(henv, dir, name, sizeof name, &nameLen, desc, sizeof desc, &descLen);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!found.empty()) continue;
        const std::string dsName(reinterpret_cast<char*>(name), strnlen(reinterpret_cast<char*>(name), sizeof name));
        // For a data source the driver manager's description is the name of the driver it uses;
        // the first listed source of that name, compared without letter case, decides.
        if (equalAsciiNoCase(dsName, dsn))
            found.assign(reinterpret_cast<char*>(desc), strnlen(reinterpret_cast<char*>(desc), sizeof desc));
    }
    return found;
}

}  // namespace

std::string Environment::driverFileFor(std::string_view connectString) const {
    std::string driver, dsn;
    // Only the first DRIVER and the first DSN count, each matched after trimming its key.
    for (const auto& [key, value] : parseConnectString(connectString)) {
        const std::string_view k = trimWhiteSpace(key);
        if (driver.empty() && equalAsciiNoCase(k, "DRIVER")) driver = value;
        if (dsn.empty() && equalAsciiNoCase(k, "DSN")) dsn = value;
    }
    // A DRIVER given in the string beats the one its DSN names.
    if (driver.empty() && !dsn.empty()) driver = dataSourceDriver(henv_, dsn);
    // A value holding "/" is taken as the library path itself; otherwise the installed driver of
    // that name gives its "Driver=" path, and "" means none was found.
    if (driver.empty() || driver.find('/') != std::string::npos) return driver;
    return installedDriverFile(henv_, driver);
}

Environment::~Environment() {
    if (henv_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, henv_);
}

// ---------------------------------------------------------------- catalogue types

std::string TableRef::displayName() const { return schema.empty() ? name : schema + "." + name; }

// ---------------------------------------------------------------- connection

Connection::Connection(std::shared_ptr<Environment> env) : env_(std::move(env)) {
    // Without an environment no handle can be allocated; a failed allocation leaves its
    // diagnostics on the environment handle.
    if (!env_) throw OdbcError("Cannot make a connection", {{"HY009", 0, "no ODBC environment"}});
    check(SQLAllocHandle(SQL_HANDLE_DBC, env_->handle(), &hdbc_), SQL_HANDLE_ENV, env_->handle(),
          "Cannot make a connection");
}

Connection::~Connection() {
    // The connection must be disconnected before its handle is freed.
    close();
    if (hdbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
}

void Connection::open(const std::string& connectString) {
    // Reopening disconnects first, so one object can connect again and again.
    close();
    // A server that accepts the connection and then never answers must not
    // hold a run for ever.
    const Timeouts limits = timeoutsFromSettings();
    // The login limit is set even when zero, which ODBC takes as no limit; the return codes of
    // both attributes are ignored, so a driver without them connects as usual.
    SQLSetConnectAttr(hdbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(limits.login), 0);
    if (limits.statement > 0)
        SQLSetConnectAttr(hdbc_, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(limits.statement), 0);
    // Drivers that bound their waits only through options of their own get
    // them here, on every connect.
    std::string connect = connectString;
    // The driver is found from the string as given, before options are added, and it decides which
    // refusals and extra options apply.
    const std::string driverFile = env_->driverFileFor(connectString);
    // A value the driver would split or misread stops the connect before anything reaches the
    // driver.
    if (auto refused = unsafeValueFor(driverFile, connectString))
        throw OdbcError("Cannot connect to the data source", {{"HY000", 0, *refused}});
    const std::string options = timeoutOptionsFor(driverFile, limits);
    if (!options.empty()) {
        // "DSN=x" with the keepalive options becomes
        // "DSN=x;KeepaliveTime=30;KeepaliveInterval=10;".
        if (!connect.empty() && connect.back() != ';') connect += ';';
        connect += options;
    }
    // The completed connect string the driver hands back holds the password:
    // it is neither kept nor shown.
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(hdbc_, nullptr,
                                    reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS, out, sizeof out,
                                    &outLen, SQL_DRIVER_NOPROMPT);
    std::memset(out, 0, sizeof out);
    if (!SQL_SUCCEEDED(rc)) {
        std::vector<Diagnostic> diags = readDiagnostics(SQL_HANDLE_DBC, hdbc_);
        // A driver may fail without leaving records; a generic 08001 record still tells the caller
        // what happened.
        if (diags.empty()) diags.push_back({"08001", 0, "the driver could not connect"});
        throw OdbcError("Cannot connect to the data source", std::move(diags));
    }
    open_ = true;
    // The quote, catalog and search escape belong to the server just reached; clearing them makes
    // the next use ask it again.
    quote_.clear();
    catalog_.reset();
    escape_.reset();
}

void Connection::close() noexcept {
    // Does nothing when not open, so the destructor and open can call it at any time.
    if (!open_) return;
    SQLRETURN rc = SQLDisconnect(hdbc_);
    if (rc == SQL_ERROR) {
        // An open transaction blocks the disconnect: end it, then try again.
        SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_ROLLBACK);
        SQLDisconnect(hdbc_);
    }
    open_ = false;
    quote_.clear();
}

void Connection::setAutocommit(bool on) {
    // SQL_IS_UINTEGER tells the driver manager the value travels in the pointer argument itself.
    check(SQLSetConnectAttr(hdbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                            SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, hdbc_, on ? "Cannot turn autocommit on" : "Cannot turn autocommit off");
}

void Connection::commit() {
    // Ends the transaction for every statement of this connection at once.
    check(SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_COMMIT), SQL_HANDLE_DBC, hdbc_, "Cannot commit the transaction");
}

void Connection::rollback() {
    check(SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_ROLLBACK), SQL_HANDLE_DBC, hdbc_,
          "Cannot roll back the transaction");
}

std::string Connection::driverName() { return getInfoText(hdbc_, SQL_DRIVER_NAME, "Cannot read the driver name"); }

std::string Connection::dbmsName() { return getInfoText(hdbc_, SQL_DBMS_NAME, "Cannot read the database name"); }

std::string Connection::identifierQuote() {
    // Asked once per connection. A driver answers " " when it does not quote identifiers; an empty
    // answer is stored as " " too, so the cache counts as filled and quoteIdentifier treats both
    // alike.
    if (quote_.empty()) {
        quote_ = getInfoText(hdbc_, SQL_IDENTIFIER_QUOTE_CHAR, "Cannot read the identifier quote");
        if (quote_.empty()) quote_ = " ";
    }
    return quote_;
}

std::string Connection::quoteIdentifier(std::string_view name) {
    std::string q = identifierQuote();
    // With no quote character the name goes into SQL as it is.
    if (q == " ") return std::string(name);
    std::string out = q;
    // Each quote inside the name is doubled: with '"' the name a"b becomes "a""b". The comparison
    // takes the whole quote text, so a quote of several characters is doubled as one unit.
    for (size_t i = 0; i < name.size();) {
        if (name.compare(i, q.size(), q) == 0) {
            out += q;
            out += q;
            i += q.size();
        } else {
            out += name[i++];
        }
    }
    out += q;
    return out;
}

std::string Connection::qualifiedName(const TableRef& table) {
    // A table without a schema is named by its name alone; the catalog never enters the name.
    if (table.schema.empty()) return quoteIdentifier(table.name);
    return quoteIdentifier(table.schema) + "." + quoteIdentifier(table.name);
}

std::vector<TableRef> Connection::tables() {
    CatalogStmt st(hdbc_);
    // A schema pattern of "%" lists every schema; some drivers list only the
    // default one when it is left out.
    const std::string schema = "%", table = "%", types = "TABLE,VIEW";
    // A null catalogue argument asks for every catalog; inOwnCatalog then narrows the rows.
    check(SQLTables(st.h, nullptr, 0, arg(&schema), argLen(&schema), arg(&table), argLen(&table),
                    arg(&types), argLen(&types)),
          SQL_HANDLE_STMT, st.h, "Cannot list the tables");
    std::vector<TableRef> out;
    while (st.fetch("Cannot list the tables")) {
        TableRef t;
        // Columns 1 to 4 of the SQLTables result are catalog, schema, name and type, read in that
        // order; NULLs become empty strings.
        t.catalog = getText(st.h, 1).value_or("");
        t.schema = getText(st.h, 2).value_or("");
        t.name = getText(st.h, 3).value_or("");
        t.type = getText(st.h, 4).value_or("");
        if (inOwnCatalog(t)) out.push_back(std::move(t));
    }
    return out;
}

bool Connection::inOwnCatalog(const TableRef& table) {
    // The current catalog is read once per connection; a failed read caches "", and every table
    // then counts as the connection's own.
    if (!catalog_) {
        char buf[512];
        SQLINTEGER len = 0;
        SQLRETURN rc = SQLGetConnectAttr(hdbc_, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len);
        // The reported length is clamped, so a cut or negative length cannot reach past the
        // buffer.
        catalog_ = SQL_SUCCEEDED(rc) ? std::string(buf, static_cast<size_t>(std::clamp<SQLINTEGER>(len, 0, sizeof buf - 1)))
                                     : std::string();
    }
    // Without a schema the catalog is the only thing that tells two tables
    // of one name apart, and the short names the program shows drop it.
    return catalog_->empty() || table.catalog.empty() || !table.schema.empty() || table.catalog == *catalog_;
}

namespace {

// Escapes the search-pattern characters of a catalogue pattern argument.
std::string escapePattern(const std::string& s, const std::string& esc) {
    // With escape "\" the name "a_b" becomes "a\_b" and "a\b" becomes "a\\b"; only the escape's
    // first character is itself escaped, and an empty escape leaves the text as it is.
    if (esc.empty()) return s;
    std::string out;
    for (char c : s) {
        if (c == '_' || c == '%' || esc.find(c) == 0) out += esc;
        out += c;
    }
    return out;
}

}  // namespace

// A name holding no escape character matches itself as a pattern, and a
// driver takes it as it is: the SQLite driver answers a plain name in less
// than half the time of an escaped one. What its "_" or "%" matches besides
// is dropped where the rows are read.
std::string Connection::namePattern(const std::string& name) {
    // The escape is read once per connection. An empty escape holds no character to find, so every
    // name then goes unescaped.
    if (!escape_) escape_ = getInfoText(hdbc_, SQL_SEARCH_PATTERN_ESCAPE, "Cannot read the search escape");
    return name.find_first_of(*escape_) == std::string::npos ? name : escapePattern(name, *escape_);
}

std::optional<TableRef> Connection::findTable(std::string_view displayName) {
    // Asks the catalogue for the one table rather than reading the whole list,
    // so resolving every table of a large source stays linear. A name such as
    // "a.b.c" may split anywhere, and a table without schema may hold dots.
    const std::string types = "TABLE,VIEW";
    // "a.b.c" gives three tries: any schema with table "a.b.c", schema "a" with table "b.c", then
    // schema "a.b" with table "c". The first try keeps "%" as a true wildcard, while split schemas
    // go through namePattern.
    std::vector<std::pair<std::string, std::string>> tries{{"%", std::string(displayName)}};
    for (size_t dot = displayName.find('.'); dot != std::string_view::npos; dot = displayName.find('.', dot + 1))
        tries.emplace_back(namePattern(std::string(displayName.substr(0, dot))),
                           std::string(displayName.substr(dot + 1)));
    for (size_t i = 0; i < tries.size(); ++i) {
        const std::string schema = tries[i].first;
        const std::string table = namePattern(tries[i].second);
        // Each try runs on a fresh statement, freed before the next try starts.
        CatalogStmt st(hdbc_);
        check(SQLTables(st.h, nullptr, 0, arg(&schema), argLen(&schema), arg(&table), argLen(&table), arg(&types),
                        argLen(&types)),
              SQL_HANDLE_STMT, st.h, "Cannot list the tables");
        while (st.fetch("Cannot list the tables")) {
            TableRef t;
            t.catalog = getText(st.h, 1).value_or("");
            t.schema = getText(st.h, 2).value_or("");
            t.name = getText(st.h, 3).value_or("");
            t.type = getText(st.h, 4).value_or("");
            // The exact comparison drops rows that a "_" or "%" let through; the first exact match
            // in the connection's own catalog wins, in try order.
            if (t.displayName() == displayName && inOwnCatalog(t)) return t;
        }
    }
    return std::nullopt;
}

std::vector<ColumnInfo> Connection::columns(const TableRef& table) {
    CatalogStmt st(hdbc_);
    // The catalog is an ordinary argument and goes as it is, while schema and table are patterns;
    // an empty catalog or schema is sent as null, meaning any.
    const std::string catalog = table.catalog;
    const std::string schema = namePattern(table.schema);
    const std::string name = namePattern(table.name);
    check(SQLColumns(st.h, table.catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                     table.schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name),
                     nullptr, 0),
          SQL_HANDLE_STMT, st.h, "Cannot list the columns");
    std::vector<ColumnInfo> out;
    while (st.fetch("Cannot list the columns")) {
        // A pattern (and a driver without a working escape) may match more
        // than the one table.
        if (getText(st.h, 2).value_or("") != table.schema || getText(st.h, 3).value_or("") != table.name)
            continue;
        // After the two checks the fields are read in rising column order: 4 name, 5 SQL type, 6
        // type name, 7 size, 9 decimal digits, 11 nullability, 17 ordinal.
        ColumnInfo c;
        c.name = getText(st.h, 4).value_or("");
        c.sqlType = static_cast<SQLSMALLINT>(getLong(st.h, 5).value_or(0));
        c.typeName = getText(st.h, 6).value_or("");
        // Signedness is judged from the type name's text, such as "int unsigned".
        c.isUnsigned = lowerAscii(c.typeName).find("unsigned") != std::string::npos;
        c.columnSize = getLong(st.h, 7).value_or(0);
        c.decimalDigits = static_cast<SQLSMALLINT>(getLong(st.h, 9).value_or(0));
        // SQL_NULLABLE_UNKNOWN counts as nullable; only SQL_NO_NULLS gives false.
        c.nullable = getLong(st.h, 11).value_or(SQL_NULLABLE_UNKNOWN) != SQL_NO_NULLS;
        // Without an ordinal the column takes its place in the result, counted from 1.
        c.ordinal = static_cast<int>(getLong(st.h, 17).value_or(static_cast<long>(out.size()) + 1));
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<IndexInfo> Connection::primaryKey(const TableRef& table) {
    CatalogStmt st(hdbc_);
    // Primary-key arguments are exact names, not patterns, so they go unescaped.
    const std::string catalog = table.catalog, schema = table.schema, name = table.name;
    check(SQLPrimaryKeys(st.h, catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                         schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name)),
          SQL_HANDLE_STMT, st.h, "Cannot read the primary key");
    std::vector<std::pair<long, std::string>> cols;
    std::string pkName;
    while (st.fetch("Cannot read the primary key")) {
        std::string col = getText(st.h, 4).value_or("");
        // A missing key position falls back to the row's place; the key's name comes from the
        // first row that gives one.
        long seq = getLong(st.h, 5).value_or(static_cast<long>(cols.size()) + 1);
        if (pkName.empty()) pkName = getText(st.h, 6).value_or("");
        cols.emplace_back(seq, std::move(col));
    }
    if (cols.empty()) return {};
    // The stable sort keeps the driver's row order among equal positions.
    std::stable_sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    IndexInfo idx;
    idx.name = pkName;
    idx.unique = true;
    // The flag uniqueIndexes sets for a descending column stays false here.
    for (auto& [seq, col] : cols) idx.columns.emplace_back(std::move(col), false);
    // A one-column key has no order to correct, so the index query runs only for two or more
    // columns.
    if (idx.columns.size() > 1) keyOrderFromIndex(table, idx);
    return {std::move(idx)};
}

void Connection::keyOrderFromIndex(const TableRef& table, IndexInfo& key) {
    // Some drivers number a key's columns by their place in the table, not in
    // the key. The index that backs the key lists them in the key's order: the
    // one of the key's name, else the unique index over the same columns.
    CatalogStmt st(hdbc_);
    const std::string catalog = table.catalog, schema = table.schema, name = table.name;
    // Only unique indexes are asked for, and SQL_QUICK spares the driver from computing
    // statistics.
    check(SQLStatistics(st.h, catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                        schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name),
                        SQL_INDEX_UNIQUE, SQL_QUICK),
          SQL_HANDLE_STMT, st.h, "Cannot read the indexes");
    std::vector<std::pair<std::string, std::vector<std::pair<long, std::string>>>> indexes;
    while (st.fetch("Cannot read the indexes")) {
        // Statistics rows are skipped, and a NULL NON_UNIQUE counts as not unique, so that row is
        // skipped as well.
        if (getLong(st.h, 7).value_or(SQL_TABLE_STAT) == SQL_TABLE_STAT) continue;
        if (getLong(st.h, 4).value_or(1) != SQL_FALSE) continue;
        std::string idxName = getText(st.h, 6).value_or("");
        long seq = getLong(st.h, 8).value_or(0);
        auto col = getText(st.h, 9);
        // An expression column names no column and takes no part in the comparison.
        if (!col) continue;
        // Rows of one index are gathered under its name, in the order indexes first appear.
        auto it = std::find_if(indexes.begin(), indexes.end(), [&](const auto& x) { return x.first == idxName; });
        if (it == indexes.end()) {
            indexes.emplace_back(idxName, std::vector<std::pair<long, std::string>>{});
            it = indexes.end() - 1;
        }
        it->second.emplace_back(seq, std::move(*col));
    }
    std::vector<std::string> keyColumns;
    for (const auto& c : key.columns) keyColumns.push_back(c.first);
    std::vector<std::string> sortedKey = keyColumns;
    std::sort(sortedKey.begin(), sortedKey.end());
    const std::vector<std::string>* chosen = nullptr;
    std::vector<std::vector<std::string>> ordered;
    // chosen points into ordered; reserving all the room first keeps push_back from reallocating,
    // so that pointer stays valid.
    ordered.reserve(indexes.size());
    for (auto& [idxName, cols] : indexes) {
        std::stable_sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> names;
        for (auto& c : cols) names.push_back(c.second);
        std::vector<std::string> sortedNames = names;
        std::sort(sortedNames.begin(), sortedNames.end());
        ordered.push_back(std::move(names));
        // Only an index over exactly the key's columns, in any order, qualifies; the first such
        // index is taken unless a later one carries the key's own name.
        if (sortedNames != sortedKey) continue;
        if (!chosen || (!key.name.empty() && idxName == key.name)) chosen = &ordered.back();
    }
    // With the key reported as (a, b) by table place and its index over (b, a), the key becomes
    // (b, a); when the orders agree or no index qualifies, the key stays as it was.
    if (!chosen || *chosen == keyColumns) return;
    key.columns.clear();
    for (const auto& c : *chosen) key.columns.emplace_back(c, false);
}

std::vector<IndexInfo> Connection::uniqueIndexes(const TableRef& table) {
    CatalogStmt st(hdbc_);
    const std::string catalog = table.catalog, schema = table.schema, name = table.name;
    check(SQLStatistics(st.h, catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                        schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name),
                        SQL_INDEX_UNIQUE, SQL_QUICK),
          SQL_HANDLE_STMT, st.h, "Cannot read the indexes");
    // One index being assembled: its columns with their positions and descending flags, and
    // whether it rests on an expression.
    struct Building {
        IndexInfo info;
        std::vector<std::pair<long, std::pair<std::string, bool>>> cols;
        bool expression = false;
    };
    std::vector<Building> list;
    // Maps an index name to its place in list, kept as a number rather than a pointer so that list
    // may grow.
    std::map<std::string, size_t> byName;
    while (st.fetch("Cannot read the indexes")) {
        auto type = getLong(st.h, 7).value_or(SQL_TABLE_STAT);
        if (type == SQL_TABLE_STAT) continue;
        auto nonUnique = getLong(st.h, 4).value_or(1);
        if (nonUnique != SQL_FALSE) continue;
        std::string idxName = getText(st.h, 6).value_or("");
        long seq = getLong(st.h, 8).value_or(0);
        auto col = getText(st.h, 9);
        auto ascDesc = getText(st.h, 10);
        auto [it, fresh] = byName.try_emplace(idxName, list.size());
        if (fresh) {
            list.emplace_back();
            list.back().info.name = idxName;
            list.back().info.unique = true;
        }
        Building& b = list[it->second];
        if (!col) {
            b.expression = true;  // an index on an expression names no column
            continue;
        }
        // An ASC_OR_DESC of "D" marks a descending column; "A" or NULL gives false.
        b.cols.push_back({seq, {*col, ascDesc && *ascDesc == "D"}});
    }
    std::vector<IndexInfo> out;
    if (list.empty()) return out;
    // An index on an expression cannot serve as a key of plain columns. Some
    // drivers report no column for it, others the expression's text.
    std::vector<std::string> known;
    // A second catalogue query names the table's real columns, so an index naming any other text
    // counts as an expression.
    for (auto& c : columns(table)) known.push_back(std::move(c.name));
    for (auto& b : list) {
        for (const auto& c : b.cols)
            if (std::find(known.begin(), known.end(), c.second.first) == known.end()) b.expression = true;
        // Expression indexes and indexes with no usable column are left out; the rest come out in
        // first-seen order, each with its columns sorted by position.
        if (b.expression || b.cols.empty()) continue;
        std::stable_sort(b.cols.begin(), b.cols.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto& c : b.cols) b.info.columns.push_back(std::move(c.second));
        out.push_back(std::move(b.info));
    }
    return out;
}

// ---------------------------------------------------------------- value kinds

ValueKind valueKindFor(SQLSMALLINT sqlType, SQLSMALLINT decimalDigits) {
    // DECIMAL and NUMERIC with scale 0 count as Integer whatever their precision, while
    // NUMERIC(10,2) stays Text so no digit is lost; every type not listed, dates and characters
    // included, is Text.
    switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        return ValueKind::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return ValueKind::Real;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return decimalDigits == 0 ? ValueKind::Integer : ValueKind::Text;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return ValueKind::Blob;
    default:
        return ValueKind::Text;
    }
}

// ---------------------------------------------------------------- statement

struct Statement::Param {
    // One slot serves every kind, and only the field of the bound kind is used. ind is the length
    // or NULL indicator the driver reads at execute time, so it must live as long as the binding.
    int64_t i = 0;
    double d = 0;
    std::string text;
    std::vector<unsigned char> blob;
    SQLLEN ind = 0;
};

Statement::Statement(Connection& connection) {
    // A statement needs an open connection; hdbc_ is kept so a BlockCursor can ask the connection
    // what SQLGetData may do.
    if (!connection.isOpen())
        throw OdbcError("Cannot make a statement", {{"08003", 0, "the connection is not open"}});
    hdbc_ = connection.handle();
    check(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt_), SQL_HANDLE_DBC, hdbc_, "Cannot make a statement");
    // Each statement gets the statement limit from the settings as it stands when the statement is
    // made.
    setStatementTimeout(hstmt_, timeoutsFromSettings().statement);
}

// Callers take the data pointer before moving the parameter in; moving a unique_ptr leaves its
// object in place, so data and &param->ind stay valid once the slot holds it.
void Statement::bindKept(SQLUSMALLINT index, std::unique_ptr<Param> param, SQLSMALLINT cType,
                         SQLSMALLINT sqlType, SQLULEN size, SQLPOINTER data, SQLLEN length, SQLSMALLINT digits) {
    // The value lives in the parameter's own slot, which outlives the execute.
    check(SQLBindParameter(hstmt_, index, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, length, &param->ind),
          SQL_HANDLE_STMT, hstmt_, "Cannot bind a parameter");
    // One slot per parameter, so binding again before each execute keeps memory flat.
    if (params_.size() < index) params_.resize(index);
    // Slots are 1-based, so parameter 3 lives in params_[2]. A slot bound again frees its old
    // value only after the driver is bound to the new one, and a failed bind throws before the old
    // value is touched.
    params_[index - 1] = std::move(param);
}

Statement::~Statement() {
    if (hstmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
}

// Zero is ODBC's no limit.
void Statement::setMaxRows(SQLULEN rows) {
    check(SQLSetStmtAttr(hstmt_, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_HANDLE_STMT,
          hstmt_, "Cannot set the row limit");
}

void Statement::prepare(const std::string& sql) {
    // Order matters: the cursor is closed and the driver's parameter bindings are reset before
    // params_ frees the values they point at.
    closeCursor();
    SQLFreeStmt(hstmt_, SQL_RESET_PARAMS);
    params_.clear();
    check(SQLPrepare(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
          SQL_HANDLE_STMT, hstmt_, "Cannot prepare the statement");
}

void Statement::bindNull(SQLUSMALLINT index) {
    auto p = std::make_unique<Param>();
    p->ind = SQL_NULL_DATA;
    // VARCHAR needs a column size above zero, so 1 stands in; the NULL indicator means no data is
    // read.
    bindKept(index, std::move(p), SQL_C_CHAR, SQL_VARCHAR, 1, nullptr, 0);
}

void Statement::bindInt64(SQLUSMALLINT index, int64_t value) {
    auto p = std::make_unique<Param>();
    p->i = value;
    SQLPOINTER data = &p->i;
    // For BIGINT the column size and buffer length are ignored, so both are 0.
    bindKept(index, std::move(p), SQL_C_SBIGINT, SQL_BIGINT, 0, data, 0);
}

void Statement::bindDouble(SQLUSMALLINT index, double value) {
    auto p = std::make_unique<Param>();
    p->d = value;
    SQLPOINTER data = &p->d;
    bindKept(index, std::move(p), SQL_C_DOUBLE, SQL_DOUBLE, 0, data, 0);
}

void Statement::bindText(SQLUSMALLINT index, std::string value) {
    auto p = std::make_unique<Param>();
    p->text = std::move(value);
    // The length goes into ind rather than SQL_NTS, so no terminator is needed and embedded NUL
    // bytes pass. Empty text is bound with column size 1, and above 4000 bytes it goes as
    // SQL_LONGVARCHAR, so 5000 bytes go as SQL_LONGVARCHAR of size 5000.
    const auto length = static_cast<SQLLEN>(p->text.size());
    p->ind = length;
    const SQLULEN size = std::max<SQLULEN>(1, p->text.size());
    SQLPOINTER data = p->text.data();
    bindKept(index, std::move(p), SQL_C_CHAR, size > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR, size, data, length);
}

void Statement::bindBlob(SQLUSMALLINT index, std::vector<unsigned char> value) {
    auto p = std::make_unique<Param>();
    p->blob = std::move(value);
    const auto length = static_cast<SQLLEN>(p->blob.size());
    p->ind = length;
    const SQLULEN size = std::max<SQLULEN>(1, p->blob.size());
    // An empty value still needs a buffer, or drivers take it for NULL.
    SQLPOINTER data = p->blob.empty() ? static_cast<SQLPOINTER>(&p->i) : p->blob.data();
    // The same 4000-byte line decides between VARBINARY and LONGVARBINARY.
    bindKept(index, std::move(p), SQL_C_BINARY, size > 4000 ? SQL_LONGVARBINARY : SQL_VARBINARY, size, data, length);
}

void Statement::bindNull(SQLUSMALLINT index, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->ind = SQL_NULL_DATA;
    // A typed NULL carries the target's SQL type, size and digits, so the driver need not guess
    // them.
    bindKept(index, std::move(p), SQL_C_CHAR, type.sqlType, std::max<SQLULEN>(1, type.size), nullptr, 0, type.digits);
}

void Statement::bindInt64(SQLUSMALLINT index, int64_t value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->i = value;
    SQLPOINTER data = &p->i;
    // The caller's type, size and digits are passed through unchanged.
    bindKept(index, std::move(p), SQL_C_SBIGINT, type.sqlType, type.size, data, 0, type.digits);
}

void Statement::bindDouble(SQLUSMALLINT index, double value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->d = value;
    SQLPOINTER data = &p->d;
    bindKept(index, std::move(p), SQL_C_DOUBLE, type.sqlType, type.size, data, 0, type.digits);
}

void Statement::bindText(SQLUSMALLINT index, std::string value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->text = std::move(value);
    const auto length = static_cast<SQLLEN>(p->text.size());
    p->ind = length;
    // Text meant for a character column may be longer than the column; the
    // source then refuses it with its own message instead of the driver cutting it.
    const SQLULEN size = std::max<SQLULEN>({1, type.size, p->text.size()});
    SQLPOINTER data = p->text.data();
    bindKept(index, std::move(p), SQL_C_CHAR, type.sqlType, size, data, length, type.digits);
}

void Statement::bindBlob(SQLUSMALLINT index, std::vector<unsigned char> value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->blob = std::move(value);
    const auto length = static_cast<SQLLEN>(p->blob.size());
    p->ind = length;
    // As for text, the column size is never smaller than the value itself.
    const SQLULEN size = std::max<SQLULEN>({1, type.size, p->blob.size()});
    SQLPOINTER data = p->blob.empty() ? static_cast<SQLPOINTER>(&p->i) : p->blob.data();
    bindKept(index, std::move(p), SQL_C_BINARY, type.sqlType, size, data, length, type.digits);
}

SQLLEN Statement::rowCount() {
    // -1 remains when the driver reports no count.
    SQLLEN n = -1;
    check(SQLRowCount(hstmt_, &n), SQL_HANDLE_STMT, hstmt_, "Cannot read the number of rows changed");
    return n;
}

bool Statement::execute() {
    SQLRETURN rc = SQLExecute(hstmt_);
    // SQL_NO_DATA, as from an UPDATE or DELETE that matched no row, is no error and gives false.
    if (rc == SQL_NO_DATA) return false;
    check(rc, SQL_HANDLE_STMT, hstmt_, "Cannot run the statement");
    return true;
}

void Statement::executeDirect(const std::string& sql) {
    // A cursor still open on the handle would make the driver refuse the new statement.
    closeCursor();
    SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    // A statement that reports no data still counts as run.
    if (rc == SQL_NO_DATA) return;
    check(rc, SQL_HANDLE_STMT, hstmt_, "Cannot run the statement");
}

// Closing a handle with no open cursor has no effect, so this may be called at any time.
void Statement::closeCursor() noexcept { SQLFreeStmt(hstmt_, SQL_CLOSE); }

// ---------------------------------------------------------------- block cursor

namespace {

// Tells whether the column is read as an 8-byte fixed cell, and sets kind in every case.
bool isFixedKind(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, ValueKind& kind) {
    switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        kind = ValueKind::Integer;
        return true;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        kind = ValueKind::Real;
        return true;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        // Whole numbers that fit 64 bits; wider or scaled ones stay exact as text.
        if (digits == 0 && size > 0 && size <= 18) {
            kind = ValueKind::Integer;
            return true;
        }
        kind = ValueKind::Text;
        return false;
    default:
        // Every other type falls to valueKindFor and is never fixed; binary types come back as
        // Blob.
        kind = valueKindFor(sqlType, digits);
        return false;
    }
}

// Bytes a bound cell of a variable-length column starts with. Long and
// unbounded columns start small and grow to what the data needs.
constexpr SQLLEN kMinWidth = 32;
constexpr SQLLEN kLongStartWidth = 256;
// 4 MiB per column, whatever the block size.
constexpr size_t kColumnBlockBytes = 4u << 20;  // cap of one column's buffer

}  // namespace

struct BlockCursor::Impl {
    enum class Mode {
        Block,   // many rows per fetch; cut values are re-read with SQLSetPos + SQLGetData
        Row,     // one row per fetch; cut values are re-read with SQLGetData
        Unbound  // one row per fetch; every value read with SQLGetData
    };

    struct Column {
        std::string name;
        SQLSMALLINT sqlType = 0;
        ValueKind kind = ValueKind::Text;
        bool fixed = false;
        SQLSMALLINT cType = SQL_C_CHAR;
        // 8 for fixed columns; otherwise the bytes of one cell, where a character cell keeps one
        // byte for the terminator.
        SQLLEN width = 0;  // bytes per cell
        // data holds rows times width bytes, with row r at r times width; ind holds one length or
        // NULL indicator per row.
        std::vector<char> data;
        std::vector<SQLLEN> ind;
        // The current row's value when it was read apart from the block.
        bool spilled = false;
        bool spilledNull = false;
        std::string spill;
        // Holds text made from a number, so asText can return a view; mutable because asText is
        // const.
        mutable std::string scratch;
    };

    SQLHSTMT h = SQL_NULL_HSTMT;
    Mode mode = Mode::Block;
    // Rows per fetch: 1 unless the mode is Block.
    SQLULEN rows = 1;
    std::vector<Column> cols;
    // One status per row, written by the driver through SQL_ATTR_ROW_STATUS_PTR; it is never
    // resized after being handed over, since the driver keeps its address.
    std::vector<SQLUSMALLINT> status;
    // Written by the driver at each fetch through SQL_ATTR_ROWS_FETCHED_PTR.
    SQLULEN fetched = 0;
    SQLULEN pos = 0;      // index of the current row within the block
    bool started = false;
    // Once the end is reached it stays set, and next() answers false without fetching.
    bool done = false;
    std::vector<size_t> growPending;  // columns to widen before the next fetch

    void bindColumn(size_t i) {
        Column& c = cols[i];
        // Reallocating may move the buffer, so the column is bound again right after; otherwise
        // the driver would write into freed memory.
        c.data.assign(static_cast<size_t>(c.width) * rows, 0);
        c.ind.assign(rows, 0);
        check(SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 1), c.cType, c.data.data(), c.width, c.ind.data()),
              SQL_HANDLE_STMT, h, "Cannot bind a result column");
    }

    // Keeps one column's block near 4 MiB: with 1000 rows a cell may grow to 4194 bytes, with one
    // row to the whole 4 MiB, but never below 32.
    SQLLEN widthCap() const { return std::max<SQLLEN>(static_cast<SQLLEN>(kColumnBlockBytes / rows), kMinWidth); }

    // Reads column i of the positioned row whole with SQLGetData.
    void readWhole(size_t i) {
        Column& c = cols[i];
        c.spill.clear();
        c.spilled = true;
        c.spilledNull = false;
        // A fixed column is read again in its bound type, others as binary or character text.
        SQLSMALLINT cType = c.fixed ? c.cType : (c.kind == ValueKind::Blob ? SQL_C_BINARY : SQL_C_CHAR);
        if (c.fixed) {
            // 16 bytes hold the 8-byte integer or double with room to spare; the spill keeps
            // exactly those 8 bytes.
            char buf[16];
            SQLLEN ind = 0;
            check(SQLGetData(h, static_cast<SQLUSMALLINT>(i + 1), cType, buf, sizeof buf, &ind), SQL_HANDLE_STMT,
                  h, "Cannot read a value");
            if (ind == SQL_NULL_DATA) {
                c.spilledNull = true;
            } else {
                c.spill.assign(buf, c.cType == SQL_C_SBIGINT ? sizeof(int64_t) : sizeof(double));
            }
            return;
        }
        // A character part ends in a terminator, so it carries one byte less than the buffer.
        const SQLLEN term = cType == SQL_C_CHAR ? 1 : 0;
        std::vector<char> buf(8192);
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(h, static_cast<SQLUSMALLINT>(i + 1), cType, buf.data(),
                                      static_cast<SQLLEN>(buf.size()), &ind);
            if (rc == SQL_NO_DATA) break;
            check(rc, SQL_HANDLE_STMT, h, "Cannot read a value");
            if (ind == SQL_NULL_DATA) {
                c.spilledNull = true;
                break;
            }
            const SQLLEN room = static_cast<SQLLEN>(buf.size()) - term;
            // A 20000-byte text first brings 8191 bytes with ind 20000; the buffer then grows to
            // 11810 bytes, and the second part brings the last 11809, 20000 in all. Under
            // SQL_NO_TOTAL the buffer keeps its size and parts come until one fits.
            if (ind == SQL_NO_TOTAL || ind > room) {
                c.spill.append(buf.data(), static_cast<size_t>(room));
                // Size the next part to what is left when the driver says so.
                if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind - room + term) > buf.size())
                    buf.resize(static_cast<size_t>(ind - room + term));
                continue;
            }
            c.spill.append(buf.data(), static_cast<size_t>(ind));
            break;
        }
    }

    bool truncated(const Column& c, SQLLEN ind) const {
        if (c.fixed || ind == SQL_NULL_DATA) return false;
        // An unknown length is taken as cut, so the value is read again whole.
        if (ind == SQL_NO_TOTAL) return true;
        // A character cell of width 32 holds 31 bytes: ind 31 fits, 32 was cut. Binary cells use
        // their full width.
        return ind > c.width - (c.cType == SQL_C_CHAR ? 1 : 0);
    }

    // Prepares the current row: values cut by their cell are read whole.
    void settleRow() {
        bool positioned = false;
        for (size_t i = 0; i < cols.size(); ++i) {
            Column& c = cols[i];
            // A value re-read for the previous row no longer applies, so each column starts the
            // row reading from its cell.
            c.spilled = false;
            if (mode == Mode::Unbound) {
                readWhole(i);
                continue;
            }
            SQLLEN ind = c.ind[pos];
            if (!truncated(c, ind)) continue;
            // In Block mode SQLGetData works on the positioned row, so the cursor is put on row
            // pos + 1 (1-based) once, before the first value of this row is read again.
            if (mode == Mode::Block && !positioned) {
                check(SQLSetPos(h, static_cast<SQLSETPOSIROW>(pos + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                      SQL_HANDLE_STMT, h, "Cannot position on a row");
                positioned = true;
            }
            readWhole(i);
            // A column whose cut value had a known length, and which may still widen, is queued
            // once.
            if (ind != SQL_NO_TOTAL && c.width < widthCap() &&
                std::find(growPending.begin(), growPending.end(), i) == growPending.end())
                growPending.push_back(i);
        }
    }

    // Widens the cells of columns whose values did not fit, so later rows of
    // the same shape come in the block.
    void grow() {
        // Runs only before the next fetch, after every row of the block has been read; rebinding
        // earlier would drop the block's data.
        for (size_t i : growPending) {
            Column& c = cols[i];
            SQLLEN need = c.width;
            for (SQLULEN r = 0; r < fetched; ++r)
                if (c.ind[r] != SQL_NULL_DATA && c.ind[r] != SQL_NO_TOTAL) need = std::max(need, c.ind[r] + 1);
            SQLLEN w = c.width;
            while (w < need) w *= 2;
            c.width = std::min(w, widthCap());
            bindColumn(i);
        }
        growPending.clear();
    }

    bool fetchBlock() {
        if (!growPending.empty()) grow();
        fetched = 0;
        std::fill(status.begin(), status.end(), static_cast<SQLUSMALLINT>(SQL_ROW_SUCCESS));
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) return false;
        // SQL_SUCCESS_WITH_INFO, as when a cell cut a value, counts as success; cut cells are
        // settled row by row.
        if (failed(rc)) raise("Cannot read the rows", SQL_HANDLE_STMT, h, rc);
        // A fetch that succeeds with no rows counted also ends the result.
        if (fetched == 0) return false;
        for (SQLULEN r = 0; r < fetched; ++r) {
            // One failed row fails the whole read, with the statement's diagnostics.
            if (status[r] == SQL_ROW_ERROR)
                raise("Cannot read a row", SQL_HANDLE_STMT, h, SQL_ERROR);
        }
        return true;
    }
};

BlockCursor::BlockCursor(Statement& statement, SQLULEN blockRows, ReadMode readMode) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    // The statement must already have been executed with a result; its handle holds the cursor's
    // bindings and attributes until the cursor is destroyed.
    m.h = statement.hstmt_;
    SQLSMALLINT n = 0;
    check(SQLNumResultCols(m.h, &n), SQL_HANDLE_STMT, m.h, "Cannot read the result columns");
    bool anyVariable = false;
    m.cols.resize(static_cast<size_t>(std::max<SQLSMALLINT>(n, 0)));
    for (SQLSMALLINT i = 0; i < n; ++i) {
        Impl::Column& c = m.cols[static_cast<size_t>(i)];
        SQLCHAR name[512];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        check(SQLDescribeCol(m.h, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name, &nameLen, &type, &size,
                             &digits, &nullable),
              SQL_HANDLE_STMT, m.h, "Cannot describe a result column");
        // The name length is clamped to the buffer, so a cut name is read only as far as the
        // buffer holds it.
        c.name.assign(reinterpret_cast<char*>(name),
                      static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLen, 0, sizeof name - 1)));
        c.sqlType = type;
        c.fixed = isFixedKind(type, size, digits, c.kind);
        // An unsigned BIGINT is read as text instead; size 20 later gives a cell of 20 times 4
        // plus 1, that is 81 bytes.
        if (type == SQL_BIGINT) {
            // Read as a signed number, the top half of an unsigned one turns negative.
            SQLLEN isUnsigned = SQL_FALSE;
            if (SQL_SUCCEEDED(SQLColAttribute(m.h, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_UNSIGNED, nullptr, 0,
                                              nullptr, &isUnsigned)) &&
                isUnsigned == SQL_TRUE) {
                c.fixed = false;
                c.kind = ValueKind::Text;
                size = 20;
            }
        }
        // Fixed columns take 8 bytes per cell, as SQL_C_SBIGINT or SQL_C_DOUBLE.
        if (c.fixed) {
            c.cType = c.kind == ValueKind::Integer ? SQL_C_SBIGINT : SQL_C_DOUBLE;
            c.width = 8;
            continue;
        }
        anyVariable = true;
        c.cType = c.kind == ValueKind::Blob ? SQL_C_BINARY : SQL_C_CHAR;
        const bool longType = type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
        // Long types, and sizes unknown or above 8000, start at 256 bytes and grow as values need.
        if (longType || size == 0 || size > 8000) {
            c.width = kLongStartWidth;
        } else {
            // Characters may take up to four bytes each in UTF-8.
            SQLLEN bytes = c.cType == SQL_C_CHAR ? static_cast<SQLLEN>(size) * 4 + 1 : static_cast<SQLLEN>(size);
            // VARCHAR(50) gets 201 bytes, while VARBINARY(10) is raised to the 32-byte minimum.
            c.width = std::max(kMinWidth, bytes);
        }
    }

    // What SQLGetData may do decides how values cut by their cell are read again.
    SQLUINTEGER gd = 0;
    // A failed query leaves no extensions, so SQLGetData counts as able to do the least.
    if (!SQL_SUCCEEDED(SQLGetInfo(statement.hdbc_, SQL_GETDATA_EXTENSIONS, &gd, sizeof gd, nullptr))) gd = 0;
    // An explicit read mode wins. Otherwise, with only fixed columns no value can be cut, so
    // blocks are used; blocks need SQLGetData after SQLSetPos in a block and on bound columns;
    // with bound columns only, one row per fetch; with neither, every value is read unbound.
    if (readMode == ReadMode::Block) {
        m.mode = Impl::Mode::Block;
    } else if (readMode == ReadMode::Row) {
        m.mode = Impl::Mode::Row;
    } else if (readMode == ReadMode::PerCell) {
        m.mode = Impl::Mode::Unbound;
    } else if (!anyVariable) {
        m.mode = Impl::Mode::Block;
    } else if ((gd & SQL_GD_BLOCK) && (gd & SQL_GD_BOUND)) {
        m.mode = Impl::Mode::Block;
    } else if (gd & SQL_GD_BOUND) {
        m.mode = Impl::Mode::Row;
    } else {
        m.mode = Impl::Mode::Unbound;
    }
    // Only Block mode fetches several rows, and a blockRows of 0 becomes 1.
    m.rows = m.mode == Impl::Mode::Block ? std::max<SQLULEN>(1, blockRows) : 1;
    for (auto& c : m.cols)
        if (!c.fixed) c.width = std::min(c.width, m.widthCap());

    try {
        m.status.assign(m.rows, SQL_ROW_SUCCESS);
        // Column-wise binding matches the per-column arrays. The fetch count and status point into
        // Impl, which lives on the heap, so those addresses hold as long as the cursor does.
        check(SQLSetStmtAttr(m.h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
              SQL_HANDLE_STMT, m.h, "Cannot set column-wise binding");
        check(SQLSetStmtAttr(m.h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m.rows), 0), SQL_HANDLE_STMT,
              m.h, "Cannot set the block size");
        check(SQLSetStmtAttr(m.h, SQL_ATTR_ROWS_FETCHED_PTR, &m.fetched, 0), SQL_HANDLE_STMT, m.h,
              "Cannot set the fetch count");
        check(SQLSetStmtAttr(m.h, SQL_ATTR_ROW_STATUS_PTR, m.status.data(), 0), SQL_HANDLE_STMT, m.h,
              "Cannot set the row status");
        // Unbound mode binds nothing, and settleRow reads every value.
        if (m.mode != Impl::Mode::Unbound)
            for (size_t i = 0; i < m.cols.size(); ++i) m.bindColumn(i);
    } catch (...) {
        // The statement must not keep pointers into buffers that are going away.
        releaseStatement(m.h);
        throw;
    }
}

void BlockCursor::releaseStatement(SQLHSTMT h) noexcept {
    // Closes the cursor, drops the column bindings and points the handle back at one row with no
    // fetch count or status array, so the Statement can run again without the driver writing into
    // freed buffers.
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

BlockCursor::~BlockCursor() { releaseStatement(impl_->h); }

size_t BlockCursor::columnCount() const noexcept { return impl_->cols.size(); }

// at() throws std::out_of_range for a column number past the last.
const std::string& BlockCursor::columnName(size_t col) const { return impl_->cols.at(col).name; }

ValueKind BlockCursor::kind(size_t col) const { return impl_->cols.at(col).kind; }

bool BlockCursor::next() {
    Impl& m = *impl_;
    if (m.done) return false;
    // Moves within the block while rows remain, and fetches the next block otherwise.
    if (m.started && m.pos + 1 < m.fetched) {
        ++m.pos;
    } else {
        if (!m.fetchBlock()) {
            // From here on next() answers false without fetching again.
            m.done = true;
            return false;
        }
        m.pos = 0;
        m.started = true;
    }
    m.settleRow();
    return true;
}

bool BlockCursor::isNull(size_t col) const {
    const auto& c = impl_->cols.at(col);
    // A value read apart from the block answers for the current row.
    if (c.spilled) return c.spilledNull;
    return c.ind[impl_->pos] == SQL_NULL_DATA;
}

int64_t BlockCursor::asInt64(size_t col) const {
    const auto& c = impl_->cols.at(col);
    // NULL reads as 0.
    if (isNull(col)) return 0;
    if (c.cType == SQL_C_SBIGINT || c.cType == SQL_C_DOUBLE) {
        // Fixed cells are 8 bytes each, so row pos starts at pos times 8; a re-read value sits in
        // the spill instead.
        const char* p = c.spilled ? c.spill.data() : c.data.data() + impl_->pos * 8;
        if (c.cType == SQL_C_SBIGINT) {
            int64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        double d;
        std::memcpy(&d, p, sizeof d);
        // The cast cuts the fraction toward zero.
        return static_cast<int64_t>(d);
    }
    std::string s(asText(col));
    // Text is read with strtoll in base 10: text that is no number gives 0, and "12abc" gives 12.
    return std::strtoll(s.c_str(), nullptr, 10);
}

double BlockCursor::asDouble(size_t col) const {
    const auto& c = impl_->cols.at(col);
    if (isNull(col)) return 0;
    if (c.cType == SQL_C_SBIGINT) return static_cast<double>(asInt64(col));
    if (c.cType == SQL_C_DOUBLE) {
        const char* p = c.spilled ? c.spill.data() : c.data.data() + impl_->pos * 8;
        double d;
        std::memcpy(&d, p, sizeof d);
        return d;
    }
    std::string s(asText(col));
    // strtod reads text the same way: no number gives 0.
    return std::strtod(s.c_str(), nullptr);
}

std::string_view BlockCursor::asText(size_t col) const {
    const auto& c = impl_->cols.at(col);
    if (isNull(col)) return {};
    if (c.cType == SQL_C_SBIGINT) {
        // The text lives in scratch, so the view lasts until the next asText on this column.
        c.scratch = std::to_string(asInt64(col));
        return c.scratch;
    }
    if (c.cType == SQL_C_DOUBLE) {
        // The shortest text that reads back as the same double.
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, asDouble(col));
        c.scratch.assign(buf, res.ptr);
        return c.scratch;
    }
    // Views point into the spill or the block, so they hold only until next() moves on.
    if (c.spilled) return c.spill;
    // The length comes from ind, so the terminator is not part of the view.
    return std::string_view(c.data.data() + impl_->pos * static_cast<size_t>(c.width),
                            static_cast<size_t>(c.ind[impl_->pos]));
}

// Bytes come the same way as text; a binary column's cell simply holds no terminator.
std::string_view BlockCursor::asBlob(size_t col) const { return asText(col); }

BlockCursor::Cell BlockCursor::cell(size_t col) const noexcept {
    // Neither the column number nor the row is checked. NULL gives an empty Cell, and a fixed
    // column gives its 8 raw bytes.
    const Impl& m = *impl_;
    const auto& c = m.cols[col];
    if (c.spilled) return c.spilledNull ? Cell{} : Cell{c.spill.data(), c.spill.size()};
    const SQLLEN ind = c.ind[m.pos];
    if (ind == SQL_NULL_DATA) return {};
    const char* p = c.data.data() + m.pos * static_cast<size_t>(c.width);
    return {p, c.fixed ? size_t{8} : static_cast<size_t>(ind)};
}

// ---------------------------------------------------------------- streaming

std::string streamingOptionsFor(std::string_view driverName) {
    // Matched by substring of the lower-cased driver name; any other driver gets "".
    const std::string lower = lowerAscii(driverName);
    if (lower.find("sqlite3odbc") != std::string::npos) return "StepAPI=1;";
    if (lower.find("psqlodbc") != std::string::npos) return "UseDeclareFetch=1;Fetch=10000;";
    return "";
}

std::optional<std::string> unsafeValueFor(std::string_view driverFile, std::string_view connectString) {
    // Drivers are told apart by substring of the lower-cased file name; any other driver accepts
    // every value.
    const std::string lower = lowerAscii(driverFile);
    // The SQLite driver splits its connect string at every ";" and knows no
    // braces: a value holding one of these would add attributes of its own
    // (another database file) instead of reaching the driver as one value.
    if (lower.find("sqlite3odbc") != std::string::npos) {
        for (const auto& [key, value] : parseConnectString(connectString)) {
            if (value.find_first_of(";{}") != std::string::npos)
                return "the SQLite ODBC driver cannot take a " + key + " value holding \";\", \"{\" or \"}\"";
        }
    }
    // psqlODBC takes a braced password whole, but keeps the braces of a user
    // name: the server would be asked for another user than the one given.
    if (lower.find("psqlodbc") != std::string::npos) {
        for (const auto& [key, value] : parseConnectString(connectString)) {
            if (equalAsciiNoCase(key, "UID") && quoteConnectValue(value) != value)
                return "the PostgreSQL ODBC driver cannot take a user name holding \";\", \"{\" or \"}\", "
                       "or starting or ending with a blank";
        }
    }
    return std::nullopt;
}

std::string timeoutOptionsFor(std::string_view driverName, const Timeouts& timeouts) {
    // Matched by substring of the lower-cased name; any other driver gets "".
    const std::string lower = lowerAscii(driverName);
    if (lower.find("psqlodbc") != std::string::npos) {
        // Probes after 30 idle seconds, every 10: a server host or network
        // that went away ends the connection instead of leaving it waiting.
        return "KeepaliveTime=30;KeepaliveInterval=10;";
    }
    if (lower.find("maodbc") != std::string::npos) {
        // It leaves the login attribute aside: its own connect limit also
        // covers a server that takes the connection and never answers, and
        // its socket limits bound every later read and write.
        std::string out;
        if (timeouts.login > 0) out += "CONN_TIMEOUT=" + std::to_string(timeouts.login) + ";";
        if (timeouts.statement > 0) {
            const std::string s = std::to_string(timeouts.statement);
            out += "READ_TIMEOUT=" + s + ";WRITE_TIMEOUT=" + s + ";";
        }
        return out;
    }
    return "";
}

}  // namespace ovd::odbc
