// The handlers' toolkit services on Qt: OK-only message boxes, the file
// chooser, letting pending events run, ending the process.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/form_model.hpp"

namespace ovd::gui {

class QtPlatform : public app::Platform {
public:
    // Boxes and choosers open over this window (may be null).
    void setWindow(QWidget* window) { window_ = window; }

    void messageBox(const std::string& text, const std::string& title) override;
    std::string askFile(const FileDialog& dialog) override;
    void processEvents() override;
    [[noreturn]] void endProcess(int status) override;

    // Qt's form of a filter entry: the caption as shown, with the pattern in
    // brackets at its end when the caption does not already carry it.
    static QString nameFilter(const std::string& caption, const std::string& pattern);

private:
    QPointer<QWidget> window_;
};

}  // namespace ovd::gui
