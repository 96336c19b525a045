/*
 * Reads the program's arguments in two ways and opens the definition file they name.
 * ReadStartupWords checks the words strictly and rebuilds them, in a fixed order, as the arguments
 * meant for ReadCommandLine. ReadCommandLine is a looser grammar that finds switches only at the
 * start of the text or right after a blank. ResolveDefinitionPath and ReadDefinitionFile try the
 * path as given and then without trailing blanks, because ReadCommandLine leaves the blank before
 * /link on the path. DefinitionReadProblem explains a failed read in words.
 */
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

// The switch words include their leading slash; kOutput keeps the "=" so that its value starts
// right after it.
constexpr std::string_view kOutput = "/output=";
constexpr std::string_view kLink = "/link";

// Position of the first occurrence of word at the start of text or right
// after a blank, from `from` on; when wholeWord, it must also be followed by a
// blank or the end of the text.
std::size_t findSwitch(std::string_view text, std::string_view word, bool wholeWord, std::size_t from = 0) {
    // Each miss moves the search one byte on, so in "x/link /link" the first match is skipped for
    // lacking a blank before it and the second, at 7, is found.
    for (std::size_t at = text.find(word, from); at != std::string_view::npos; at = text.find(word, at + 1)) {
        if (at != 0 && text[at - 1] != ' ') continue;
        const std::size_t after = at + word.size();
        // For example, "/linked" is skipped when wholeWord is set; /output= is always searched
        // without this check because its value follows directly.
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
    // Anything other than a regular file, such as a folder or a device, reads as nothing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried instead of being treated as a failure.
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
        // The arguments are joined with one blank each, and argv[0] is left out.
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

CommandLine ReadCommandLine(std::string_view argumentText) {
    CommandLine result;
    std::string_view a = argumentText;

    // /output= is handled first, and everything from it on is removed from a, so the /link search
    // below only sees the text before it.
    const std::size_t p = findSwitch(a, kOutput, false);
    if (p != std::string_view::npos) {
        std::string_view value = a.substr(p + kOutput.size());
        // The value ends before a blank that starts another switch.
        std::size_t cut = std::string_view::npos;
        // For example, the value "out.db /output=b" is cut at its first blank, because "/output=b"
        // follows it, which gives "out.db"; a blank followed by no switch, as in "My Files/x.db",
        // is kept.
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
        // Everything from /link on is dropped, but the blank before it stays: "sales.ovd /link"
        // leaves the rest "sales.ovd ".
        a = a.substr(0, q);
        result.linkSwitch = kTrue;
    }

    result.rest = std::string(a);
    // A rest with no ".ovd" anywhere leaves definitionFile empty, so "sales.txt" is not taken as a
    // definition.
    if (!a.empty() && a.find(".ovd") != std::string_view::npos) result.definitionFile = result.rest;
    return result;
}

namespace {

// "/Link", "/LINK", "/ouptut=x": a slash, letters, then the end or "=". No
// path of a definition or output has that shape where a switch may stand.
bool looksLikeSwitch(std::string_view w) {
    // at starts past the slash and stops at the first non-letter; at > 1 requires at least one
    // letter, so a lone "/" or "/=x" is no switch.
    std::size_t at = 1;
    while (at < w.size() && ((w[at] >= 'a' && w[at] <= 'z') || (w[at] >= 'A' && w[at] <= 'Z'))) ++at;
    return w.size() > 1 && w[0] == '/' && at > 1 && (at == w.size() || w[at] == '=');
}

}  // namespace

StartupWords ReadStartupWords(const std::vector<std::string>& words) {
    StartupWords r;
    std::optional<std::string> definition, output;
    // continued points into definition or output, so following plain words extend that path; each
    // switch that ends a path resets it.
    std::string* continued = nullptr;  // the path a plain word continues
    bool optionsEnded = false;
    // refuse records the error and returns r as it stands, so a caller has to look at usageError
    // and not trust args.
    const auto refuse = [&r](std::string text) {
        r.usageError = std::move(text);
        return r;
    };
    const auto setOutput = [&](std::string value) {
        // A second output value is refused, so a repeated output is reported instead of silently
        // replacing the first.
        if (output) return false;
        output = std::move(value);
        return true;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // After "--" no word counts as an option, but "/link" and "/output=" are still matched
        // below.
        const bool option = !optionsEnded && w.size() > 1 && w[0] == '-';
        if (option && w == "--") {
            optionsEnded = true;
            continued = nullptr;
        } else if (w == "/link" || (option && w == "--link")) {
            r.link = true;
            continued = nullptr;
        } else if (w.rfind(kOutput, 0) == 0 || (option && w.rfind("--output=", 0) == 0)) {
            // The value starts after the first "=" for both spellings; continued lets a following
            // plain word extend it, as in "/output=My Files/x.db".
            if (!setOutput(w.substr(w.find('=') + 1))) return refuse("the output is given twice ('" + w + "')");
            continued = &*output;
        } else if (option && w == "--output") {
            if (i + 1 == words.size()) return refuse("option '--output' needs a value");
            // The next word is taken as the value even when it starts with "-". continued stays
            // unset, so a later plain word is refused once the definition has been set.
            if (!setOutput(words[++i])) return refuse("the output is given twice ('--output " + words[i] + "')");
            continued = nullptr;
        } else if (option && (w == "--quiet" || w == "--verbose")) {
            const LogLevel level = w == "--quiet" ? LogLevel::Quiet : LogLevel::Verbose;
            if (r.logLevel && *r.logLevel != level) return refuse("--quiet and --verbose cannot be combined");
            r.logLevel = level;
            continued = nullptr;
        } else if (option) {
            return refuse("unrecognized option '" + w + "'");
        } else if (looksLikeSwitch(w)) {
            return refuse("unrecognized switch '" + w + "' (switches are /link and /output=, in lower case)");
        } else if (!definition) {
            definition = w;
            continued = &*definition;
        } else if (continued) {
            *continued += " " + w;
        } else {
            return refuse("unexpected argument '" + w + "' (the definition file is '" + *definition + "')");
        }
    }
    // These checks run after all the words have been read, so the order of the switches does not
    // matter.
    if (output && !r.link) return refuse("an output is only used with /link");
    if (r.logLevel && !r.link) return refuse("--quiet and --verbose are only used with /link");
    // args come out in the grammar's order whatever order the words had: the definition, then
    // /link, then /output=.
    if (definition) r.args.push_back(*definition);
    if (r.link) r.args.emplace_back(kLink);
    if (output) r.args.push_back(std::string(kOutput) + *output);
    return r;
}

std::optional<std::string> ResolveDefinitionPath(const std::string& path) {
    // The path as given wins; the trimmed form is tried only when it differs from it.
    if (isRegularFile(path)) return path;
    const std::string trimmed(trimTrailingBlanks(path));
    if (trimmed.size() != path.size() && isRegularFile(trimmed)) return trimmed;
    return std::nullopt;
}

std::optional<std::string> ReadDefinitionFile(const std::string& path) {
    // readWhole gives nothing for any unreadable or non-regular path, and in both cases the
    // trimmed path is tried next.
    if (std::optional<std::string> text = readWhole(path)) return text;
    const std::string trimmed(trimTrailingBlanks(path));
    if (trimmed.size() != path.size()) return readWhole(trimmed);
    return std::nullopt;
}

std::string DefinitionReadProblem(const std::string& path) {
    const std::string tried(trimTrailingBlanks(path));
    struct stat st {};
    // When both the path and its trimmed form fail stat, errno from the last stat names the
    // reason; when either exists, st describes that one.
    if (::stat(path.c_str(), &st) != 0 && (tried == path || ::stat(tried.c_str(), &st) != 0))
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // An empty regular file reads without error, but callers that refuse empty bytes get their
    // reason here.
    if (st.st_size == 0) return "the file is empty";
    // Opening the file again brings out a permission error; if the open succeeds, the cause stays
    // unknown and a general phrase is returned.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "cannot be read";
}

}  // namespace ovd::app
