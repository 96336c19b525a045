// Saving a definition file so that no failure can damage the one in place:
// the new text goes to a temporary file beside it, reaches the disk, and one
// rename puts it in place.
#pragma once

#include <string>
#include <string_view>

namespace ovd::definition {

// Writes content to path. A new file is made readable by its owner only (the
// scrambled password comes back to anyone who reads the file and knows the
// key); a file in place keeps its permission bits and group, and a symbolic
// link keeps pointing where it did while its target is replaced. Returns ""
// when saved, else a one-line reason; the file in place is then unchanged and
// no temporary file stays behind.
std::string saveDefinitionFile(const std::string& path, std::string_view content);

}  // namespace ovd::definition
