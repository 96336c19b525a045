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
    if (!SQL_SUCCEEDED(rc)) {
        henv_ = SQL_NULL_HENV;
        throw OdbcError("Cannot make the ODBC environment",
                        {{"HY001", 0, "the driver manager could not allocate an environment handle"}});
    }
    rc = SQLSetEnvAttr(henv_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (failed(rc)) {
        auto diags = readDiagnostics(SQL_HANDLE_ENV, henv_);
        SQLFreeHandle(SQL_HANDLE_ENV, henv_);
        henv_ = SQL_NULL_HENV;
        throw OdbcError("Cannot set the ODBC version", std::move(diags));
    }
}

namespace {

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
        if (!equalAsciiNoCase(driverName, name)) continue;
        // Attributes: "key=value" texts, each ended by a NUL, the list by a second one.
        const char* p = reinterpret_cast<const char*>(attrs);
        const char* end = p + sizeof attrs;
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
        if (equalAsciiNoCase(dsName, dsn))
            found.assign(reinterpret_cast<char*>(desc), strnlen(reinterpret_cast<char*>(desc), sizeof desc));
    }
    return found;
}

}  // namespace

std::string Environment::driverFileFor(std::string_view connectString) const {
    std::string driver, dsn;
    for (const auto& [key, value] : parseConnectString(connectString)) {
        const std::string_view k = trimWhiteSpace(key);
        if (driver.empty() && equalAsciiNoCase(k, "DRIVER")) driver = value;
        if (dsn.empty() && equalAsciiNoCase(k, "DSN")) dsn = value;
    }
    if (driver.empty() && !dsn.empty()) driver = dataSourceDriver(henv_, dsn);
    if (driver.empty() || driver.find('/') != std::string::npos) return driver;
    return installedDriverFile(henv_, driver);
}

Environment::~Environment() {
    if (henv_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, henv_);
}

}  // namespace ovd::odbc
