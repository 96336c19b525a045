// How much a run writes to the error log. Normal keeps every line; quiet
// keeps failures only and leaves out the key-expression trace a link run
// writes for every table; verbose adds a line when a batch run ends, with
// its definition, its output and its exit status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovd::app {

enum class LogLevel { Quiet, Normal, Verbose };

inline constexpr const char* kLogLevelVariable = "OVD_LOG_LEVEL";

// "quiet", "normal" or "verbose" (any letter case); nothing for another text.
std::optional<LogLevel> logLevelFromText(std::string_view text);

// The level in force: set by --quiet or --verbose, else OVD_LOG_LEVEL, else
// normal. Read from any thread.
LogLevel logLevel();
void setLogLevel(LogLevel level);

// Why OVD_LOG_LEVEL cannot be used ("" when it is unset or names a level).
std::string logLevelSettingProblem();

// The line goes to the log at the level in force.
bool logKeeps(std::string_view message);

}  // namespace ovd::app
