#include "gui/qt_platform.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace ovd::gui {

void QtPlatform::messageBox(const std::string& text, const std::string& title) {
    // Texts come with CR LF line ends; the box breaks lines at LF alone.
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), shown, QMessageBox::Ok,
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

std::string QtPlatform::askFile(const FileDialog& dialog) {
    QFileDialog chooser(window_.data(), QString::fromStdString(dialog.title),
                        QString::fromStdString(dialog.initialDir));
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
    return chosen.isEmpty() ? std::string() : chosen.first().toStdString();
}

void QtPlatform::processEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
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
