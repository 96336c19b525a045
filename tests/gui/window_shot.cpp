// Starts the program's window as an interactive start-up would (definition
// file on the command line, so it logs on and ticks that file's tables),
// selects the first ticked table so the preview shows it, and saves a picture
// of the window. With REPORT.png it then presses Link and saves a picture of
// the run report too. A virtual display has no window manager to draw the
// caption, so each picture gets a plain caption strip with the window's icon
// and title above the window's own pixels.
//
//   ovd_window_shot DEFINITION.ovd OUTPUT.png [REPORT.png]
#include <QApplication>
#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "app/frm_link.hpp"
#include "app/headless_platform.hpp"
#include "app/startup.hpp"
#include "gui/main_window.hpp"
#include "gui/qt_platform.hpp"

namespace {

// A window's pixels below a caption strip, in device pixels: at a scale
// factor of 2 the picture is twice as large.
bool savePicture(QWidget& window, const QString& path) {
    const QPixmap client = window.grab();
    const qreal ratio = client.devicePixelRatio();
    const QSize size = client.deviceIndependentSize().toSize();
    const int strip = 26;
    QPixmap picture(QSize(size.width(), size.height() + strip) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(QColor(60, 80, 110));
    QPainter painter(&picture);
    window.window()->windowIcon().paint(&painter, QRect(5, 5, 16, 16));
    painter.setPen(Qt::white);
    QFont font = window.font();
    font.setBold(true);
    painter.setFont(font);
    QString title = window.windowTitle();
    title.replace("[*]", window.isWindowModified() ? "*" : "");
    painter.drawText(QRect(28, 0, size.width() - 32, strip), Qt::AlignVCenter | Qt::AlignLeft, title);
    painter.drawPixmap(0, strip, client);
    painter.end();
    return picture.save(path);
}

// Calls done once ready() holds (or after a minute), looking every 100 ms.
void whenReady(QObject* owner, std::function<bool()> ready, std::function<void()> done) {
    auto* poll = new QTimer(owner);
    auto waited = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, waited, ready, done] {
        *waited += 100;
        if (!ready() && *waited < 60000) return;
        poll->stop();
        poll->deleteLater();
        QTimer::singleShot(300, done);
    });
    poll->start(100);
}

// The tree's row of the first ticked table.
QModelIndex firstTicked(QTreeView* tree) {
    QAbstractItemModel* model = tree->model();
    const QModelIndexList found = model->match(model->index(0, 0), Qt::CheckStateRole, Qt::Checked, 1,
                                               Qt::MatchRecursive | Qt::MatchExactly);
    return found.isEmpty() ? QModelIndex() : found.front();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: " << argv[0] << " DEFINITION.ovd OUTPUT.png [REPORT.png]\n";
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[2]);
    const QString reportOutput = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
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
    auto save = [&](QWidget& shown, const QString& path) {
        if (!savePicture(shown, path)) {
            std::cerr << "could not write " << path.toStdString() << '\n';
            status = 1;
        }
    };
    auto takeReport = [&] {
        auto* report = window.findChild<QDialog*>("dlgRunReport");
        if (report) save(*report, reportOutput);
        else {
            std::cerr << "no run report was shown\n";
            status = 1;
        }
        application.quit();
    };
    auto takeWindow = [&] {
        save(window, output);
        if (reportOutput.isEmpty()) return application.quit();
        window.findChild<QPushButton*>("btnExtract")->click();
        whenReady(&window, [&] { return !form.linkRunning() && window.findChild<QDialog*>("dlgRunReport"); },
                  takeReport);
    };
    // The Log On that the definition starts connects aside: wait for it,
    // then for the preview of the first ticked table.
    auto* tree = window.findChild<QTreeView*>("PVTreeViewX1");
    whenReady(&window, [&] { return !form.logOnPending(); }, [&] {
        const QModelIndex row = firstTicked(tree);
        if (row.isValid()) tree->setCurrentIndex(row);
        whenReady(&window, [&] {
            return !form.previewPending() &&
                   form.model().preview.phase != ovd::app::FormModel::Preview::Phase::Reading;
        }, takeWindow);
    });
    application.exec();
    return status;
}
