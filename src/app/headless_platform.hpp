// Platforms that need no display. Batch mode must never wait for a user, so
// a message box becomes one line on standard error and in the error log, and
// a file dialog is answered as cancelled.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "app/form_model.hpp"

namespace ovd::app {

// The message box's text on one line: "<title>: <text>", line breaks as blanks.
std::string messageLine(const std::string& text, const std::string& title);

class HeadlessPlatform : public Platform {
public:
    using LogFn = std::function<void(const std::string&)>;
    // err receives the lines; log defaults to WriteErrorLog.
    explicit HeadlessPlatform(std::ostream& err, LogFn log = {});

    void messageBox(const std::string& text, const std::string& title) override;
    std::string askFile(const FileDialog& dialog) override;  // always "" (cancelled)
    void processEvents() override {}
    [[noreturn]] void endProcess(int status) override;

private:
    std::ostream& err_;
    LogFn log_;
};

// Interactive start-up runs before the window exists: message boxes are kept
// and shown once the window's platform takes over (FrmLink::setPlatform).
class QueuedPlatform : public Platform {
public:
    void messageBox(const std::string& text, const std::string& title) override;
    std::string askFile(const FileDialog& dialog) override;  // always "" (cancelled)
    void processEvents() override {}
    // Kept for the window's platform too: a Log On named by start-up then
    // waits for its server while the window is already up.
    void runAside(std::function<void()> work, std::function<void()> done) override;
    [[noreturn]] void endProcess(int status) override;

    // Shows the kept message boxes through next, oldest first, hands it the
    // kept work, and forgets both.
    void replayTo(Platform& next);
    const std::vector<std::pair<std::string, std::string>>& pending() const { return pending_; }

private:
    std::vector<std::pair<std::string, std::string>> pending_;  // text, title
    std::vector<std::pair<std::function<void()>, std::function<void()>>> aside_;  // work, done
};

}  // namespace ovd::app
