/*
 * Converts between key/value attribute lists and ODBC connect strings. Values holding ";", "{",
 * "}" or an edge space are wrapped in braces, with each "}" doubled. The parser reverses this,
 * splitting "key=value" parts on ";". Keys are taken untrimmed and duplicates are kept in order.
 */
#include "odbc/odbc.hpp"
#include "odbc/odbc_internal.hpp"

namespace ovd::odbc {

using namespace detail;

std::string quoteConnectValue(std::string_view value) {
    bool needs = value.find_first_of(";{}") != std::string_view::npos ||
                 (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needs) return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        // Doubling lets the parser tell a literal brace from the closing one: "a}b" becomes
        // "{a}}b}".
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

std::vector<std::pair<std::string, std::string>> parseConnectString(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t eq = text.find('=', i);
        const size_t semi = text.find(';', i);
        // A ";" before the next "=" means this part has no key.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi == std::string_view::npos ? text.size() : semi + 1;  // a part without "=": skipped
            continue;
        }
        std::string key(text.substr(i, eq - i));
        std::string value;
        i = eq + 1;
        if (i < text.size() && text[i] == '{') {
            for (++i; i < text.size(); ++i) {
                if (text[i] == '}') {
                    // Inside braces "}}" yields one "}", and a lone "}" ends the value.
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += text[i];
            }
            // Anything between the closing brace and the next ";" is dropped, so "k={v}x;" gives
            // "v".
            const size_t end = text.find(';', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            const size_t end = text.find(';', i);
            // An unbraced value runs untrimmed to the next ";" or the end.
            value = std::string(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
            i = end == std::string_view::npos ? text.size() : end + 1;
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

std::string buildConnectString(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::string out;
    for (const auto& [key, value] : attributes) {
        out += key;
        out += '=';
        out += quoteConnectValue(value);
        out += ';';
    }
    return out;
}

}  // namespace ovd::odbc
