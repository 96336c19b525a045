// The command-line program holds no window toolkit, so a server installs it
// without Qt and X. A start that wants the window (no /link, no option
// command) hands over to the window program, ovdlink-gui, installed beside it
// by its own package.
#pragma once

#include <ostream>

namespace ovd::app {

inline constexpr const char* kWindowProgram = "ovdlink-gui";

// Replaces this process with the window program found in the folder of the
// running executable, passing the same arguments. Returns only when that
// cannot happen: it then says why on `err` and gives the exit status.
int startWindowProgram(int argc, char** argv, std::ostream& err);

}  // namespace ovd::app
