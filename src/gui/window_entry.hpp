// Entry into the desktop window for interactive use. Start-up has already
// loaded the form hidden (Form_Load, a definition from the command line);
// this shows the window and runs the event loop until the user ends it.
// Batch mode never calls it, so it never touches Qt.
#pragma once

#include <string>

namespace ovd::app { class FrmLink; }

namespace ovd::gui {

// Creates the application object and the window over the form, installs the
// window's Platform on the form (FrmLink::setPlatform; messages queued during
// start-up are shown then), shows the window and returns the exit status.
int runWindow(ovd::app::FrmLink& form, int argc, char** argv);

// A start of the window refused before it could open (a bad setting): a
// desktop launcher shows no standard error, so the reason goes into a box when
// there is a display. Without one it does nothing.
void showStartupRefusal(const std::string& text, int argc, char** argv);

// The box itself, over an application that already exists.
void showRefusalBox(const std::string& text);

}  // namespace ovd::gui
