/*
 * Wraps stat, which follows symbolic links; any stat failure counts as not regular.
 */
#include "base/files.hpp"

#include <sys/stat.h>

namespace ovd::base {

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace ovd::base
