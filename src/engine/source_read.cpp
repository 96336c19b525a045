/*
 * Builds the SELECT-list expression for each source column and decodes what comes back. For an
 * SQLite source, columnExpression wraps the column in a CASE that prefixes each value with a
 * one-letter tag of its storage class. readTagged splits that back into a TaggedValue.
 * applyAffinity then converts the value as a column of the linked table's affinity would.
 * PostgreSQL dates, timestamps and exact decimals are cast to text instead. shortestSingle rounds
 * a value widened from a float back to its shortest decimal.
 */
#include "engine/source_read.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.hpp"
#include "engine/number_text.hpp"
#include "engine/sqlite_api.hpp"

namespace ovd::engine {

bool readsTagged(Product product) { return product == Product::SQLite; }

std::string columnExpression(Product product, const std::string& quoted, const std::string& table,
                             int typeCode, SourceOrder order) {
    if (product == Product::SQLite) {
        // A NULL matches no WHEN, so the CASE gives NULL.
        const std::string q = table + "." + quoted;
        // printf's "!" keeps all 17 digits; the plain text of a real has 15.
        return "CASE typeof(" + q + ") WHEN 'integer' THEN 'i' || " + q + " WHEN 'real' THEN 'r' || printf('%!.17g', " +
               q + ") WHEN 'text' THEN 't' || " + q + " WHEN 'blob' THEN 'b' || hex(" + q + ") END";
    }
    if (product == Product::PostgreSQL &&
        (order == SourceOrder::EndlessDate || order == SourceOrder::EndlessDateTime))
        return "CAST(" + quoted + " AS text)";
    if (product == Product::PostgreSQL && typeCode == kTypeDecimal)
        return "CAST(CAST(" + quoted + " AS numeric) AS text)";
    return quoted;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

TaggedValue readTagged(std::string_view cell, std::string& scratch) {
    TaggedValue v;
    // An empty cell carries no tag and reads as Null.
    if (cell.empty()) return v;
    const std::string_view body = cell.substr(1);
    switch (cell[0]) {
    case 'i': {
        std::string s(body);
        errno = 0;
        // The body is copied so strtoll gets a NUL-terminated buffer, which a string_view's data
        // need not be.
        v.i = std::strtoll(s.c_str(), nullptr, 10);
        v.kind = TaggedValue::Kind::Integer;
        break;
    }
    case 'r': {
        std::string s(body);
        v.d = std::strtod(s.c_str(), nullptr);
        v.kind = TaggedValue::Kind::Real;
        break;
    }
    case 't':
        v.kind = TaggedValue::Kind::Text;
        v.text = body;
        break;
    case 'b':
        scratch.clear();
        // Two hex digits make one byte: the body "4142" gives "AB". A trailing odd digit is
        // skipped.
        for (size_t k = 0; k + 1 < body.size(); k += 2)
            scratch += static_cast<char>(hexDigit(body[k]) * 16 + hexDigit(body[k + 1]));
        v.kind = TaggedValue::Kind::Blob;
        // The view points into scratch, so scratch must outlive the value and must not be reused
        // before it is read.
        v.text = scratch;
        break;
    default: break;
    }
    return v;
}

namespace {

bool sqliteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// A real that holds a whole number a 64-bit integer can take exactly.
bool wholeReal(double d, int64_t& out) {
    // The range is open at both ends (it excludes -2^63), and NaN fails both comparisons, so the
    // cast below stays in range.
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    auto i = static_cast<int64_t>(d);
    // A fractional real fails here: 2.5 truncates to 2, which reads back as 2.0.
    if (static_cast<double>(i) != d) return false;
    out = i;
    return true;
}

}  // namespace

void applyAffinity(Affinity affinity, TaggedValue& v, std::string& scratch) {
    using Kind = TaggedValue::Kind;
    switch (affinity) {
    case Affinity::Blob: return;
    case Affinity::Text:
        if (v.kind == Kind::Integer) scratch = std::to_string(v.i);
        else if (v.kind == Kind::Real) {
            char buf[64];
            // Fifteen significant digits, as SQLite writes a real as text; the "!" flag is
            // SQLite's own, hence sqlite3_snprintf.
            sqlite3_snprintf(sizeof buf, buf, "%!.15g", v.d);
            scratch = buf;
        } else return;
        v.kind = Kind::Text;
        v.text = scratch;
        return;
    case Affinity::Integer:
    case Affinity::Real: {
        if (v.kind == Kind::Text) {
            std::string_view s = v.text;
            while (!s.empty() && sqliteSpace(s.front())) s.remove_prefix(1);
            while (!s.empty() && sqliteSpace(s.back())) s.remove_suffix(1);
            int64_t i = 0;
            double d = 0;
            bool isInt = false;
            // Text that readDecimalNumber refuses stays text.
            if (!readDecimalNumber(s, i, d, isInt)) return;
            if (isInt) v.kind = Kind::Integer, v.i = i;
            else v.kind = Kind::Real, v.d = d;
        }
        // In an integer column a real becomes an integer only when it is whole: 3.0 becomes 3,
        // while 3.5 stays a real.
        if (v.kind == Kind::Real && affinity == Affinity::Integer) {
            int64_t i = 0;
            if (wholeReal(v.d, i)) v.kind = Kind::Integer, v.i = i;
        } else if (v.kind == Kind::Integer && affinity == Affinity::Real) {
            v.kind = Kind::Real;
            v.d = static_cast<double>(v.i);
        }
        return;
    }
    }
}

double shortestSingle(double widened) {
    // Infinity and NaN pass through unchanged.
    if (!std::isfinite(widened)) return widened;
    const float f = static_cast<float>(widened);
    char buf[32];
    // Tries 6, 7, then 8 significant digits and keeps the first that reads back as the same float.
    // For example, 1.1f widened gives "1.1" at 6 digits.
    for (int digits = 6; digits < 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
        if (std::strtof(buf, nullptr) == f) return std::strtod(buf, nullptr);
    }
    // Nine significant digits always round-trip a float, so this is the last resort.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
    return std::strtod(buf, nullptr);
}

}  // namespace ovd::engine
