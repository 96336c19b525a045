// The start-up routine: fixes the error log, reads the command line, loads the
// form hidden, builds the scramble key, loads a definition named on the
// command line, and then either hands over to the window or runs one link.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "app/frm_link.hpp"

namespace ovd::app {

// Exit statuses of batch mode.
enum ExitStatus : int {
    kExitComplete = 0,       // output replaced, every link step succeeded
    kExitLinkErrors = 1,     // output replaced, some link step failed
    kExitNoOutput = 2,       // no output produced or replaced
};

struct StartupOutcome {
    bool showWindow = false;  // interactive use: the caller shows the window
    int exitStatus = 0;       // batch (or refused start): the process status
    std::string refusal;      // a refused start: why, as written to standard error
};

// Reads the mode from the arguments alone (after the program's name), so the
// caller can choose a platform before the form exists.
bool isBatchInvocation(const std::vector<std::string>& args);

// Runs the start-up steps on a form that has not been loaded yet. On a
// non-zero status one line on err says what happened and names the error log.
StartupOutcome runStartup(FrmLink& form, const std::vector<std::string>& args, std::ostream& err);

}  // namespace ovd::app
