#include "app/command_line.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/globals.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace ovd::app {

namespace {

constexpr std::string_view kOutput = "/output=";
constexpr std::string_view kLink = "/link";

// Position of the first occurrence of word at the start of text or right
// after a blank, from `from` on; when wholeWord, it must also be followed by a
// blank or the end of the text.
std::size_t findSwitch(std::string_view text, std::string_view word, bool wholeWord, std::size_t from = 0) {
    for (std::size_t at = text.find(word, from); at != std::string_view::npos; at = text.find(word, at + 1)) {
        if (at != 0 && text[at - 1] != ' ') continue;
        const std::size_t after = at + word.size();
        if (wholeWord && after != text.size() && text[after] != ' ') continue;
        return at;
    }
    return std::string_view::npos;
}

using base::isRegularFile;
using base::trimTrailingBlanks;

std::optional<std::string> readWhole(const std::string& path) {
    // Not blocking: opening a FIFO would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::string JoinArguments(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

CommandLine ReadCommandLine(std::string_view argumentText) {
    CommandLine result;
    std::string_view a = argumentText;

    const std::size_t p = findSwitch(a, kOutput, false);
    if (p != std::string_view::npos) {
        std::string_view value = a.substr(p + kOutput.size());
        // The value ends before a blank that starts another switch.
        std::size_t cut = std::string_view::npos;
        for (std::size_t b = value.find(' '); b != std::string_view::npos; b = value.find(' ', b + 1)) {
            const std::string_view tail = value.substr(b + 1);
            if (findSwitch(tail, kLink, true) == 0 || findSwitch(tail, kOutput, false) == 0) {
                cut = b;
                break;
            }
        }
        if (cut != std::string_view::npos) value = value.substr(0, cut);
        result.outputSwitch = std::string(value);
        a = a.substr(0, p);
    }

    const std::size_t q = findSwitch(a, kLink, true);
    if (q != std::string_view::npos) {
        a = a.substr(0, q);
        result.linkSwitch = kTrue;
    }

    result.rest = std::string(a);
    if (!a.empty() && a.find(".ovd") != std::string_view::npos) result.definitionFile = result.rest;
    return result;
}

std::optional<std::string> ResolveDefinitionPath(const std::string& path) {
    if (isRegularFile(path)) return path;
    const std::string trimmed(trimTrailingBlanks(path));
    if (trimmed.size() != path.size() && isRegularFile(trimmed)) return trimmed;
    return std::nullopt;
}

std::optional<std::string> ReadDefinitionFile(const std::string& path) {
    if (std::optional<std::string> text = readWhole(path)) return text;
    const std::string trimmed(trimTrailingBlanks(path));
    if (trimmed.size() != path.size()) return readWhole(trimmed);
    return std::nullopt;
}

std::string DefinitionReadProblem(const std::string& path) {
    const std::string tried(trimTrailingBlanks(path));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && (tried == path || ::stat(tried.c_str(), &st) != 0))
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_size == 0) return "the file is empty";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "cannot be read";
}

}  // namespace ovd::app
