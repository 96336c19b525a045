// Definition files reach the window other ways than File > Open: the recent
// definitions in the File menu (kept between runs in the user's settings)
// and a .ovd file dropped anywhere on the window. Both open it as Open does,
// asking first about unsaved changes.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include "app/frm_link.hpp"
#include "gui/main_window.hpp"

namespace ovd::gui {

namespace {

QSettings userSettings() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "ovdlink", "ovdlink"); }
const char* const kRecentKey = "recent/definitions";

// The one local .ovd file a drag carries ("" when it carries anything else).
QString droppedDefinition(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().size() != 1) return {};
    const QUrl url = mime->urls().first();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    return path.endsWith(".ovd", Qt::CaseInsensitive) ? path : QString();
}

}  // namespace

void MainWindow::buildRecentMenu() {
    auto* file = menuBar()->findChild<QMenu*>("mnuFile");
    mnuRecent_ = new QMenu("Recent &Definitions", this);
    mnuRecent_->setObjectName("mnuRecent");
    file->insertMenu(mnuFileExit, mnuRecent_);
    file->insertSeparator(mnuFileExit);
    std::vector<std::string>& recent = form_.model().recentDefinitions;
    if (recent.empty())
        for (const QString& path : userSettings().value(kRecentKey).toStringList()) {
            recent.push_back(path.toStdString());
            if (recent.size() == app::FormModel::kRecentLimit) break;
        }
    refreshRecent();
}

void MainWindow::refreshRecent() {
    const std::vector<std::string>& recent = form_.model().recentDefinitions;
    // Open's rule holds for its entries too: not during a connect or a run.
    mnuRecent_->setEnabled(!recent.empty() && form_.allows(app::Command::Open));
    if (recent == shownRecent_) return;
    shownRecent_ = recent;
    mnuRecent_->clear();
    QStringList kept;
    for (size_t i = 0; i < recent.size(); ++i) {
        const QString path = QString::fromStdString(recent[i]);
        kept << path;
        // "&1 sales.ovd": a number to pick it by, the file name, the path as the tip.
        QAction* action = mnuRecent_->addAction(QString("&%1 %2").arg(i + 1).arg(QFileInfo(path).fileName()));
        action->setObjectName(QString("mnuRecent%1").arg(i + 1));
        action->setToolTip(path);
        action->setStatusTip(path);
        connect(action, &QAction::triggered, this, [this, path] { openDefinitionFile(path); });
    }
    mnuRecent_->setEnabled(!recent.empty() && form_.allows(app::Command::Open));
    QSettings settings = userSettings();
    if (settings.value(kRecentKey).toStringList() != kept) settings.setValue(kRecentKey, kept);
}

void MainWindow::openDefinitionFile(const QString& path) {
    const std::string chosen = path.toStdString();
    runAction([this, chosen] { form_.openDefinition(chosen); }, true);
}

bool MainWindow::handleDrop(QEvent* event) {
    auto* drag = static_cast<QDropEvent*>(event);
    const QString path = droppedDefinition(drag->mimeData());
    if (path.isEmpty()) return false;  // not ours: a field may take it as text
    // Open's rule holds for a dropped file too: not during a connect or a run.
    if (!form_.allows(app::Command::Open) || busy_ > 0) {
        drag->ignore();
        return true;
    }
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    if (event->type() == QEvent::Drop) openDefinitionFile(path);
    return true;
}

}  // namespace ovd::gui
