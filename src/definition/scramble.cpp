#include "definition/scramble.hpp"

#include <cmath>
#include <cstdlib>

#include "base/text.hpp"

namespace ovd::definition {

std::string strScrambleKey;

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int code(char c) { return static_cast<unsigned char>(c); }

// Reads a hexadecimal number: digits of either case, stopping at the first
// character that is not a hexadecimal digit; 0 when no digit comes first.
int readHex(std::string_view s) {
    int value = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else break;
        value = value * 16 + d;
    }
    return value;
}

// Cycles through the key: the first character processed uses key character 1,
// the (length + 1)-th uses it again.
class KeyCursor {
public:
    explicit KeyCursor(std::string_view key) : key_(key) {}
    int next() {
        j_ = j_ < key_.size() ? j_ + 1 : 1;
        return code(key_[j_ - 1]);
    }

private:
    std::string_view key_;
    std::size_t j_ = 0;
};

std::string scramble(std::string_view key, std::string_view text) {
    const int start = startValue(key);
    std::string out;
    out.reserve(2 + 2 * text.size());
    out += kHexDigits[start / 16];
    out += kHexDigits[start % 16];
    KeyCursor cursor(key);
    int prev = start;
    for (char c : text) {
        const int t = (code(c) + prev) % 255;
        const int v = t ^ cursor.next();
        // Right-aligned in two places, a blank in front of a single digit.
        out += v < 16 ? ' ' : kHexDigits[v / 16];
        out += kHexDigits[v % 16];
        prev = v;
    }
    return fnReplaceChar(out, ' ', "-");
}

std::string unscramble(std::string_view key, std::string_view scrambled) {
    const std::string text = fnReplaceChar(scrambled, '-', " ");
    const std::string_view all(text);
    std::string out;
    if (all.size() < 3) return out;
    KeyCursor cursor(key);
    // The start value is read like a group: a blank there can only come from
    // a "-" in a damaged file, and is dropped.
    int prev = readHex(base::trimBlanks(all.substr(0, 2)));
    for (std::size_t p = 2; p < all.size(); p += 2) {
        const int v = readHex(base::trimBlanks(all.substr(p, 2)));
        const int u = v ^ cursor.next();
        int c = u <= prev ? 255 + u - prev : u - prev;
        // Scrambling maps codes 0 and 255 to the same group, which reads back
        // as 255 - except after a group of value 255, where the formula above
        // gives 0. Code 0 is never the answer, so a 255 stays a 255 there too.
        if (c == 0) c = 255;
        out += static_cast<char>(c);
        prev = v;
    }
    return out;
}

}  // namespace

std::string defaultScrambleKey() {
    std::string key;
    for (unsigned char c : kDefaultScrambleKeyCodes) key += static_cast<char>(c);
    return key;
}

ScrambleKeySetting scrambleKeyFromSetting(const char* value) {
    if (value == nullptr) return {defaultScrambleKey(), std::nullopt};
    const std::string_view v(value);
    if (v.size() == 5) return {std::string(v), std::nullopt};
    return {std::string(),
            std::string(kScrambleKeyVariable) + " must be exactly five characters of one byte each (it has " +
                std::to_string(v.size()) +
                " bytes); refusing to start rather than scramble passwords under another key"};
}

std::optional<std::string> BuildScrambleKey() {
    ScrambleKeySetting setting = scrambleKeyFromSetting(std::getenv(kScrambleKeyVariable));
    strScrambleKey = std::move(setting.key);
    return setting.error;
}

double roundHalfEven(double value) {
    const double lower = std::floor(value);
    const double diff = value - lower;
    if (diff < 0.5) return lower;
    if (diff > 0.5) return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

int startValue(std::string_view key) {
    long sum = 0;
    for (std::size_t i = 0; i < key.size(); ++i) sum += static_cast<long>(i + 1) * code(key[i]);
    // The quotient is kept as a double before it is scaled.
    const double quotient = static_cast<double>(sum) / 32767.0;
    const double r = roundHalfEven(quotient * 10000.0);
    return static_cast<int>(std::fmod(r, 255.0)) + 1;
}

std::string fnScramble(std::string_view direction, std::string_view key, std::string_view text) {
    if (key.empty()) return std::string();
    if (direction == "E") return scramble(key, text);
    if (direction == "D") return unscramble(key, text);
    return std::string();
}

std::string fnEncodePassword(std::string_view text) {
    if (text.empty()) return std::string();
    try {
        return fnScramble("E", strScrambleKey, text);
    } catch (...) {
        return std::string();
    }
}

std::string fnDecodePassword(std::string_view text) {
    if (text.empty()) return std::string();
    try {
        return fnScramble("D", strScrambleKey, text);
    } catch (...) {
        return std::string();
    }
}

std::string fnReplaceChar(std::string_view text, char ch, std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ch) out += replacement;
        else out += c;
    }
    return out;
}

}  // namespace ovd::definition
