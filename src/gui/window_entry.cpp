#include "gui/window_entry.hpp"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <iostream>

#include "app/frm_link.hpp"
#include "gui/main_window.hpp"
#include "gui/qt_platform.hpp"

namespace ovd::gui {

namespace {

// Qt aborts the process when it finds no display; say so plainly instead.
bool displayAvailable() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int runWindow(app::FrmLink& form, int argc, char** argv) {
    if (!displayAvailable()) {
        std::cerr << "ovdlink: no display to show the window on (set DISPLAY, or run a "
                     "definition file with /link for batch mode)\n";
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvanta Linker");

    QtPlatform platform;
    MainWindow window(form);
    platform.setWindow(&window);

    window.centreOnScreen();
    window.show();
    window.activateWindow();
    // Boxes held back during start-up open now, over the shown window.
    app::Platform& startupPlatform = form.platform();
    form.setPlatform(platform);
    const int status = application.exec();
    // A connect still waiting for its server (the window was closed while
    // logging on) must not meet the driver's teardown: end at once.
    if (platform.workAside() > 0) platform.endProcess(status);
    // The Qt platform ends with this function; hand the form back.
    form.setPlatform(startupPlatform);
    return status;
}

void showRefusalBox(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Orvanta Linker"), QString::fromStdString(text),
                    QMessageBox::Ok);
    // The reason quotes paths and settings as they are; never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void showStartupRefusal(const std::string& text, int argc, char** argv) {
    if (!displayAvailable()) return;
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvanta Linker");
    showRefusalBox(text);
}

}  // namespace ovd::gui
