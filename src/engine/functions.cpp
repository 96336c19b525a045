/*
 * Implements the ovd_* SQL functions that translated dialect queries call, and registers them
 * together with the ovd_number collation. Each kRegistrations entry is registered with its own
 * address as user data. callRegistered, reached through boundary::guarded, reads that address back
 * and calls the entry's function. Most functions return null for a null argument and work on a
 * value's text form from textForm. Lengths and offsets count UTF-8 characters. realText, basicStr,
 * parseIsoDateTime and formatDateTime are also exposed for callers outside this file.
 */
#include "engine/functions.hpp"

#include <charconv>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.hpp"
#include "engine/c_boundary.hpp"
#include "engine/exact_number.hpp"
#include "engine/number_text.hpp"
#include "engine/sqlite_api.hpp"
#include "engine/sqlite_util.hpp"

namespace ovd::engine {

namespace {

// The largest length space() will build; anything longer gets SQLite's "too big" error.
constexpr int64_t kMaxSpace = 1'000'000;

std::string_view textOf(sqlite3_value* v) {
    // The text is fetched before its byte count, so the count measures the UTF-8 form. A null
    // pointer gives an empty view.
    const unsigned char* p = sqlite3_value_text(v);
    int n = sqlite3_value_bytes(v);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

// The text a value joins with: integers in decimal, reals without trailing
// zeros, text and bytes as they are.
std::string textForm(sqlite3_value* v) {
    // Reals are written with %.15g, so 1.5 becomes "1.5" and 2.0 becomes "2". Blobs are taken as
    // raw bytes.
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return std::to_string(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return realText(sqlite3_value_double(v));
    case SQLITE_BLOB: {
        const void* p = sqlite3_value_blob(v);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(v)))
                 : std::string();
    }
    default: return std::string(textOf(v));
    }
}

void resultText(sqlite3_context* ctx, std::string_view s) { sql::resultText(ctx, s); }

bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

// Only the blank ' ' is removed, not tabs or line ends.
std::string_view trimSpaces(std::string_view s, bool left, bool right) {
    if (left)
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    if (right)
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// A number written as text, read whole (blanks around allowed).
bool parseNumber(std::string_view text, int64_t& i, double& d, bool& isInt) {
    // Surrounding blanks are removed before the text is read as a number.
    return readDecimalNumber(trimSpaces(text, true, true), i, d, isInt);
}

size_t utf8Length(std::string_view s) {
    // Counts the bytes that are not continuation bytes. For example, "é" is two bytes but one
    // character.
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Byte offset of the character with 0-based index `chars` (s.size() past the end).
size_t utf8Offset(std::string_view s, size_t chars) {
    // For example, in "aéb", chars = 2 gives offset 3, the byte where "b" starts.
    size_t i = 0;
    while (i < s.size() && chars > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --chars;
    }
    return i;
}

// A whole-number argument of at least `least`; `what` names it in the error
// ("length", "start").
bool countArg(sqlite3_context* ctx, sqlite3_value* v, const char* fn, int64_t& out, const char* what = "length",
              int64_t least = 0) {
    int t = sqlite3_value_type(v);
    int64_t i = 0;
    double d = 0;
    bool isInt = false;
    if (t == SQLITE_INTEGER) {
        out = sqlite3_value_int64(v);
    } else if (t == SQLITE_FLOAT) {
        out = static_cast<int64_t>(std::llround(sqlite3_value_double(v)));
    } else if (t == SQLITE_TEXT && parseNumber(textOf(v), i, d, isInt)) {
        out = isInt ? i : static_cast<int64_t>(std::llround(d));
    } else {
        sqlite3_result_error(ctx, (std::string(fn) + "(): the " + what + " must be a number").c_str(), -1);
        return false;
    }
    if (out < least) {
        const std::string rule = least == 0 ? "must not be negative" : "must be " + std::to_string(least) + " or more";
        sqlite3_result_error(ctx, (std::string(fn) + "(): the " + what + " " + rule).c_str(), -1);
        return false;
    }
    return true;
}

// Appends the text form of a value without building a string for text and blobs.
struct Piece {
    // Integers and reals are written into buf. For text and blobs, data points into SQLite's own
    // value memory, which is valid only while argv is.
    const char* data = nullptr;
    size_t size = 0;
    char buf[32];
};

void pieceOf(sqlite3_value* v, Piece& p) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
        auto r = std::to_chars(p.buf, p.buf + sizeof p.buf, static_cast<long long>(sqlite3_value_int64(v)));
        p.data = p.buf;
        p.size = static_cast<size_t>(r.ptr - p.buf);
        return;
    }
    case SQLITE_FLOAT: {
        // This is the same %.15g that realText uses, so a real looks the same whether it was
        // folded first or joined directly.
        int n = std::snprintf(p.buf, sizeof p.buf, "%.15g", sqlite3_value_double(v));
        p.data = p.buf;
        p.size = static_cast<size_t>(n);
        return;
    }
    case SQLITE_BLOB:
        p.data = static_cast<const char*>(sqlite3_value_blob(v));
        p.size = static_cast<size_t>(sqlite3_value_bytes(v));
        return;
    default:
        p.data = reinterpret_cast<const char*>(sqlite3_value_text(v));
        p.size = static_cast<size_t>(sqlite3_value_bytes(v));
        return;
    }
}

// a + b + c ...: folds from the left. Numbers add while both sides are
// numbers; from the first side that is not, the text forms are joined. Any
// null makes the whole null. A chain comes as one call, so a key expression
// costs one joined result per row, not one per "+".
void ovdAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 2) return sqlite3_result_error(ctx, "ovd_add(): needs two values or more", -1);
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    int i = 0;
    bool isInt = sqlite3_value_type(argv[0]) == SQLITE_INTEGER;
    bool isNum = isInt || sqlite3_value_type(argv[0]) == SQLITE_FLOAT;
    int64_t iv = isInt ? sqlite3_value_int64(argv[0]) : 0;
    double dv = isNum && !isInt ? sqlite3_value_double(argv[0]) : 0;
    if (isNum) {
        for (i = 1; i < argc; ++i) {
            int t = sqlite3_value_type(argv[i]);
            if (t == SQLITE_INTEGER && isInt) {
                int64_t r;
                // While the running sum is an integer, integers are added with an overflow check.
                if (!__builtin_add_overflow(iv, static_cast<int64_t>(sqlite3_value_int64(argv[i])), &r)) {
                    iv = r;
                    continue;
                }
                isInt = false;
                // When the sum overflows int64, it is redone in double precision from the running
                // total, and folding continues as a real.
                dv = static_cast<double>(iv) + sqlite3_value_double(argv[i]);
            } else if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
                if (isInt) dv = static_cast<double>(iv);
                isInt = false;
                dv += sqlite3_value_double(argv[i]);
            } else {
                // i stays on the first value that is not a number; joining starts there.
                break;
            }
        }
        if (i == argc) return isInt ? sqlite3_result_int64(ctx, iv) : sqlite3_result_double(ctx, dv);
    }
    // Joining from here on. Short results are built on the stack: SQLite copies
    // them into the result's own buffer, which it keeps between rows.
    char local[256];
    std::string big;
    size_t n = 0;
    auto append = [&](const char* p, size_t len) {
        // Bytes stay in the stack buffer while they fit strictly below its 256-byte size. Once
        // they would not, everything moves to `big`, and every later append goes there.
        if (big.empty() && n + len < sizeof local) {
            if (len) std::memcpy(local + n, p, len);
            n += len;
            return;
        }
        if (big.empty()) big.assign(local, n);
        big.append(p, len);
    };
    if (isNum) {
        std::string first = isInt ? std::to_string(iv) : realText(dv);
        append(first.data(), first.size());
    } else {
        // When the first value is not a number, nothing was folded, so every value is joined from
        // the start.
        i = 0;
    }
    for (; i < argc; ++i) {
        Piece piece;
        pieceOf(argv[i], piece);
        append(piece.data, piece.size);
    }
    if (!big.empty()) return resultText(ctx, big);
    resultText(ctx, std::string_view(local, n));
}

template <bool Left, bool Right>
void ovdTrim(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        return resultText(ctx, trimSpaces(textOf(argv[0]), Left, Right));
    }
    // The copy is made in the same full expression as the temporary from textForm, so the trimmed
    // view never outlives it.
    resultText(ctx, std::string(trimSpaces(textForm(argv[0]), Left, Right)));
}

// Numbers follow basicStr's shape: a leading blank for values that are not negative, and a minus
// sign otherwise.
void ovdStr(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_INTEGER: {
        char buf[32];
        buf[0] = ' ';
        long long v = sqlite3_value_int64(argv[0]);
        // buf[0] holds the blank, and the digits go after it. A negative number is written from
        // buf[0] instead, so its minus sign takes that place: 5 becomes " 5", -5 becomes "-5".
        char* start = v < 0 ? buf : buf + 1;
        auto r = std::to_chars(start, buf + sizeof buf, v);
        return resultText(ctx, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
    }
    case SQLITE_FLOAT: return resultText(ctx, basicStr(sqlite3_value_double(argv[0])));
    case SQLITE_TEXT: {
        int64_t i = 0;
        double d = 0;
        bool isInt = false;
        // Numeric text is formatted the same way as a real number, so '7' becomes " 7".
        if (parseNumber(textOf(argv[0]), i, d, isInt)) return resultText(ctx, isInt ? basicStr(i) : basicStr(d));
        break;
    }
    default: break;
    }
    // A value that is no number (text in a number column of a loosely typed
    // source) gives its own text: one such value must not end the query.
    resultText(ctx, textForm(argv[0]));
}

void ovdSpace(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int64_t n = 0;
    if (!countArg(ctx, argv[0], "space", n)) return;
    if (n > kMaxSpace) return sqlite3_result_error_toobig(ctx);
    static const char kBlanks[] = "                                                                ";
    // sizeof counts the terminating NUL, so any n below it fits within the static blank run, and
    // no string is allocated.
    if (n < static_cast<int64_t>(sizeof kBlanks))
        return resultText(ctx, std::string_view(kBlanks, static_cast<size_t>(n)));
    resultText(ctx, std::string(static_cast<size_t>(n), ' '));
}

void ovdFormat(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(2, argv)) return sqlite3_result_null(ctx);
    std::string pattern = textForm(argv[0]);
    if (sqlite3_value_type(argv[1]) == SQLITE_TEXT) {
        // Only text values are read as dates; an integer or real goes to the fallback below.
        if (auto dt = parseIsoDateTime(textOf(argv[1]))) return resultText(ctx, formatDateTime(pattern, *dt));
    }
    // A value that reads as no date (a number of seconds, a year before 1, a
    // zero date) gives its own text, so the rest of the query still comes.
    resultText(ctx, textForm(argv[1]));
}

void ovdLen(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    // Counts the characters of the text form, so 12.0 has length 2 ("12").
    sqlite3_result_int64(ctx, static_cast<int64_t>(utf8Length(textForm(argv[0]))));
}

void ovdLeft(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(2, argv)) return sqlite3_result_null(ctx);
    int64_t n = 0;
    if (!countArg(ctx, argv[1], "left", n)) return;
    std::string s = textForm(argv[0]);
    // A count past the end gives the whole text, because utf8Offset stops at s.size().
    resultText(ctx, s.substr(0, utf8Offset(s, static_cast<size_t>(n))));
}

void ovdRight(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (anyNull(2, argv)) return sqlite3_result_null(ctx);
    int64_t n = 0;
    if (!countArg(ctx, argv[1], "right", n)) return;
    std::string s = textForm(argv[0]);
    size_t len = utf8Length(s);
    // For example, "abcde" with n = 2 skips 3 characters and gives "de". An n of the length or
    // more gives the whole text.
    size_t skip = static_cast<size_t>(n) >= len ? 0 : len - static_cast<size_t>(n);
    resultText(ctx, s.substr(utf8Offset(s, skip)));
}

void ovdMid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    int64_t start = 0;
    // start is 1-based and must be at least 1. A start past the end gives empty text.
    if (!countArg(ctx, argv[1], "mid", start, "start", 1)) return;
    std::string s = textForm(argv[0]);
    size_t from = utf8Offset(s, static_cast<size_t>(start - 1));
    size_t to = s.size();
    if (argc == 3) {
        int64_t n = 0;
        if (!countArg(ctx, argv[2], "mid", n)) return;
        // The length counts characters from `from` onward. For example, mid('abcdef', 2, 3) has
        // from = 1 and to = 4, giving "bcd".
        to = from + utf8Offset(std::string_view(s).substr(from), static_cast<size_t>(n));
    }
    resultText(ctx, s.substr(from, to - from));
}

template <bool Upper>
void ovdCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string s = textForm(argv[0]);
    // Changes case one byte at a time with toupper or tolower.
    for (char& c : s) c = static_cast<char>(Upper ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c));
    resultText(ctx, s);
}

void ovdNz(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The value is returned as it is, keeping its type. Only a null is replaced: by the second
    // argument when given, otherwise by empty text.
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) return sqlite3_result_value(ctx, argv[0]);
    if (argc == 2) return sqlite3_result_value(ctx, argv[1]);
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
}

struct Registration {
    const char* name;
    int args;  // -1: checked by the translator, variable here
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

// ovd_mid and ovd_nz are registered once per arity. ovd_add takes any count here and refuses fewer
// than two itself.
constexpr Registration kRegistrations[] = {
    {"ovd_add", -1, ovdAdd},
    {"ovd_trim", 1, ovdTrim<true, true>},
    {"ovd_ltrim", 1, ovdTrim<true, false>},
    {"ovd_rtrim", 1, ovdTrim<false, true>},
    {"ovd_str", 1, ovdStr},
    {"ovd_space", 1, ovdSpace},
    {"ovd_format", 2, ovdFormat},
    {"ovd_len", 1, ovdLen},
    {"ovd_left", 2, ovdLeft},
    {"ovd_right", 2, ovdRight},
    {"ovd_mid", 2, ovdMid},
    {"ovd_mid", 3, ovdMid},
    {"ovd_ucase", 1, ovdCase<true>},
    {"ovd_lcase", 1, ovdCase<false>},
    {"ovd_nz", 1, ovdNz},
    {"ovd_nz", 2, ovdNz},
};

int twoDigits(std::string_view s, size_t at) {
    // Returns -1 unless both characters at `at` are digits.
    if (at + 2 > s.size() || !std::isdigit((unsigned char)s[at]) || !std::isdigit((unsigned char)s[at + 1]))
        return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool parseTime(std::string_view s, DateTime& dt) {
    // HH:MM[:SS[.fraction]], then nothing (or a zone suffix, ignored).
    int h = twoDigits(s, 0), m = -1, sec = 0;
    // A time needs HH:MM; seconds are optional.
    if (h < 0 || s.size() < 5 || s[2] != ':') return false;
    m = twoDigits(s, 3);
    size_t i = 5;
    if (i < s.size() && s[i] == ':') {
        sec = twoDigits(s, 6);
        i = 8;
        if (sec < 0) return false;
        // Fraction digits are skipped and not stored.
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
        }
    }
    // After the time, only a suffix starting with Z, + or - is allowed, and its contents are not
    // checked. For example, "12:30:45.5+02:00" reads as 12, 30, 45.
    if (i < s.size() && !(s[i] == 'Z' || s[i] == '+' || s[i] == '-')) return false;
    // m can still be -1 here when the minute was not two digits, so this single check covers both
    // that case and out-of-range fields. For example, "24:00" is refused.
    if (h > 23 || m < 0 || m > 59 || sec > 59) return false;
    dt.hour = h;
    dt.minute = m;
    dt.second = sec;
    return true;
}

}  // namespace

std::string realText(double value) {
    char buf[64];
    // For example, 0.1 gives "0.1" and 1e20 gives "1e+20".
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

std::string basicStr(int64_t value) {
    std::string digits = std::to_string(value);
    // A number that is not negative gets a leading blank where the sign would go: 5 becomes " 5".
    return value < 0 ? digits : " " + digits;
}

std::string basicStr(double value) {
    std::string s = realText(value);
    for (char& c : s)
        if (c == 'e') c = 'E';
    bool negative = !s.empty() && s[0] == '-';
    std::string body = negative ? s.substr(1) : s;
    // A leading zero before the point is dropped: 0.25 becomes " .25", and -0.25 becomes "-.25".
    if (body.size() > 1 && body[0] == '0' && body[1] == '.') body.erase(0, 1);
    return (negative ? "-" : " ") + body;
}

std::optional<DateTime> parseIsoDateTime(std::string_view s) {
    s = base::trimBlanks(s);
    // A day before Christ (as PostgreSQL writes it) has the same digits.
    if (s.size() >= 13 && s.substr(s.size() - 3) == " BC") s = s.substr(0, s.size() - 3);
    DateTime dt;
    // The text is either a date, optionally followed by a time, or a time alone.
    if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
        for (size_t i : {0u, 1u, 2u, 3u})
            if (!std::isdigit((unsigned char)s[i])) return std::nullopt;
        dt.year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
        dt.month = twoDigits(s, 5);
        dt.day = twoDigits(s, 8);
        if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31) return std::nullopt;
        if (s.size() == 10) return dt;
        // Date and time may be separated by a blank or a "T".
        if (s[10] != ' ' && s[10] != 'T') return std::nullopt;
        if (!parseTime(s.substr(11), dt)) return std::nullopt;
        return dt;
    }
    if (parseTime(s, dt)) return dt;
    return std::nullopt;
}

// Pattern letters ignore case. A run of y gives a 4-digit year when it is 4 or longer and a
// 2-digit year (year % 100) otherwise. m means minute when it comes after an h-run and month
// otherwise. n is always minute. A backslash writes the next character literally.
std::string formatDateTime(std::string_view pattern, const DateTime& v) {
    auto pad = [](int n, size_t width) {
        std::string s = std::to_string(n);
        while (s.size() < width) s.insert(s.begin(), '0');
        return s;
    };
    std::string out;
    // Literal characters pass through without resetting afterHour. So in "hh:mm" the m-run still
    // follows the hour and is written as the minute.
    bool afterHour = false;
    size_t i = 0;
    auto run = [&](char letter) {
        size_t n = 0;
        while (i + n < pattern.size() && std::tolower((unsigned char)pattern[i + n]) == letter) ++n;
        return n;
    };
    while (i < pattern.size()) {
        char c = static_cast<char>(std::tolower((unsigned char)pattern[i]));
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            out += pattern[i + 1];
            i += 2;
            continue;
        }
        size_t n = (c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 'n' || c == 's') ? run(c) : 0;
        if (n == 0) {
            out += pattern[i++];
            continue;
        }
        // A run longer than two letters is consumed two at a time; year runs of 4 or more are
        // taken four at a time.
        size_t take = n >= 2 ? 2 : 1;
        switch (c) {
        case 'y':
            if (n >= 4) {
                take = 4;
                out += pad(v.year, 4);
            } else {
                out += pad(v.year % 100, 2);
            }
            afterHour = false;
            break;
        case 'm': out += pad(afterHour ? v.minute : v.month, take); afterHour = false; break;
        case 'd': out += pad(v.day, take); afterHour = false; break;
        case 'h': out += pad(v.hour, take); afterHour = true; break;
        case 'n': out += pad(v.minute, take); afterHour = false; break;
        case 's': out += pad(v.second, take); afterHour = false; break;
        }
        i += take;
    }
    return out;
}

// Every function is entered through here, behind the C boundary's barrier;
// its registration rides along as the user data.
void callRegistered(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // The user data is the Registration given to sqlite3_create_function_v2 below.
    static_cast<const Registration*>(sqlite3_user_data(ctx))->fn(ctx, argc, argv);
}

int registerDialectFunctions(sqlite3* db) {
    for (const auto& r : kRegistrations) {
        // Stops at the first failing registration and returns its code. The collation is
        // registered only after every function succeeds.
        int rc = sqlite3_create_function_v2(db, r.name, r.args,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                            const_cast<Registration*>(&r), boundary::guarded<callRegistered>,
                                            nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return registerNumberCollation(db);
}

}  // namespace ovd::engine
