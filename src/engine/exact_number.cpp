/*
 * Compares numbers written as text exactly, at any width, without turning them into doubles.
 * readDecimal normalises each text to a sign, its significant digits and an exponent.
 * compareDecimal orders the normalised values by sign, then exponent, then digits.
 * compareNumberText falls back to byte order for texts that are not numbers. collate adapts all
 * this to SQLite's collation callback, which registerNumberCollation installs under
 * kNumberCollation.
 */
#include "engine/exact_number.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "engine/sqlite_api.hpp"

namespace ovd::engine {

namespace {

// A decimal number as 0.<digits> x 10^exponent, digits without leading or
// trailing zeros (none at all for zero).
struct Decimal {
    // For example, "123.45" gives digits "12345" with exponent 3, and "0.0012" gives digits "12"
    // with exponent -2.
    bool negative = false;
    int64_t exponent = 0;
    std::string digits;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<Decimal> readDecimal(std::string_view s) {
    Decimal d;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) d.negative = s[i++] == '-';
    size_t intStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    std::string_view intPart = s.substr(intStart, i - intStart);
    std::string_view fracPart;
    if (i < s.size() && s[i] == '.') {
        size_t fracStart = ++i;
        while (i < s.size() && isDigit(s[i])) ++i;
        fracPart = s.substr(fracStart, i - fracStart);
    }
    // There must be a digit before or after the point: "." and "e5" are refused, while ".5" and
    // "5." are read.
    if (intPart.empty() && fracPart.empty()) return std::nullopt;
    int64_t exp10 = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNegative = s[i++] == '-';
        size_t expStart = i;
        while (i < s.size() && isDigit(s[i])) {
            // Far beyond any exponent a real can have; stops overflow.
            if (exp10 < 1'000'000'000) exp10 = exp10 * 10 + (s[i] - '0');
            ++i;
        }
        if (i == expStart) return std::nullopt;
        if (expNegative) exp10 = -exp10;
    }
    // No trailing text or blanks are allowed; the whole text must be the number.
    if (i != s.size()) return std::nullopt;

    // All digits in one run; the point stands after intPart.
    std::string all;
    all.reserve(intPart.size() + fracPart.size());
    all.append(intPart);
    all.append(fracPart);
    size_t lead = all.find_first_not_of('0');
    if (lead == std::string::npos) {
        d.negative = false;  // -0 equals 0
        return d;
    }
    size_t trail = all.find_last_not_of('0');
    d.digits = all.substr(lead, trail - lead + 1);
    // For example, "0012.3400" gives all = "00123400", lead 2 and trail 5. That yields digits
    // "1234" and exponent 4 - 2 = 2, which is 0.1234 x 10^2 = 12.34.
    d.exponent = static_cast<int64_t>(intPart.size()) - static_cast<int64_t>(lead) + exp10;
    return d;
}

int sign(int v) { return (v > 0) - (v < 0); }

// Both non-zero.
int compareMagnitude(const Decimal& a, const Decimal& b) {
    if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
    return sign(a.digits.compare(b.digits));
}

int compareDecimal(const Decimal& a, const Decimal& b) {
    const int aSign = a.digits.empty() ? 0 : (a.negative ? -1 : 1);
    const int bSign = b.digits.empty() ? 0 : (b.negative ? -1 : 1);
    if (aSign != bSign) return aSign < bSign ? -1 : 1;
    // Zero has empty digits, so two zeros are equal whatever signs were written.
    if (aSign == 0) return 0;
    int m = compareMagnitude(a, b);
    return aSign < 0 ? -m : m;
}

int collate(void*, int aLen, const void* a, int bLen, const void* b) {
    return compareNumberText(std::string_view(static_cast<const char*>(a), static_cast<size_t>(aLen)),
                             std::string_view(static_cast<const char*>(b), static_cast<size_t>(bLen)));
}

}  // namespace

int compareNumberText(std::string_view a, std::string_view b) {
    auto x = readDecimal(a);
    auto y = readDecimal(b);
    if (x && y) {
        // Equal values written differently ("1.50", "1.5") are equal: an
        // equality test must find the value however it is written.
        return compareDecimal(*x, *y);
    }
    // When only one side is a number, the number sorts first.
    if (x) return -1;
    if (y) return 1;
    // Two non-numbers compare byte by byte; when one is a prefix of the other, the shorter sorts
    // first.
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return sign(c);
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int registerNumberCollation(sqlite3* db) {
    // SQLITE_UTF8 makes SQLite hand the collation UTF-8 bytes. No user data is passed, and collate
    // ignores its first argument.
    return sqlite3_create_collation_v2(db, kNumberCollation, SQLITE_UTF8, nullptr, collate, nullptr);
}

}  // namespace ovd::engine
