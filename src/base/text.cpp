/*
 * Byte-wise ASCII helpers: only A..Z change case, and the trims return views into the caller's
 * text. The message helpers escape line breaks or shorten long values.
 */
#include "base/text.hpp"

namespace ovd::base {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view text, std::string_view cut) {
    const size_t first = text.find_first_not_of(cut);
    // Text made only of cut characters gives an empty view at its end.
    if (first == std::string_view::npos) return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(cut) - first + 1);
}

}  // namespace

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool equalAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trimBlanks(std::string_view text) { return trimmed(text, " "); }

std::string_view trimTrailingBlanks(std::string_view text) {
    const size_t last = text.find_last_not_of(' ');
    // Text made only of blanks, or empty text, gives an empty view.
    return text.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

std::string_view trimWhiteSpace(std::string_view text) { return trimmed(text, " \t\n\v\f\r"); }

std::string oneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string cutForMessage(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t keep = limit;
    // Not in the middle of a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    // The total length is given in bytes, such as "… (5000 bytes)".
    return std::string(text.substr(0, keep)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace ovd::base
