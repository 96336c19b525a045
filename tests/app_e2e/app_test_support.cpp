/*
 * Provides the test helpers: a temporary folder that removes itself, whole-file reads and writes,
 * a reader that strips time stamps from error-log lines, and a subprocess runner. runProgram keeps
 * the child's captured streams in its own TempDir, so those files are gone once they have been
 * read back. binaryDir and sourceDir prefer environment variables over the compiled-in paths.
 */
#include "app_test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ovd::apptest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovd-app.XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable buffer, and
    // path_ is read from it afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::string> logMessages(const std::string& logPath) {
    // Each line: "<date> <time> <message>" CR LF. The time stamp is the locale's
    // and may hold blanks, so cut after the time, recognised by its colons.
    std::vector<std::string> out;
    const std::string text = readFile(logPath);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Skips the CR LF; after a last line without one, pos passes the end and the loop stops.
        pos = end + 2;
        size_t colon = line.find(':');
        // For "d 10:15:02 Linked x", the first colon is inside the time, the next blank follows
        // it, and "Linked x" is kept; a line with no colon, or no blank after it, is kept whole.
        size_t cut = colon == std::string::npos ? std::string::npos : line.find(' ', colon);
        out.push_back(cut == std::string::npos ? line : line.substr(cut + 1));
    }
    return out;
}

ProgramResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& cwd,
                         const std::string& input) {
    TempDir capture;
    const std::string outPath = capture / "out", errPath = capture / "err";
    const std::string inPath = input.empty() ? std::string("/dev/null") : capture / "in";
    if (!input.empty()) writeFile(inPath, input);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open(inPath.c_str(), O_RDONLY);
        // A failed open exits with 127, the same as a failed exec, so the parent sees a status
        // rather than an exception.
        if (o < 0 || e < 0 || in < 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        // The environment is changed only in the child, so the test process keeps its own.
        for (const auto& entry : env) {
            auto eq = entry.find('=');
            if (eq == std::string::npos)
                ::unsetenv(entry.c_str());
            else
                ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProgramResult r;
    // A child killed by a signal reports 128 plus its number, so SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

// The environment wins; the folders compiled in serve a plain ctest run.
std::string binaryDir() {
    const char* v = std::getenv("OVD_BINARY_DIR");
    // An unset or empty variable falls back to the compiled-in folder.
    return v && *v ? v : OVD_BINARY_DIR_PATH;
}

std::string sourceDir() {
    const char* v = std::getenv("OVD_SOURCE_DIR");
    return v && *v ? v : OVD_SOURCE_DIR_PATH;
}

}  // namespace ovd::apptest
