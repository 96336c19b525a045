// What the form is doing now, and what each state lets the user do. Every
// enabled flag of the window and every guard of a handler is read from here,
// so a command refused one way (a disabled menu item) is refused every other
// way too (a recent entry, a shortcut, a dropped file, the command line).
#pragma once

#include <ostream>

namespace ovd::app {

enum class FormState {
    Idle,        // logged off
    LoggingOn,   // a connect waits for its server
    LoggedOn,    // the tree stands (after a failed connect too); the connection is free
    Previewing,  // logged on, and a preview or row count holds the connection
    Linking,     // a link run goes on
    Stopping,    // a link run was told to stop (or to end the program) and has not returned yet
};

const char* stateName(FormState state);
inline void PrintTo(FormState state, std::ostream* os) { *os << stateName(state); }

// What a user can ask of the form, whichever control or way it comes from.
enum class Command {
    LogOn, LogOff, Stop, SelectAll, UnSelectAll, Link,
    EditOutput,   // the output path: typed, chosen with Browse
    EditLogon,    // the data source, user name and password
    New, Open,    // Open: the menu, a recent entry, a dropped file, the command line
    Save, SaveAs,
    Preview,      // select a table to preview (a read waits while the connection is busy)
    Cancel, Exit, About,
};

// The one answer to "may this run now?".
constexpr bool commandAllowed(FormState state, Command command) {
    const bool loggedOn = state == FormState::LoggedOn || state == FormState::Previewing;
    const bool running = state == FormState::Linking || state == FormState::Stopping;
    switch (command) {
        case Command::LogOn:
        case Command::EditLogon: return state == FormState::Idle;
        case Command::LogOff:
        case Command::SelectAll:
        case Command::UnSelectAll:
        case Command::Link: return loggedOn;
        case Command::Stop: return state == FormState::LoggingOn || state == FormState::Linking;
        case Command::EditOutput: return !running;
        // A definition opened or reset under a connect or a run would put
        // its fields over the source and tables that one works with.
        case Command::New:
        case Command::Open: return state == FormState::Idle || loggedOn;
        case Command::Save:
        case Command::SaveAs: return loggedOn || running;
        case Command::Preview: return state != FormState::Idle && state != FormState::LoggingOn;
        case Command::Cancel:
        case Command::Exit:
        case Command::About: return true;
    }
    return false;
}

}  // namespace ovd::app
