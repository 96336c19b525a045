// The window's part in a link run and a Log On that waits: the Stop button
// beside the status line, the progress bar with the time taken and left, and
// the report at the end of a run, with a way to open the error log.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/frm_link.hpp"
#include "app/globals.hpp"
#include "app/run_report.hpp"
#include "gui/main_window.hpp"
#include "gui/status_line.hpp"

namespace ovd::gui {

namespace {
int px(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }
}  // namespace

void MainWindow::buildStopButton() {
    btnStop = new QPushButton("Stop", area_);
    btnStop->setObjectName("btnStop");
    btnStop->setAutoDefault(true);
    btnStop->hide();
    connect(btnStop, &QPushButton::clicked, this, [this] { run(&app::FrmLink::btnStop_Click, true); });
    fitProgressCaption(40);
}

void MainWindow::fitProgressCaption(int total) {
    // The bar is never narrower than its longest caption for this many
    // tables ("3001 of 3001 tables, 10:00:00, about 10:00:00 left").
    const QString longest = QString("%1 of %1 tables, 00:00:00, about 00:00:00 left").arg(total);
    const int wanted = progress_->fontMetrics().horizontalAdvance(longest) + px(300);
    if (progress_->minimumWidth() != wanted) progress_->setMinimumWidth(wanted);
}

void MainWindow::refreshRunControls() {
    const bool running = form_.linkRunning();
    // Shown while a connect or a run goes on; enabled while it can be stopped.
    const bool stoppable = running || form_.logOnPending();
    if (btnStop->isVisibleTo(area_) != stoppable) {
        const bool hadFocus = btnStop->hasFocus();
        btnStop->setVisible(stoppable);
        if (hadFocus && !stoppable) cmbODBC->setFocus(Qt::OtherFocusReason);
    }
    btnStop->setEnabled(form_.model().enabled(app::Control::btnStop));
    if (wasRunning_ && !running) {
        wasRunning_ = false;
        afterRun();
    }
    wasRunning_ = running;
}

void MainWindow::afterRun() {
    showProgress(0, 0);
    if (btnExtract->isEnabled()) btnExtract->setFocus(Qt::OtherFocusReason);
    if (closePending_) {
        QTimer::singleShot(0, this, [this] {
            if (busy_ > 0) return;
            closePending_ = false;
            close();
        });
        return;
    }
    const link::LinkRunResult& run = form_.lastRun();
    if (run.ran && !run.stopped) showRunReport();
}

void MainWindow::showRunReport() {
    const app::RunReport report =
        app::makeRunReport(form_.lastRun(), form_.lastRunTicked(), form_.model().txtOutput());
    if (report_) report_->close();
    auto* dialog = new QDialog(this);
    report_ = dialog;
    dialog->setObjectName("dlgRunReport");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("Link Report");
    dialog->setAccessibleName("Link report");
    auto* layout = new QVBoxLayout(dialog);
    auto* summary = new QLabel(dialog);
    summary->setObjectName("lblReportSummary");
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setText(QString("%1 linked, %2 failed, %3 without a readable query, %4 not in the data source.")
                         .arg(report.linked.size())
                         .arg(report.failed.size())
                         .arg(report.incomplete.size())
                         .arg(report.notFound.size()));
    layout->addWidget(summary);
    auto* details = new QPlainTextEdit(dialog);
    details->setObjectName("txtReport");
    details->setAccessibleName("Link report details");
    details->setReadOnly(true);
    details->setPlainText(QString::fromStdString(app::runReportText(report)));
    layout->addWidget(details);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* openLog = buttons->addButton("Open &Error Log", QDialogButtonBox::ActionRole);
    openLog->setObjectName("btnOpenErrorLog");
    openLog->setToolTip(QString::fromStdString(app::strErrorLogFile));
    openLog->setEnabled(!app::strErrorLogFile.empty());
    QPushButton* closeButton = buttons->addButton(QDialogButtonBox::Close);
    closeButton->setObjectName("btnReportClose");
    layout->addWidget(buttons);
    connect(openLog, &QPushButton::clicked, this, [this] { form_.platform().openFile(app::strErrorLogFile); });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    dialog->resize(px(7000), px(4500));
    dialog->show();
}

}  // namespace ovd::gui
