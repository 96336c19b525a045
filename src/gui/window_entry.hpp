// Entry into the desktop window for interactive use. Start-up has already
// loaded the form hidden (Form_Load, a definition from the command line);
// this shows the window and runs the event loop until the user ends it.
// Batch mode never calls it, so it never touches Qt.
#pragma once

namespace ovd::app { class FrmLink; }

namespace ovd::gui {

// Creates the application object and the window over the form, installs the
// window's Platform on the form (FrmLink::setPlatform; messages queued during
// start-up are shown then), shows the window and returns the exit status.
int runWindow(ovd::app::FrmLink& form, int argc, char** argv);

}  // namespace ovd::gui
