#include "app/error_log.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/globals.hpp"
#include "app/log_bounds.hpp"
#include "app/log_level.hpp"

namespace ovd::app {

std::optional<std::string> ProgramFolder() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return std::nullopt;
    const std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    return path.substr(0, slash);
}

std::string ChooseErrorLogPath(const ErrorLogInputs& in) {
    if (!in.overridePath.empty()) return in.overridePath;
    if (in.programFolder && in.programFolderWritable) return *in.programFolder + "/" + kErrorLogName;
    std::string state;
    if (!in.stateHome.empty() && in.stateHome.front() == '/') {
        state = in.stateHome;
    } else if (!in.home.empty() && in.home.front() == '/') {
        state = in.home;
        while (!state.empty() && state.back() == '/') state.pop_back();
        state += "/.local/state";
    } else {
        return std::string();
    }
    while (!state.empty() && state.back() == '/') state.pop_back();
    return state + "/" + kStateFolderName + "/" + kErrorLogName;
}

namespace {

std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// An installed program (P/bin/ovdlink beside P/lib/ovdlink/libovdlink.so)
// never writes into its own folder, even for a user who may (root in /usr/bin).
bool isInstalledProgramFolder(const std::string& folder) {
    struct stat st {};
    const std::string extension = folder + "/../lib/" + kStateFolderName + "/libovdlink.so";
    return ::stat(extension.c_str(), &st) == 0;
}

// mkdir -p, mode 0700 for every folder it makes. On failure, why.
std::string makeFolders(const std::string& folder) {
    if (folder.empty()) return {};
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? "" : folder + " is not a folder";
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (std::string problem = makeFolders(folder.substr(0, slash)); !problem.empty()) return problem;
    }
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return "cannot create folder " + folder + ": " + std::strerror(errno);
}

// What was lost last, for ErrorLogProblem; a folder that could not be made
// explains the failed open better than the open's own error.
std::mutex& problemLock() {
    static std::mutex lock;
    return lock;
}
std::string& lastProblem() {
    static std::string problem;
    return problem;
}
std::string& folderProblem() {
    static std::string problem;
    return problem;
}

constexpr const char* kNoPlace = "neither XDG_STATE_HOME nor HOME names an absolute folder";

void noteWrite(bool written, int error, const std::string& refused = {}) {
    const std::lock_guard<std::mutex> hold(problemLock());
    if (written) lastProblem().clear();
    else if (!refused.empty()) lastProblem() = refused;
    else if (!folderProblem().empty()) lastProblem() = folderProblem();
    else lastProblem() = std::strerror(error ? error : EIO);
}

}  // namespace

ErrorLogInputs CurrentErrorLogInputs() {
    ErrorLogInputs in;
    in.overridePath = environment("OVD_ERROR_LOG");
    in.programFolder = ProgramFolder();
    if (in.programFolder) {
        const std::string folder = in.programFolder->empty() ? "/" : *in.programFolder;
        in.programFolderWritable = ::access(folder.c_str(), W_OK) == 0 && !isInstalledProgramFolder(folder);
    }
    in.stateHome = environment("XDG_STATE_HOME");
    in.home = environment("HOME");
    if (in.home.empty()) {
        // Cron may start a job without HOME.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) in.home = pw->pw_dir;
    }
    return in;
}

std::string ErrorLogPath() {
    const ErrorLogInputs in = CurrentErrorLogInputs();
    const std::string path = ChooseErrorLogPath(in);
    const bool stateFolder = in.overridePath.empty() && !(in.programFolder && in.programFolderWritable);
    std::string problem;
    if (stateFolder && !path.empty()) problem = makeFolders(path.substr(0, path.rfind('/')));
    const std::lock_guard<std::mutex> hold(problemLock());
    folderProblem() = problem;
    if (path.empty()) lastProblem() = kNoPlace;
    return path;
}

std::string FormatLogTime(const std::tm& local, locale_t timeLocale) {
    const bool midnight = local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
    char buf[256];
    const std::size_t n = ::strftime_l(buf, sizeof buf, midnight ? "%x" : "%x %X", &local, timeLocale);
    return std::string(buf, n);
}

namespace {

// The kept locale below is shared by every thread that logs (Log On runs
// aside of the window's thread); it is read and replaced under this lock.
std::mutex& timeLocaleLock() {
    static std::mutex lock;
    return lock;
}

// The LC_TIME locale the environment names. Building one costs far more than
// writing a log line, so it is kept and built again only when the variables
// that choose it change. Callers hold timeLocaleLock() while they use it.
locale_t environmentTimeLocale() {
    struct Cached {
        std::string key;
        locale_t loc = static_cast<locale_t>(0);
    };
    static Cached cached;
    std::string key;
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LOCPATH"}) {
        const char* v = std::getenv(name);
        key += v ? v : "";
        key += '\n';
        key += v ? '1' : '0';
    }
    if (cached.loc != static_cast<locale_t>(0) && cached.key == key) return cached.loc;
    locale_t loc = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) loc = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) return LC_GLOBAL_LOCALE;
    if (cached.loc != static_cast<locale_t>(0)) ::freelocale(cached.loc);
    cached.key = std::move(key);
    cached.loc = loc;
    return loc;
}

}  // namespace

std::string FormatLogTime(const std::tm& local) {
    // Held while formatting: another thread may free the kept locale when
    // the environment's choice changes.
    const std::lock_guard<std::mutex> hold(timeLocaleLock());
    return FormatLogTime(local, environmentTimeLocale());
}

namespace {

// The line as the log holds it; empty when the time cannot be had.
std::string logLine(std::string_view message, std::time_t now) {
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return {};
    std::string line = FormatLogTime(local);
    line += ' ';
    line += message;
    line += "\r\n";
    return line;
}

// The log, opened for appending and made owner-only when new. In a folder
// others may write, a name someone else put there is not written to: a
// symbolic link (it could point at any file of the user's), a file another
// user owns (they could read every line), anything but a plain file (a FIFO
// would hold the run), a file with other names (a hard link to one of the
// user's files). -1 with the reason in `refused`, or with errno when the
// open itself failed.
int openLog(const std::string& path, std::string& refused) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                          0600);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            refused = "it is a symbolic link, which the log does not follow";
        else if (err == ENXIO)
            refused = "it is not a regular file";
        errno = err;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) refused = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) refused = "it is not a regular file";
    else if (st.st_uid != ::geteuid()) refused = "it is owned by another user";
    else if (st.st_nlink > 1) refused = "it has other names (hard links)";
    if (!refused.empty()) {
        ::close(fd);
        return -1;
    }
    // Lines are whole writes of their own; the blocking mode is the plain one.
    ::fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}

// One write for the whole line, so lines of two programs appending to the
// same file do not interleave. False when the file took none or part of it.
bool writeLine(int fd, const std::string& line) {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return true;
}

// The line as the run's share of the log lets it through ("" once spent).
std::string withinBudget(std::string line, std::size_t messageSize) {
    std::string stamp = line.substr(0, line.size() - messageSize - 3);
    return processLogBudget().take(std::move(line), stamp);
}

}  // namespace

void AppendErrorLogLine(const std::string& path, std::string_view message, std::time_t now) {
    try {
        std::string line = logLine(message, now);
        if (line.empty()) return;
        if (path.empty()) {
            const std::lock_guard<std::mutex> hold(problemLock());
            lastProblem() = kNoPlace;
            return;
        }
        line = withinBudget(std::move(line), message.size());
        if (line.empty()) return;
        rotateLogIfLarge(path);
        std::string refused;
        const int fd = openLog(path, refused);
        if (fd < 0) return noteWrite(false, errno, refused);
        noteWrite(writeLine(fd, line), errno);
        ::close(fd);
    } catch (...) {
        // The line is lost; the caller goes on as if it had been written.
    }
}

ErrorLogWriter::ErrorLogWriter(std::string path) : path_(std::move(path)) {}

ErrorLogWriter::~ErrorLogWriter() {
    if (fd_ >= 0) ::close(fd_);
}

void ErrorLogWriter::write(std::string_view message) noexcept {
    if (!logKeeps(message)) return;
    try {
        std::string line = logLine(message, std::time(nullptr));
        if (line.empty()) return;
        line = withinBudget(std::move(line), message.size());
        if (line.empty()) return;
        rotateLogIfLarge(path_);
        struct stat st {}, named {};
        if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || st.st_nlink == 0 || ::lstat(path_.c_str(), &named) != 0 ||
                         named.st_ino != st.st_ino || named.st_dev != st.st_dev)) {
            // Removed or set aside since the last line: the next line goes
            // to the file at the path, made again when it is gone.
            ::close(fd_);
            fd_ = -1;
        }
        std::string refused;
        if (fd_ < 0) fd_ = openLog(path_, refused);
        if (fd_ < 0) return noteWrite(false, errno, refused);
        const bool written = writeLine(fd_, line);
        noteWrite(written, errno);
        if (!written) {
            // Opened afresh for the next line: the file may have been moved or
            // its disk filled since.
            ::close(fd_);
            fd_ = -1;
        }
    } catch (...) {
        // The line is lost; the caller goes on as if it had been written.
    }
}

std::string ErrorLogProblem() {
    const std::lock_guard<std::mutex> hold(problemLock());
    return lastProblem();
}

void WriteErrorLog(std::string_view message) {
    if (!logKeeps(message)) return;
    AppendErrorLogLine(strErrorLogFile, message, std::time(nullptr));
}

}  // namespace ovd::app
