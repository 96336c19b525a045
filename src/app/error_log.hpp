// The error log: a text file beside the program to which the link run and the
// key-expression builder append one time-stamped line per message. Every line
// is its own open, append and close; a line that cannot be written is lost
// without a report.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <locale.h>

namespace ovd::app {

// Name of the log file in the program's folder.
inline constexpr const char* kErrorLogName = "OVD_Error.txt";

// The folder of the running program (from /proc/self/exe), without a trailing
// separator ("" for a program in "/"); nothing when it cannot be found.
std::optional<std::string> ProgramFolder();

// The log path for start-up's first step: the program's folder + "/OVD_Error.txt".
// "" when the folder cannot be found, so that lines are lost rather than
// written somewhere unexpected.
std::string ErrorLogPath();

// The date and time as the log writes them: short date, a blank and long
// time of the given LC_TIME locale ("%x %X"); the date alone at exactly
// midnight.
std::string FormatLogTime(const std::tm& local, locale_t timeLocale);

// The same with the LC_TIME locale of the environment (LC_ALL / LC_TIME /
// LANG), falling back to the C locale when that one is not installed. Safe
// from any thread: the kept locale is shared under a lock.
std::string FormatLogTime(const std::tm& local);

// Appends "<date and time> <message>" CR LF to the file at path, the time
// being `now` in local time. Failures are swallowed.
void AppendErrorLogLine(const std::string& path, std::string_view message, std::time_t now);

// Appends one line for message to strErrorLogFile at the current time.
void WriteErrorLog(std::string_view message);

// WriteErrorLog for one operation that writes many lines (a link run writes
// several per table): the file is opened at the first line and closed when
// the writer goes, not opened and closed per line. Each line is still one
// appending write, so lines of other writers never land inside it.
class ErrorLogWriter {
public:
    explicit ErrorLogWriter(std::string path);
    ~ErrorLogWriter();
    ErrorLogWriter(const ErrorLogWriter&) = delete;
    ErrorLogWriter& operator=(const ErrorLogWriter&) = delete;

    // Appends "<date and time> <message>" CR LF; failures are swallowed.
    void write(std::string_view message) noexcept;

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace ovd::app
