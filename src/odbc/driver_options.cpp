#include "odbc/odbc.hpp"
#include "odbc/odbc_internal.hpp"

#include <charconv>
#include <cstdlib>

#include "base/text.hpp"
#include "odbc/driver_profile.hpp"

namespace ovd::odbc {

using namespace detail;

// Time limits from the settings; what each driver needs beside the connect
// string it is given is in its profile (driver_profile.cpp).

std::optional<SQLULEN> timeoutFromSetting(const char* text, SQLULEN fallback) {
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
    t.login = timeoutFromSetting(std::getenv(kLoginTimeoutVariable), t.login).value_or(t.login);
    t.statement = timeoutFromSetting(std::getenv(kQueryTimeoutVariable), t.statement).value_or(t.statement);
    return t;
}

// The old entry points, kept for callers that have a driver name only.

std::string streamingOptionsFor(std::string_view driverName) {
    return std::string(driverTraitsFor(driverName).streamingOptions);
}

std::string oneRowStatementLead(std::string_view driverName) {
    return std::string(driverTraitsFor(driverName).oneRowLead);
}

std::optional<std::string> unsafeValueFor(std::string_view driverFile, std::string_view connectString) {
    return unsafeValue(driverTraitsFor(driverFile), connectString);
}

std::string timeoutOptionsFor(std::string_view driverName, const Timeouts& timeouts) {
    return waitOptions(driverTraitsFor(driverName), timeouts);
}

}  // namespace ovd::odbc
