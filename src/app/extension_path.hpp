// Which SQLite extension an output made by this program tells its readers to
// load.
#pragma once

#include <optional>
#include <string>

namespace ovd::app {

// The extension that came with the program, in the form SQLite's .load takes
// (without ".so"):
//   - beside the program (a build tree: build/ovdlink and build/libovdlink.so),
//     programFolder/libovdlink;
//   - installed with it (P/bin/ovdlink and P/lib/ovdlink/libovdlink.so),
//     P/lib/ovdlink/libovdlink, /usr/lib/ovdlink/libovdlink for the packages;
//   - else, or without a program folder, "" (the installed path).
std::string ExtensionLoadPath(const std::optional<std::string>& programFolder);

}  // namespace ovd::app
