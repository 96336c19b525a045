// The error log: a text file to which the link run and the key-expression
// builder append one time-stamped line per message. Every line is its own
// open, append and close; a line that cannot be written is lost without a
// report. It lives beside the program when that folder is writable; an
// installed copy keeps it in the user's state folder instead.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <locale.h>

namespace ovd::app {

// Name of the log file, in the program's folder or the state folder.
inline constexpr const char* kErrorLogName = "OVD_Error.txt";
// The program's folder under $XDG_STATE_HOME, and under P/lib of an install.
inline constexpr const char* kStateFolderName = "ovdlink";

// The folder of the running program (from /proc/self/exe), without a trailing
// separator ("" for a program in "/"); nothing when it cannot be found.
std::optional<std::string> ProgramFolder();

// What decides where the log goes.
struct ErrorLogInputs {
    std::string overridePath;                 // OVD_ERROR_LOG ("" when unset)
    std::optional<std::string> programFolder; // ProgramFolder()
    bool programFolderWritable = false;       // and not the bin folder of an install
    std::string stateHome;                    // XDG_STATE_HOME ("" when unset)
    std::string home;                         // the user's home folder ("" when unknown)
};

// The log path: OVD_ERROR_LOG when set; else the program's folder +
// "/OVD_Error.txt" when that folder is writable; else
// $XDG_STATE_HOME/ovdlink/OVD_Error.txt, $XDG_STATE_HOME being ~/.local/state
// when unset or not absolute. "" when none can be named, so that lines are
// lost rather than written somewhere unexpected.
std::string ChooseErrorLogPath(const ErrorLogInputs& in);

// The inputs as this process sees them.
ErrorLogInputs CurrentErrorLogInputs();

// The log path for start-up's first step, from the current inputs. When it is
// the state folder, that folder is made (mode 0700, as are the parents it
// makes) so that the first line can be written.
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
// being `now` in local time. A new file is made readable by its owner only:
// failure lines carry connect strings with passwords. Failures are swallowed.
void AppendErrorLogLine(const std::string& path, std::string_view message, std::time_t now);

// Appends one line for message to strErrorLogFile at the current time.
void WriteErrorLog(std::string_view message);

// Why the last line this process tried to log was lost ("Permission denied",
// "cannot create folder /ovdlink: Permission denied"); "" when it was written
// or none was tried. A batch run's line on standard error says so instead of
// naming a log that is not there.
std::string ErrorLogProblem();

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
