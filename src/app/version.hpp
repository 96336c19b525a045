// The program's version, as --version, --help and the About box give it.
#pragma once

#include <string>

namespace ovd::app {

// The project version the build was made from ("0.1.0"); "(not set)" for a
// build whose project names none.
std::string programVersion();

}  // namespace ovd::app
