// Password scrambling for definition files: a keyed, reversible substitution
// chained from one character to the next, whose output is printable text
// ("0"-"9", "A"-"F", "-") that fits on one line of a definition file.
//
// Texts are 8-bit byte strings: one character is one byte, taken by its code
// 0..255.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovd::definition {

// Key of the password scrambler: five characters, built once at start-up by
// BuildScrambleKey() before any definition file is read or written, and
// unchanged for the rest of the run.
extern std::string strScrambleKey;

// Name of the environment setting that overrides the built-in key.
inline constexpr const char* kScrambleKeyVariable = "OVD_SCRAMBLE_KEY";

// The default key's five character codes. NEVER change them: every password
// stored in a definition file was scrambled under this key, and a build with
// other codes could no longer read those files back.
inline constexpr unsigned char kDefaultScrambleKeyCodes[5] = {0x4B, 0x76, 0x37, 0x23, 0x71};

// The default key as text ("Kv7#q").
std::string defaultScrambleKey();

// What a setting of the key gives: the key, or the reason it is refused.
struct ScrambleKeySetting {
    std::string key;                   // the key to use (empty when refused)
    std::optional<std::string> error;  // set when the value is refused
};

// The key from the setting's value (nullptr = not set, giving the default).
// A value that is not exactly five characters is refused: scrambling under
// some other key would write files that no correctly set build can read.
ScrambleKeySetting scrambleKeyFromSetting(const char* value);

// Start-up: builds strScrambleKey from the environment. Returns the message
// to print on standard error (the program then exits with status 2) when the
// setting is refused; strScrambleKey is left empty then.
std::optional<std::string> BuildScrambleKey();

// Round to the nearest integer, a value exactly halfway going to the even one.
double roundHalfEven(double value);

// The start value (1..255) of a key: the key's weighted code sum S, then
// R = round-half-even((S / 32767) * 10000) in double precision, then
// (R mod 255) + 1.
int startValue(std::string_view key);

// Scrambles ("E") or unscrambles ("D") text under key; any other direction
// gives "". An empty key gives "" as well (there is no character to combine).
std::string fnScramble(std::string_view direction, std::string_view key, std::string_view text);

// "" for "", else the text scrambled under strScrambleKey; "" on any failure.
std::string fnEncodePassword(std::string_view text);

// "" for "", else the text unscrambled under strScrambleKey; "" on any failure.
std::string fnDecodePassword(std::string_view text);

// text with every occurrence of the one character ch replaced by replacement.
std::string fnReplaceChar(std::string_view text, char ch, std::string_view replacement);

}  // namespace ovd::definition
