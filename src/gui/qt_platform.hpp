// The handlers' toolkit services on Qt: OK-only message boxes, the file
// chooser, letting pending events run, ending the process.
#pragma once

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/form_model.hpp"

namespace ovd::gui {

class QtPlatform : public app::Platform {
public:
    QtPlatform() = default;
    // Joins the threads of runAside (see workAside).
    ~QtPlatform() override;
    QtPlatform(const QtPlatform&) = delete;
    QtPlatform& operator=(const QtPlatform&) = delete;

    // Boxes and choosers open over this window (may be null).
    void setWindow(QWidget* window) { window_ = window; }

    void messageBox(const std::string& text, const std::string& title) override;
    void warningBox(const std::string& text, const std::string& title) override;
    // A dialog without its own folder starts in the folder chosen last (kept
    // in the user's settings), else in the home folder.
    std::string askFile(const FileDialog& dialog) override;
    UnsavedAnswer askUnsaved(const std::string& text, bool canSave) override;
    bool askYesNo(const std::string& text, const std::string& title) override;
    void processEvents() override;
    // work on a thread of its own, done queued to the application's thread.
    // The platform owns the thread and joins it.
    void runAside(std::function<void()> work, std::function<void()> done) override;
    // Queued to the application's thread.
    void post(std::function<void()> f) override;
    void openFile(const std::string& path) override;
    [[noreturn]] void endProcess(int status) override;

    // Work started by runAside that has not yet handed its done over. A
    // process must not unwind while such work is inside a driver.
    int workAside() const { return *aside_; }

    // Qt's form of a filter entry: the caption as shown, with the pattern in
    // brackets at its end when the caption does not already carry it.
    static QString nameFilter(const std::string& caption, const std::string& pattern);

private:
    void showBox(int icon, const std::string& text, const std::string& title);  // a QMessageBox::Icon
    struct Aside {
        std::thread thread;
        std::atomic<bool> finished{false};
    };
    QPointer<QWidget> window_;
    std::vector<std::unique_ptr<Aside>> threads_;  // the application's thread alone touches the list
    std::shared_ptr<std::atomic<int>> aside_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace ovd::gui
