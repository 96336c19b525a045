// The SQL functions behind the stored-query dialect, registered under ovd_*
// names. The pure helpers are exposed for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace ovd::engine {

// Registers ovd_add, ovd_trim, ovd_ltrim, ovd_rtrim, ovd_str, ovd_space,
// ovd_format, ovd_len, ovd_left, ovd_right, ovd_mid, ovd_ucase, ovd_lcase and
// ovd_nz on a connection, and the collation ovd_number. Returns an SQLite
// result code. str and format give a value they cannot read as its own text.
int registerDialectFunctions(sqlite3* db);

// Text form of a real number: up to 15 significant digits, no trailing zeros.
std::string realText(double value);
// Classic BASIC Str of a number: a leading blank when not negative, no zero
// before the decimal point of a fraction (" .5", "-.25").
std::string basicStr(int64_t value);
std::string basicStr(double value);

// A date and time read from ISO 8601 text ("2024-03-05", "2024-03-05 14:07:09",
// "2024-03-05T14:07:09.123", "14:07:09"); nullopt when the text is none of those.
struct DateTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};
std::optional<DateTime> parseIsoDateTime(std::string_view text);
// Applies a date pattern: yyyy, yy, mm/m (month, or minutes right after an
// hour), dd/d, hh/h, nn/n, ss/s; a backslash takes the next character as is;
// every other character stands for itself.
std::string formatDateTime(std::string_view pattern, const DateTime& value);

}  // namespace ovd::engine
