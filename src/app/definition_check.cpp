/*
 * Tests text and file permissions before a definition file is loaded or overwritten: text must be
 * free of control bytes and hold the four key lines, and a file with no write bit at all counts as
 * read-only.
 */
#include "app/definition_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace ovd::app {

namespace {

// True when one line of text (a CR LF or the start before it) begins with key.
bool hasLineStartingWith(std::string_view text, std::string_view key) {
    // Each pass compares at one line start; substr clips at the end, so a short last line just
    // fails to match.
    for (size_t at = 0; at < text.size();) {
        if (text.substr(at, key.size()) == key) return true;
        const size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::string definitionTextProblem(std::string_view text) {
    if (text.empty()) return "the file is empty";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab, CR and LF are the only bytes below 0x20 allowed, so a NUL from a binary file fails
        // here.
        if (byte < 0x20 && c != '\r' && c != '\n' && c != '\t')
            return "it is not a text file (it holds control characters)";
    }
    // Keys are checked in this order, and the first one missing is the one reported.
    for (const char* key : {"dsn=", "username=", "password=", "output="})
        if (!hasLineStartingWith(text, key))
            return std::string("it has no \"") + key + "\" line, so it is not a link definition";
    return {};
}

bool definitionReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;  // a new file
    // Checked before access() because access() grants root write even when no write bit is set.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0;
}

}  // namespace ovd::app
