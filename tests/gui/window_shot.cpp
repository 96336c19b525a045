// Starts the program's window as an interactive start-up would (definition
// file on the command line, so it logs on and ticks that file's tables),
// shows it, and saves a picture of it. A virtual display has no window
// manager to draw the caption, so the picture gets a plain caption strip with
// the window's icon and title above the window's own pixels.
//
//   ovd_window_shot DEFINITION.ovd OUTPUT.png
#include <QApplication>
#include <QPainter>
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
    auto take = [&] {
        // In device pixels: at a scale factor of 2 the picture is twice as large.
        const QPixmap client = window.grab();
        const qreal ratio = client.devicePixelRatio();
        const QSize size = client.deviceIndependentSize().toSize();
        const int strip = 26;
        QPixmap picture(QSize(size.width(), size.height() + strip) * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(QColor(60, 80, 110));
        QPainter painter(&picture);
        window.windowIcon().paint(&painter, QRect(5, 5, 16, 16));
        painter.setPen(Qt::white);
        QFont font = window.font();
        font.setBold(true);
        painter.setFont(font);
        QString title = window.windowTitle();
        title.replace("[*]", window.isWindowModified() ? "*" : "");
        painter.drawText(QRect(28, 0, size.width() - 32, strip), Qt::AlignVCenter | Qt::AlignLeft, title);
        painter.drawPixmap(0, strip, client);
        painter.end();
        if (!picture.save(output)) {
            std::cerr << "could not write " << argv[2] << '\n';
            status = 1;
        }
        application.quit();
    };
    // The Log On that the definition starts connects aside: wait for it.
    QTimer poll;
    int waited = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        waited += 100;
        if (form.logOnPending() && waited < 60000) return;
        poll.stop();
        QTimer::singleShot(300, take);
    });
    poll.start(100);
    application.exec();
    return status;
}
