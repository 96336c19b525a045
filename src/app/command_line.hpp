// Start-up's reading of the command line, as a pure function of the argument
// text, and the opening of the definition path it yields.
//
// The grammar: the definition path first, then /link, then /output= with the
// output database path last. Switches are case-sensitive. Since paths hold
// "/", a switch counts only at the start of the text or right after a blank:
//   - /output= : its value runs to the end of the text, cut before the first
//     blank that is followed by another switch (" /link" or " /output=");
//     everything from /output= on is dropped from the rest of the text.
//   - /link    : must also be followed by a blank or the end of the text;
//     it and everything after it are dropped.
// Nothing is trimmed and nothing unrecognised is refused: the definition path
// keeps the blank that separated it from /link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/log_level.hpp"

namespace ovd::app {

struct CommandLine {
    std::string outputSwitch;      // the /output= value, "" when absent or empty
    std::int16_t linkSwitch = 0;   // -1 when /link was found, else 0
    std::string rest;              // the argument text left after the switches
    std::string definitionFile;    // rest when it is not empty and holds ".ovd", else ""
};

// The program's arguments (argv[1] on) joined by single blanks.
std::string JoinArguments(int argc, const char* const* argv);

CommandLine ReadCommandLine(std::string_view argumentText);

// The words of a definition-path command line, read strictly before the
// grammar above sees them, so that nothing a user typed is silently dropped:
//   DEFINITION [/link | --link] [/output=FILE | --output=FILE | --output FILE]
//              [--quiet | --verbose]
// with the switches in any order after the definition; "--" makes the next
// word the definition even when it starts with "-". Words after the
// definition (or after /output='s value) that are no switch continue that
// path with a blank, as the argument text always read paths with blanks.
// Any other word is a usage error naming it.
struct StartupWords {
    std::vector<std::string> args;  // for the grammar: the definition, "/link", "/output=FILE"
    bool link = false;
    std::optional<LogLevel> logLevel;  // --quiet or --verbose
    std::string usageError;         // "" when the words are fine
};
StartupWords ReadStartupWords(const std::vector<std::string>& words);

// Reads a whole definition file (bytes as they are). The path is tried as
// given and then, when it has trailing blanks, without them: the command line
// leaves the blank that stood before /link at the end of the path. Nothing when
// neither names a readable regular file.
std::optional<std::string> ReadDefinitionFile(const std::string& path);

// The path ReadDefinitionFile would read: path itself when it names a regular
// file, else path without trailing blanks when that does; nothing otherwise.
std::optional<std::string> ResolveDefinitionPath(const std::string& path);

// Why ReadDefinitionFile gave nothing, in the system's words ("No such file
// or directory", "not a regular file", ...).
std::string DefinitionReadProblem(const std::string& path);

}  // namespace ovd::app
