// Asking for a password on the terminal, without showing what is typed.
#pragma once

#include <optional>
#include <string>

namespace ovd::app {

// When standard input and standard error are a terminal: writes prompt to
// standard error, reads one line from standard input with echo off and
// gives it (without its line end). Nothing when there is no terminal to ask
// or the line cannot be read.
std::optional<std::string> askPasswordOnTerminal(const std::string& prompt);

}  // namespace ovd::app
