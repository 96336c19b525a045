// Helpers shared by the form-model and batch tests: a scripted platform, a
// temporary folder, whole-file reads and a subprocess runner.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/form_model.hpp"

namespace ovd::apptest {

// Thrown by FakePlatform::endProcess so a test can see the process end.
struct ProcessEnded {
    int status;
};

class FakePlatform : public app::Platform {
public:
    struct Message {
        std::string text, title;
    };
    std::vector<Message> messages;
    std::vector<FileDialog> dialogs;
    std::vector<std::string> answers;  // what askFile returns, in order ("" = cancel)
    int processEventsCalls = 0;
    std::function<void()> onProcessEvents;

    void messageBox(const std::string& text, const std::string& title) override {
        messages.push_back({text, title});
    }
    int warnings = 0;  // of the messages, those shown with a warning sign
    void warningBox(const std::string& text, const std::string& title) override {
        ++warnings;
        messageBox(text, title);
    }
    std::string askFile(const FileDialog& dialog) override {
        dialogs.push_back(dialog);
        if (answers.empty()) return {};
        std::string a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<std::string> yesNoAsked;
    bool yesNoAnswer = false;
    bool askYesNo(const std::string& text, const std::string&) override {
        yesNoAsked.push_back(text);
        return yesNoAnswer;
    }
    void processEvents() override {
        ++processEventsCalls;
        if (onProcessEvents) onProcessEvents();
    }
    [[noreturn]] void endProcess(int status) override { throw ProcessEnded{status}; }
};

// Work handed aside waits until the test runs it, as a thread would that
// has not been scheduled yet.
class DeferringPlatform : public FakePlatform {
public:
    std::deque<std::pair<std::function<void()>, std::function<void()>>> aside;
    void runAside(std::function<void()> work, std::function<void()> done) override {
        if (deferring) aside.emplace_back(std::move(work), std::move(done));
        else FakePlatform::runAside(std::move(work), std::move(done));
    }
    // Runs what waits aside, including what finishing it hands aside anew.
    void runAll() {
        while (!aside.empty()) {
            auto [work, done] = std::move(aside.front());
            aside.pop_front();
            work();
            done();
        }
    }
    bool deferring = false;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);     // "" when missing
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);
std::vector<std::string> logMessages(const std::string& logPath);  // text after the time stamp

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};
// Runs exe with args in cwd; env entries "NAME=value" set, "NAME" alone unset.
// Standard input holds input (empty: /dev/null).
ProgramResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, const std::string& cwd = {},
                         const std::string& input = {});

std::string binaryDir();  // OVD_BINARY_DIR, the build folder
std::string sourceDir();  // OVD_SOURCE_DIR

}  // namespace ovd::apptest
