#include "odbc/driver_profile.hpp"

#include "base/text.hpp"

namespace ovd::odbc {

namespace {

// What the program writes into a linked table's connect string and adds to
// it when it connects: the data source, the user and password, and tuning
// options whose values are a number. Nothing of them loads code, names a
// server or a file. psqlODBC's protocol takes the one word the program
// writes (a failed statement undone alone).
enum class Kind { DataSource, Credential, Number, StatementRollback };
struct Known {
    std::string_view key;
    Kind kind;
};
constexpr Known kKnown[] = {
    {"DSN", Kind::DataSource},       {"UID", Kind::Credential},           {"PWD", Kind::Credential},
    {"StepAPI", Kind::Number},       {"UseDeclareFetch", Kind::Number},   {"Fetch", Kind::Number},
    {"KeepaliveTime", Kind::Number}, {"KeepaliveInterval", Kind::Number}, {"CONN_TIMEOUT", Kind::Number},
    {"READ_TIMEOUT", Kind::Number},  {"WRITE_TIMEOUT", Kind::Number},     {"Timeout", Kind::Number},
    {"Protocol", Kind::StatementRollback},
};

const Known* known(std::string_view key) {
    for (const auto& k : kKnown)
        if (base::equalAsciiNoCase(key, k.key)) return &k;
    return nullptr;
}

bool isNumber(std::string_view v) {
    if (v.empty() || v.size() > 9) return false;
    for (char c : v)
        if (c < '0' || c > '9') return false;
    return true;
}

// The value as written, from `from` to its end (its closing brace
// included); npos when a brace is never closed.
size_t valueEnd(std::string_view text, size_t from) {
    if (from < text.size() && text[from] == '{') {
        for (size_t i = from + 1; i < text.size(); ++i) {
            if (text[i] != '}') continue;
            if (i + 1 < text.size() && text[i + 1] == '}') {
                ++i;
                continue;
            }
            return i + 1;
        }
        return std::string_view::npos;
    }
    const size_t semi = text.find(';', from);
    return semi == std::string_view::npos ? text.size() : semi;
}

std::string unbraced(std::string_view written) {
    std::string out;
    for (size_t i = 1; i + 1 < written.size(); ++i) {
        out += written[i];
        if (written[i] == '}') ++i;
    }
    return out;
}

// Whether the driver reads a braced value of this attribute as one value.
// Unknown drivers are not trusted to.
bool takesBraced(const DriverTraits* driver, Kind kind, std::string_view key) {
    if (kind != Kind::Credential) return false;
    if (!driver) return true;  // not known yet: decided again once it is
    switch (driver->values) {
    case DriverTraits::Values::Braced: return isKnownDriver(*driver);
    case DriverTraits::Values::BracedButUserName: return !base::equalAsciiNoCase(key, "UID");
    case DriverTraits::Values::NoBraces: return false;
    }
    return false;
}

}  // namespace

std::optional<std::string> linkFormProblem(std::string_view text, const DriverTraits* driver) {
    if (text.find('\0') != std::string_view::npos) return "holds a NUL byte";
    std::vector<std::string> seen;
    for (size_t i = 0; i < text.size();) {
        const size_t eq = text.find('=', i);
        const size_t semi = text.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq))
            return "holds '" + base::cutForMessage(text.substr(i, semi == std::string_view::npos ? semi : semi - i)) +
                   "', which is no attribute";
        const std::string_view key = text.substr(i, eq - i);
        const Known* k = known(key);
        if (!k) return "may not connect with the attribute '" + base::cutForMessage(key) + "'";
        for (const auto& s : seen)
            if (base::equalAsciiNoCase(s, key)) return "gives the attribute '" + base::cutForMessage(key) + "' twice";
        seen.emplace_back(key);
        const size_t end = valueEnd(text, eq + 1);
        if (end == std::string_view::npos || (end < text.size() && text[end] != ';'))
            return "gives the attribute '" + std::string(key) + "' a brace that does not close its value";
        const std::string_view written = text.substr(eq + 1, end - eq - 1);
        const bool braced = !written.empty() && written.front() == '{';
        const std::string value = braced ? unbraced(written) : std::string(written);
        // Only the form the program writes: a number where it writes one,
        // braces only around a value that needs them, and only where the
        // driver reads them.
        if (k->kind == Kind::Number && !isNumber(written))
            return "gives the attribute '" + std::string(key) + "' a value that is not a number";
        if (k->kind == Kind::StatementRollback && written != "7.4-2")
            return "gives the attribute '" + std::string(key) + "' a value in a form this program does not write";
        if (quoteConnectValue(value) != written)
            return "gives the attribute '" + std::string(key) + "' a value in a form this program does not write";
        if (braced && !takesBraced(driver, k->kind, key))
            return "gives the attribute '" + std::string(key) +
                   "' a value holding ';', '{' or '}' or a blank at "
                   "either end, which " +
                   std::string(driver ? driver->name : "the driver manager") + " would not take as one value";
        i = end < text.size() ? end + 1 : end;
    }
    return std::nullopt;
}

}  // namespace ovd::odbc
