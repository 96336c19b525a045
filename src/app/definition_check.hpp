// Checks the window makes before a definition file becomes the current one
// or is written over: is it a definition at all, and may it be replaced.
#pragma once

#include <string>
#include <string_view>

namespace ovd::app {

// Why text (as read from a file, CR LF line ends) is not a link definition,
// or "" when it is one: it must be text, and carry the four lines a saved
// definition always has (dsn=, username=, password=, output=).
std::string definitionTextProblem(std::string_view text);

// True when path names an existing file that must not be written over: it
// has no write permission for anybody, or not for this user. An editor
// refuses such a file even for a user whose rights would let the write
// through.
bool definitionReadOnly(const std::string& path);

}  // namespace ovd::app
