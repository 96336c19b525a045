#include "gui/window_entry.hpp"

#include <QApplication>
#include <QMessageBox>

#include <cstdlib>
#include <iostream>
#include <string>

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

// While the application object is made, Qt's platform messages are held
// back: a display that is named but cannot be reached ends in Qt's fatal
// message and an abort. Instead the first reason Qt gave becomes one line and
// the program exits with status 2, as any start that shows no window does.
std::string gHeldReason;
QtMessageHandler gPreviousHandler = nullptr;

void holdPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString firstLine = message.section('\n', 0, 0).trimmed();
    if (type == QtFatalMsg) {
        const std::string reason = gHeldReason.empty() ? firstLine.toStdString() : gHeldReason;
        const char* display = std::getenv("DISPLAY");
        std::cerr << "ovdlink: cannot open the window on display \"" << (display ? display : "") << "\": " << reason
                  << " (set DISPLAY to a running display, or run a definition file with /link for batch mode)"
                  << std::endl;
        std::_Exit(2);
    }
    const bool platform = context.category && QByteArray(context.category).startsWith("qt.qpa");
    if (platform && type != QtDebugMsg) {
        if (gHeldReason.empty()) gHeldReason = firstLine.toStdString();
        return;
    }
    if (gPreviousHandler) gPreviousHandler(type, context, message);
}

// Made with the platform's messages held back (see holdPlatformMessages).
class GuardedApplication {
public:
    GuardedApplication(int& argc, char** argv)
        : hold_((gHeldReason.clear(), gPreviousHandler = qInstallMessageHandler(holdPlatformMessages), 0)),
          application_(argc, argv) {
        qInstallMessageHandler(gPreviousHandler);
    }
    QApplication& get() { return application_; }

private:
    int hold_;
    QApplication application_;
};

}  // namespace

int runWindow(app::FrmLink& form, int argc, char** argv) {
    if (!displayAvailable()) {
        std::cerr << "ovdlink: no display to show the window on (set DISPLAY, or run a "
                     "definition file with /link for batch mode)\n";
        return 2;
    }
    GuardedApplication guarded(argc, argv);
    QApplication& application = guarded.get();
    QApplication::setApplicationName("Orvanta Linker");

    QtPlatform platform;
    MainWindow window(form);
    platform.setWindow(&window);

    if (!window.restorePlace()) window.centreOnScreen();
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
    GuardedApplication application(argc, argv);
    QApplication::setApplicationName("Orvanta Linker");
    showRefusalBox(text);
}

}  // namespace ovd::gui
