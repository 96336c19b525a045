#include "connection/data_sources.hpp"

#include <sqlext.h>

#include <algorithm>
#include <exception>

namespace ovd::connection {

namespace {
constexpr SQLSMALLINT kBufferChars = 1024;
constexpr SQLSMALLINT kMaxLength = 1023;
}  // namespace

std::vector<std::string> enumerateDataSources(const DataSourcesCall& call) {
    std::vector<std::string> names;
    std::string name(kBufferChars, ' ');
    std::string description(kBufferChars, ' ');
    // The length keeps its last value when a call fails without setting it;
    // the buffer then holds only blanks, so nothing is added.
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT descriptionLength = 0;
    SQLRETURN rc = SQL_SUCCESS;
    do {
        std::fill(name.begin(), name.end(), ' ');
        std::fill(description.begin(), description.end(), ' ');
        try {
            rc = call(SQL_FETCH_NEXT, reinterpret_cast<SQLCHAR*>(name.data()), kMaxLength, &nameLength,
                      reinterpret_cast<SQLCHAR*>(description.data()), kMaxLength, &descriptionLength);
        } catch (...) {
            rc = SQL_ERROR;  // the call could not be made: the list ends here
        }
        const size_t length = static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLength, 0, kMaxLength));
        std::string entry = name.substr(0, length);
        // A NUL written by the driver manager ends the text, as it would for a C string.
        if (auto nul = entry.find('\0'); nul != std::string::npos) entry.resize(nul);
        if (entry.find_first_not_of(' ') != std::string::npos) names.push_back(entry);
    } while (rc == SQL_SUCCESS);
    return names;
}

DataSourceList loadDataSources(const EnvironmentFactory& makeEnvironment) {
    DataSourceList out;
    std::shared_ptr<odbc::Environment> env;
    try {
        env = makeEnvironment();
        if (!env) throw std::runtime_error("no ODBC environment");
    } catch (const std::exception& e) {
        out.error = std::string(kDataEnvironmentError) + e.what();
        return out;
    }
    SQLHENV henv = env->handle();
    out.names = enumerateDataSources([henv](SQLUSMALLINT direction, SQLCHAR* name, SQLSMALLINT nameMax,
                                            SQLSMALLINT* nameLength, SQLCHAR* description,
                                            SQLSMALLINT descriptionMax, SQLSMALLINT* descriptionLength) {
        return SQLDataSources(henv, direction, name, nameMax, nameLength, description, descriptionMax,
                              descriptionLength);
    });
    return out;
}

DataSourceList loadDataSources() {
    return loadDataSources([] { return std::make_shared<odbc::Environment>(); });
}

}  // namespace ovd::connection
