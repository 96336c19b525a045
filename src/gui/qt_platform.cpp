#include "gui/qt_platform.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace ovd::gui {

void QtPlatform::messageBox(const std::string& text, const std::string& title) {
    showBox(QMessageBox::NoIcon, text, title);
}

void QtPlatform::warningBox(const std::string& text, const std::string& title) {
    showBox(QMessageBox::Warning, text, title);
}

void QtPlatform::showBox(int icon, const std::string& text, const std::string& title) {
    // Texts come with CR LF line ends; the box breaks lines at LF alone.
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), QString::fromStdString(title), shown, QMessageBox::Ok,
                    window_.data());
    // Never read as markup: the prefix refusal lists "<" and ">" among others.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString QtPlatform::nameFilter(const std::string& caption, const std::string& pattern) {
    const QString shown = QString::fromStdString(caption);
    const QString bracketed = "(" + QString::fromStdString(pattern) + ")";
    if (pattern.empty() || shown.endsWith(bracketed)) return shown;
    return shown + " " + bracketed;
}

namespace {
// Where the chooser's last folder is kept between runs.
QSettings userSettings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "ovdlink", "ovdlink"); }
const char* const kLastFolder = "dialogs/lastFolder";
}  // namespace

std::string QtPlatform::askFile(const FileDialog& dialog) {
    QString folder = QString::fromStdString(dialog.initialDir);
    if (folder.isEmpty() || !QDir(folder).exists()) {
        const QString last = userSettings().value(kLastFolder).toString();
        folder = !last.isEmpty() && QDir(last).exists() ? last : QDir::homePath();
    }
    QFileDialog chooser(window_.data(), QString::fromStdString(dialog.title), folder);
    if (!dialog.confirmOverwrite) chooser.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const auto& [caption, pattern] : dialog.filters) filters << nameFilter(caption, pattern);
    chooser.setNameFilters(filters);
    chooser.setAcceptMode(dialog.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    chooser.setFileMode(dialog.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    std::string suffix = dialog.defaultSuffix;
    // A suffix given as a pattern ("*.ovd") means the same as the bare one.
    if (suffix.rfind("*.", 0) == 0) suffix.erase(0, 2);
    chooser.setDefaultSuffix(QString::fromStdString(suffix));
    chooser.selectFile(QString());
    if (chooser.exec() != QDialog::Accepted) return {};
    const QStringList chosen = chooser.selectedFiles();
    if (chosen.isEmpty()) return {};
    userSettings().setValue(kLastFolder, QFileInfo(chosen.first()).absolutePath());
    return chosen.first().toStdString();
}

app::Platform::UnsavedAnswer QtPlatform::askUnsaved(const std::string& text, bool canSave) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), QString::fromStdString(text),
                    (canSave ? QMessageBox::Save : QMessageBox::NoButton) | QMessageBox::Discard |
                        QMessageBox::Cancel,
                    window_.data());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(canSave ? QMessageBox::Save : QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Save: return UnsavedAnswer::Save;
        case QMessageBox::Discard: return UnsavedAnswer::Discard;
        default: return UnsavedAnswer::Cancel;
    }
}

bool QtPlatform::askYesNo(const std::string& text, const std::string& title) {
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    QMessageBox box(QMessageBox::Question, QString::fromStdString(title), shown,
                    QMessageBox::Yes | QMessageBox::No, window_.data());
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void QtPlatform::processEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

QtPlatform::~QtPlatform() {
    // Work aside reports to the form through this platform: it must be over
    // before the platform goes. A program that ends with work still inside
    // a driver ends the process instead (runWindow), never waiting here.
    for (auto& aside : threads_) aside->thread.join();
}

void QtPlatform::runAside(std::function<void()> work, std::function<void()> done) {
    // Threads that are done are joined as new ones start.
    std::erase_if(threads_, [](const std::unique_ptr<Aside>& aside) {
        if (!aside->finished) return false;
        aside->thread.join();
        return true;
    });
    auto aside = std::make_unique<Aside>();
    Aside* self = aside.get();
    std::shared_ptr<std::atomic<int>> count = aside_;
    ++*count;
    aside->thread = std::thread([work = std::move(work), done = std::move(done), count, self]() mutable {
        try {
            work();
        } catch (...) {
            // work reports its own failures; nothing may escape a thread.
        }
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(done), Qt::QueuedConnection);
        --*count;
        self->finished = true;
    });
    threads_.push_back(std::move(aside));
}

void QtPlatform::post(std::function<void()> f) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
}

void QtPlatform::openFile(const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void QtPlatform::endProcess(int status) {
    // At once: no unload handling, no teardown of the window. Files are
    // opened and closed within each operation, so only the streams need
    // flushing.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace ovd::gui
