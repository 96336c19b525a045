/*
 * Implements the display-free platforms and the one-line message form they share. HeadlessPlatform
 * writes each message box to its stream and its log function, and answers file dialogs as
 * cancelled. QueuedPlatform keeps message boxes and background work until replayTo hands them to
 * the window's platform, or prints the kept messages to standard error if the process ends first.
 * Both end through endNow, without any orderly shutdown.
 */
#include "app/headless_platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/error_log.hpp"

namespace ovd::app {

std::string messageLine(const std::string& text, const std::string& title) {
    std::string line = title + ": ";
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A CR LF pair becomes a single blank, so text "a\r\nb" under title "Error" gives "Error:
        // a b"; a lone CR or LF also becomes one blank.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            line += ' ';
            ++i;
        } else if (c == '\r' || c == '\n') {
            line += ' ';
        } else {
            line += c;
        }
    }
    return line;
}

namespace {
// _Exit skips stream flushing, so the C++ streams and the C buffers are flushed first, or the last
// lines written would be lost.
[[noreturn]] void endNow(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // At once: no window unload, no Log Off.
    std::_Exit(status);
}
}  // namespace

HeadlessPlatform::HeadlessPlatform(std::ostream& err, LogFn log) : err_(err), log_(std::move(log)) {
    if (!log_) log_ = [](const std::string& line) { WriteErrorLog(line); };
}

void HeadlessPlatform::messageBox(const std::string& text, const std::string& title) {
    const std::string line = messageLine(text, title);
    err_ << "ovdlink: " << line << '\n';
    err_.flush();
    log_(line);
}

std::string HeadlessPlatform::askFile(const FileDialog&) { return {}; }

void HeadlessPlatform::endProcess(int status) { endNow(status); }

void QueuedPlatform::messageBox(const std::string& text, const std::string& title) {
    pending_.emplace_back(text, title);
}

std::string QueuedPlatform::askFile(const FileDialog&) { return {}; }

void QueuedPlatform::endProcess(int status) {
    // The window never came up: what it would have shown goes to standard error.
    for (const auto& [text, title] : pending_) std::cerr << "ovdlink: " << messageLine(text, title) << '\n';
    endNow(status);
}

void QueuedPlatform::runAside(std::function<void()> work, std::function<void()> done) {
    aside_.emplace_back(std::move(work), std::move(done));
}

void QueuedPlatform::replayTo(Platform& next) {
    // Both lists are moved out and emptied before the replay starts, so anything queued during it
    // lands in fresh lists rather than in the ones being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    auto aside = std::move(aside_);
    aside_.clear();
    for (const auto& [text, title] : pending) next.messageBox(text, title);
    for (auto& [work, done] : aside) next.runAside(std::move(work), std::move(done));
}

}  // namespace ovd::app
