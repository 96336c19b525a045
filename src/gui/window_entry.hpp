// The desktop window's entry points. Nothing here pulls in Qt headers, so the
// start-up code can include it and still run batch jobs with no display.
#pragma once

#include <memory>

#include "app/form_model.hpp"
#include "app/frm_link.hpp"

namespace ovd::gui {

// The toolkit side of the handlers for interactive use. It can be made before
// the window exists (the form loads hidden first): message boxes asked for
// before runWindow are held and shown once the window is up; processEvents
// does nothing until then. endProcess flushes the standard streams and ends
// the process at once.
std::unique_ptr<app::Platform> makeWindowPlatform();

// Creates the application object and the main window over `form` (already
// loaded), shows it centred with the focus in the output path, and runs the
// event loop until the window is closed. Returns the process exit status.
// When `form` was made with makeWindowPlatform(), its message boxes and file
// choosers open over this window.
int runWindow(app::FrmLink& form, int argc, char** argv);

}  // namespace ovd::gui

using ovd::gui::makeWindowPlatform;
using ovd::gui::runWindow;
