/*
 * Resolves the log level in force and filters lines by it. A level set with setLogLevel wins over
 * the OVD_LOG_LEVEL variable, which is read anew on each call; an empty, unset or unknown value
 * means normal.
 */
#include "app/log_level.hpp"

#include <atomic>
#include <cstdlib>

#include "base/text.hpp"

namespace ovd::app {

namespace {

// An atomic int, so setLogLevel and readers on other threads need no lock.
std::atomic<int> chosen{-1};  // -1: not chosen on the command line

// The heads of the key-expression builder's trace lines.
constexpr std::string_view kTraceHeads[] = {"Inside expression for: ", "Only 1 index field", "More than 1 index field:",
                                            "T1:", "T2:", "T3:", "type=", "expression=", "Nmbr:", "Nmbr2:"};

}  // namespace

std::optional<LogLevel> logLevelFromText(std::string_view text) {
    const std::string word = base::lowerAscii(base::trimBlanks(text));
    if (word == "quiet") return LogLevel::Quiet;
    if (word == "normal") return LogLevel::Normal;
    if (word == "verbose") return LogLevel::Verbose;
    return std::nullopt;
}

LogLevel logLevel() {
    if (const int c = chosen.load(); c >= 0) return static_cast<LogLevel>(c);
    const char* v = std::getenv(kLogLevelVariable);
    if (!v || !*v) return LogLevel::Normal;
    return logLevelFromText(v).value_or(LogLevel::Normal);
}

void setLogLevel(LogLevel level) { chosen.store(static_cast<int>(level)); }

std::string logLevelSettingProblem() {
    const char* v = std::getenv(kLogLevelVariable);
    // An unset or empty variable is no problem; only a text that names no level is.
    if (!v || !*v || logLevelFromText(v)) return {};
    return std::string(kLogLevelVariable) + " is '" + v + "'; it must be quiet, normal or verbose";
}

bool logKeeps(std::string_view message) {
    // Only quiet drops anything: a line starting with one of the trace heads, such as "T1: ...",
    // is left out, and every other line is kept.
    if (logLevel() != LogLevel::Quiet) return true;
    for (std::string_view head : kTraceHeads)
        if (message.substr(0, head.size()) == head) return false;
    return true;
}

}  // namespace ovd::app
