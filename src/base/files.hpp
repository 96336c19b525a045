// File checks shared by the layers that read or replace files.
#pragma once

#include <string>

namespace ovd::base {

// Whether the path names a regular file, following symbolic links.
bool isRegularFile(const std::string& path);

}  // namespace ovd::base
