// ASCII text helpers. Letter case and blanks in names, keys and settings are
// ASCII only, whatever the locale: the same bytes give the same answer in the
// window (which sets the user's locale) and in batch mode.
#pragma once

#include <string>
#include <string_view>

namespace ovd::base {

// A..Z made a..z; every other byte kept.
std::string lowerAscii(std::string_view text);
// The same text letter case aside (A..Z against a..z only).
bool equalAsciiNoCase(std::string_view a, std::string_view b);

// Blanks (" ") cut from both ends. Tabs and line breaks are kept: they are
// part of a value where a blank pads it.
std::string_view trimBlanks(std::string_view text);
// Blanks cut from the end only.
std::string_view trimTrailingBlanks(std::string_view text);
// White space (blank, tab, line feed, vertical tab, form feed, carriage
// return) cut from both ends.
std::string_view trimWhiteSpace(std::string_view text);

// The text on one line: CR and LF written as the two characters "\r" and
// "\n", so a path or name holding a line break cannot split a message line
// (standard error, the error log) into two.
std::string oneLine(std::string_view text);

// A value as a message shows it: whole up to `limit` bytes, else its first
// bytes (whole UTF-8 characters), "…" and its length in bytes, so a huge
// name or path cannot make one message line megabytes long.
inline constexpr size_t kMessageValueLimit = 200;
std::string cutForMessage(std::string_view text, size_t limit = kMessageValueLimit);

}  // namespace ovd::base
