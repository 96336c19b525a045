// Exact numbers that SQLite's own numbers cannot hold: decimals wider than a
// double keeps and unsigned 64-bit integers above the signed range. Linked
// tables hand them over as text with every digit, in columns whose collation
// `ovd_number` orders and compares them by value, so comparisons, ORDER BY,
// min and max treat them as numbers.
#pragma once

#include <string_view>

struct sqlite3;

namespace ovd::engine {

// Name of the collation, as it stands in a linked table's column declaration.
inline constexpr const char* kNumberCollation = "ovd_number";

// Compares two texts by numeric value when both read as decimal numbers
// (sign, digits, optional fraction and exponent; no blanks). A number sorts
// before any text that is not one; two such texts compare byte by byte.
// Returns <0, 0 or >0.
int compareNumberText(std::string_view a, std::string_view b);

// Registers the collation on a connection; an SQLite result code.
int registerNumberCollation(sqlite3* db);

}  // namespace ovd::engine
