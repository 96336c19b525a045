/*
 * Owns the ODBC environment handle and answers questions about what the driver manager has
 * configured. The constructor allocates the handle and asks for ODBC 3 behaviour. A Listing caches
 * the configured data sources and installed drivers; it is read on first use and again whenever a
 * lookup misses, so entries added while the program runs are still found. hasDataSource and
 * driverFileFor share that cache under listingMutex_, and driverFileFor turns a connect string's
 * DRIVER or DSN into the driver's library path.
 */
#include "odbc/odbc.hpp"
#include "odbc/odbc_internal.hpp"

#include <cstring>

#include "base/text.hpp"

namespace ovd::odbc {

using namespace detail;
using base::equalAsciiNoCase;
using base::trimWhiteSpace;

Environment::Environment() {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &henv_);
    // With no handle there is nothing to read diagnostics from, so the record is made up here.
    if (!SQL_SUCCEEDED(rc)) {
        henv_ = SQL_NULL_HENV;
        throw OdbcError("Cannot make the ODBC environment",
                        {{"HY001", 0, "the driver manager could not allocate an environment handle"}});
    }
    // ODBC needs the version set before any connection handle is allocated on this environment.
    rc = SQLSetEnvAttr(henv_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (failed(rc)) {
        auto diags = readDiagnostics(SQL_HANDLE_ENV, henv_);
        // The destructor never runs after a constructor throws, so the handle is freed here, once
        // its diagnostics have been read.
        SQLFreeHandle(SQL_HANDLE_ENV, henv_);
        henv_ = SQL_NULL_HENV;
        throw OdbcError("Cannot set the ODBC version", std::move(diags));
    }
}

// Each configured data source with the driver it names, and each installed
// driver with its library.
struct Environment::Listing {
    std::vector<std::pair<std::string, std::string>> sources;  // name, driver
    std::vector<std::pair<std::string, std::string>> drivers;  // name, "Driver=" attribute
};

namespace {

std::string textOf(const SQLCHAR* buffer, size_t size) {
    // strnlen is bounded by the buffer, so a text that fills it without a terminator is cut at the
    // buffer's end rather than read beyond it.
    const char* p = reinterpret_cast<const char*>(buffer);
    return std::string(p, strnlen(p, size));
}

// Every installed driver and its "Driver=" attribute (a library path).
std::vector<std::pair<std::string, std::string>> installedDrivers(SQLHENV henv) {
    SQLCHAR desc[512];
    SQLCHAR attrs[4096];
    SQLSMALLINT descLen = 0, attrsLen = 0;
    std::vector<std::pair<std::string, std::string>> out;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;; dir = SQL_FETCH_NEXT) {
        SQLRETURN rc = SQLDrivers(henv, dir, desc, sizeof desc, &descLen, attrs, sizeof attrs, &attrsLen);
        if (!SQL_SUCCEEDED(rc)) break;
        std::string file;
        // Attributes: "key=value" texts, each ended by a NUL, the list by a second one.
        const char* p = reinterpret_cast<const char*>(attrs);
        const char* end = p + sizeof attrs;
        // Walks the NUL-ended pairs up to the empty one or the buffer's end; the key is matched
        // after trimming and without letter case, and when "Driver" appears more than once the
        // last one wins.
        while (p < end && *p) {
            const std::string_view pair(p, strnlen(p, static_cast<size_t>(end - p)));
            const size_t eq = pair.find('=');
            if (eq != std::string_view::npos && equalAsciiNoCase(trimWhiteSpace(pair.substr(0, eq)), "Driver"))
                file = trimWhiteSpace(pair.substr(eq + 1));
            p += pair.size() + 1;
        }
        out.emplace_back(textOf(desc, sizeof desc), std::move(file));
    }
    return out;
}

// Every configured data source and the driver it names, read to the end so
// that the next listing starts afresh.
std::vector<std::pair<std::string, std::string>> dataSources(SQLHENV henv) {
    SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
    SQLCHAR desc[1024];
    SQLSMALLINT nameLen = 0, descLen = 0;
    std::vector<std::pair<std::string, std::string>> out;
    for (SQLUSMALLINT dir = SQL_FETCH_FIRST;; dir = SQL_FETCH_NEXT) {
        SQLRETURN rc = SQLDataSources(henv, dir, name, sizeof name, &nameLen, desc, sizeof desc, &descLen);
        if (!SQL_SUCCEEDED(rc)) break;
        out.emplace_back(textOf(name, sizeof name), textOf(desc, sizeof desc));
    }
    return out;
}

// Names compare without regard to ASCII letter case; the pointer lives only as long as the listing
// that holds it.
const std::string* lookUp(const std::vector<std::pair<std::string, std::string>>& list, std::string_view name) {
    for (const auto& [listed, value] : list)
        if (equalAsciiNoCase(listed, name)) return &value;
    return nullptr;
}

}  // namespace

// Callers must hold listingMutex_. Rebuilding replaces the whole listing, so pointers lookUp gave
// into the old one dangle; the callers here rebuild only after a miss, when they hold none.
const Environment::Listing& Environment::listing(bool again) const {
    if (!listing_ || again) {
        auto fresh = std::make_unique<Listing>();
        fresh->sources = dataSources(henv_);
        fresh->drivers = installedDrivers(henv_);
        listing_ = std::move(fresh);
    }
    return *listing_;
}

bool Environment::hasDataSource(std::string_view dsn) const {
    std::lock_guard lock(listingMutex_);
    // A miss re-reads the driver manager once before answering false, so a data source configured
    // since the cache was built still counts.
    return lookUp(listing(false).sources, dsn) || lookUp(listing(true).sources, dsn);
}

std::string Environment::driverFileFor(std::string_view connectString) const {
    std::string driver, dsn;
    for (const auto& [key, value] : parseConnectString(connectString)) {
        const std::string_view k = trimWhiteSpace(key);
        // Only the first DRIVER and the first DSN are used, each matched after trimming its key.
        if (driver.empty() && equalAsciiNoCase(k, "DRIVER")) driver = value;
        if (dsn.empty() && equalAsciiNoCase(k, "DSN")) dsn = value;
    }
    std::lock_guard lock(listingMutex_);
    // A DRIVER given in the string beats the one its DSN names.
    if (driver.empty() && !dsn.empty()) {
        const std::string* named = lookUp(listing(false).sources, dsn);
        if (!named) named = lookUp(listing(true).sources, dsn);
        if (named) driver = *named;
    }
    // A value holding "/" is taken as a library path already and returned as it is. "DSN=sales",
    // with sales listed as using driver "mydrv", returns mydrv's "Driver=" path; an empty result
    // means no driver could be named.
    if (driver.empty() || driver.find('/') != std::string::npos) return driver;
    const std::string* file = lookUp(listing(false).drivers, driver);
    if (!file) file = lookUp(listing(true).drivers, driver);
    return file ? *file : std::string();
}

Environment::~Environment() {
    if (henv_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, henv_);
}

}  // namespace ovd::odbc
