// The option commands, read as getopt_long tools read theirs: --help,
// --version, and the headless ones that list data sources and tables and
// write a definition file without a display. A command line whose first
// argument starts with "-" (or that holds --help, -h or --version anywhere)
// is read this way; any other is start-up's definition-path grammar, so these
// words are never taken as a path.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ovd::app {

// Exit status of a command that failed: the same as a batch run that produced
// nothing.
inline constexpr int kCommandFailed = 2;

// The line after a usage error, as GNU tools write it.
inline constexpr const char* kTryHelp = "Try 'ovdlink --help'.";

// The arguments (after the program's name) are option commands: the first
// starts with "-", or one of them is --help, -h or --version.
// The words a definition's command line takes (--link, --output, "--")
// do not make one.
bool isOptionCommandLine(const std::vector<std::string>& args);

// The --help, -h and --version words of a command line, in their order, up
// to a "--" (after which every word is a path). Such a line is read as these
// words alone, wherever they stand.
std::vector<std::string> helpOrVersionWords(const std::vector<std::string>& args);

// Runs the option command. Normal output goes to out; a failure is one line
// "ovdlink: ..." on err and status 2, and leaves no file written. `in` is
// read only for --password-stdin (and a table list named "-").
int runOptionCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err);

// The --help text; logPath is where this run's error log goes.
std::string usageText(const std::string& logPath);

}  // namespace ovd::app
