// Starts the program's window as an interactive start-up would (definition
// file on the command line, so it logs on and ticks that file's tables),
// shows it, and saves a picture of it.
//
//   ovd_window_shot DEFINITION.ovd OUTPUT.png
#include <QApplication>
#include <QTimer>

#include <iostream>
#include <string>
#include <vector>

#include "app/frm_link.hpp"
#include "app/headless_platform.hpp"
#include "app/startup.hpp"
#include "gui/main_window.hpp"
#include "gui/qt_platform.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " DEFINITION.ovd OUTPUT.png\n";
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[2]);
    ovd::app::QueuedPlatform queued;
    ovd::app::FrmLink form(queued);
    const auto outcome = ovd::app::runStartup(form, {argv[1]}, std::cerr);
    if (!outcome.showWindow) return outcome.exitStatus;

    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    ovd::gui::QtPlatform platform;
    ovd::gui::MainWindow window(form);
    platform.setWindow(&window);
    for (const auto& [text, title] : queued.pending())
        std::cerr << "message box: " << title << ": " << text << '\n';
    form.setPlatform(platform);

    window.centreOnScreen();
    window.show();
    int status = 0;
    QTimer::singleShot(300, [&] {
        if (!window.grab().save(output)) {
            std::cerr << "could not write " << argv[2] << '\n';
            status = 1;
        }
        application.quit();
    });
    application.exec();
    return status;
}
