/*
 * Finds the SQLite extension that came with the program by checking for libovdlink.so beside the
 * program, then under the install prefix's lib/ovdlink folder, returning the path without ".so".
 */
#include "app/extension_path.hpp"

#include <sys/stat.h>

namespace ovd::app {

namespace {

// Only a regular file counts: a folder named like the library fails the S_ISREG test.
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "/usr/bin" → "/usr": the prefix an installed program sits in.
std::string parentFolder(const std::string& folder) {
    // "/bin" or a folder with no slash gives "", so the installed candidate becomes
    // "/lib/ovdlink/libovdlink".
    const std::size_t slash = folder.rfind('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

}  // namespace

std::string ExtensionLoadPath(const std::optional<std::string>& programFolder) {
    if (!programFolder || programFolder->empty()) return {};
    const std::string beside = *programFolder + "/libovdlink";
    if (isFile(beside + ".so")) return beside;
    const std::string installed = parentFolder(*programFolder) + "/lib/ovdlink/libovdlink";
    if (isFile(installed + ".so")) return installed;
    return {};
}

}  // namespace ovd::app
