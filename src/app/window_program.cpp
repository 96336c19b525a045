#include "app/window_program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands.hpp"

namespace ovd::app {

namespace {

// The folder of the running executable, not the one PATH or argv[0] name: a
// copy of the program in another folder must not start a window program that
// happens to be on PATH.
std::filesystem::path ownFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : self.parent_path();
}

}  // namespace

int startWindowProgram(int argc, char** argv, std::ostream& err) {
    const std::filesystem::path folder = ownFolder();
    std::string program = (folder / kWindowProgram).string();
    if (!folder.empty() && ::access(program.c_str(), X_OK) == 0) {
        // The same words after the window program's own name.
        std::vector<char*> words{program.data()};
        for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
        words.push_back(nullptr);
        ::execv(program.c_str(), words.data());
        err << "ovdlink: cannot start the window program " << program << ": " << std::strerror(errno) << '\n';
        return kCommandFailed;
    }
    err << "ovdlink: the desktop window is not installed (package ovdlink-gui); "
           "link a definition with /link\n"
        << kTryHelp << '\n';
    return kCommandFailed;
}

}  // namespace ovd::app
