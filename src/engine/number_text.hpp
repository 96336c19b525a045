// Reading a number written as text, shared by the SQL functions and the
// linked-table module.
#pragma once

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ovd::engine {

// Reads the whole text as a decimal integer (into i, isInt true) or else as a
// finite decimal real (into d, isInt false). Hex, "inf" and "nan", which
// strtod would take, are refused. Blanks are the caller's business: trim them
// or refuse them before calling.
inline bool readDecimalNumber(std::string_view text, int64_t& i, double& d, bool& isInt) {
    std::string s(text);
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long ll = std::strtoll(s.c_str(), &end, 10);
    if (*end == '\0' && errno == 0) {
        i = ll;
        isInt = true;
        return true;
    }
    errno = 0;
    d = std::strtod(s.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(d)) return false;
    for (char c : s)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    isInt = false;
    return true;
}

}  // namespace ovd::engine
