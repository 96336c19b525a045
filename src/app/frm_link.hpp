// The main window's handlers over the headless form model. Each handler runs
// with its failures suppressed except where a step's result is reported.
//
// Threads: a form, its model and its connection belong to the thread that
// made the form (the window's thread). What runs elsewhere (Log On's connect,
// a preview's read, a link run) is a job the form owns with a shared
// pointer: it is handed its own copies of what it reads (and the connection
// when it needs the held one), and hands them back through
// Platform::runAside's done, on the form's thread.
//
// What the form is doing is one value, model().state (FormState); every
// handler asks it, through the same rules that enable the window's controls,
// before it acts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/form_model.hpp"
#include "link/link_run.hpp"

namespace ovd::app {

class FrmLink {
public:
    explicit FrmLink(Platform& platform);
    ~FrmLink();

    FormModel& model() { return model_; }
    const FormModel& model() const { return model_; }
    Platform& platform() { return *platform_; }
    // The window installs its own platform once it exists. Message boxes that
    // a start-up platform kept back (QueuedPlatform) are shown through it then.
    void setPlatform(Platform& platform);

    FormState state() const { return model_.state; }
    bool allows(Command command) const { return model_.allows(command); }

    // Window events.
    void Form_Load();
    void Form_Unload();          // Log Off; the view then closes and the process ends

    // Buttons.
    // Starts the connect and returns; the tree is built when the connect is
    // done (at once on a platform without an event loop). Only while logged
    // off with a data source name (Control::btnLogOn).
    void btnLogOn_Click();
    void btnLogOff_Click();
    void btnSelectAll_Click();
    void btnUnSelectAll_Click();
    void btnExtract_Click();
    void btnCancel_Click();      // ends at once, no Log Off (a run stops first)
    // Stops a Log On that waits for its server, or a link run, without
    // ending the program: the old output stays as it was.
    void btnStop_Click();
    void btnBrowse_Click();      // chooses the output path

    // The tree's selection: index is a table of the tree, -1 for none. The
    // table's columns, key and first rows are read aside through the held
    // connection (one user of it at a time); a newer selection replaces an
    // older one, whose result is dropped. model().preview shows the outcome.
    // A Link pressed meanwhile stops the read and starts at once: the run
    // reads the source through connections of its own.
    void selectTable(int index);
    // Reads the previewed table's row count, aside like the preview.
    void btnRowCount_Click();
    // A preview or row count holds the connection, or waits for it.
    bool previewPending() const;
    static constexpr size_t kPreviewRows = 50;

    // Menus.
    void mnuNew_Click();
    void mnuFileOpen_Click();
    // Opens path as Open does once a file is chosen (a file dropped on the
    // window, an entry of the recent definitions): asks first about unsaved
    // changes, refuses a file that is no definition.
    void openDefinition(const std::string& path);
    void mnuFileSave_Click();
    void mnuFileSaveAs_click();
    void mnuFileExit_Click();    // ends at once, no Log Off (a run stops first)
    void mnuHelpAbout_Click();

    // New, Open, Cancel, Exit and the close box: true when nothing unsaved
    // would be lost, or the user chose to drop it, or saved it.
    bool mayDropChanges();
    // Stops a link run at once (see RunControl) with text on the status
    // line. True when it stopped and replaces nothing; false when it is
    // already putting its output in place, and ends by itself shortly.
    bool stopLinkRun(const std::string& text);

    // Definition files and the link run. ovdextract runs on the caller's
    // thread and returns when the run is over (batch mode); the Link button
    // runs it aside (Platform::runAside) and the window stays responsive.
    // ovdload is refused, as Open is, during a connect or a run.
    void ovdload();
    // True when the definition reached its file.
    bool ovdsave();
    void ovdextract();

    // A watch over link runs (batch mode's limit on a source that stopped
    // answering): told after each table, and of the run's temporary file.
    struct RunWatch {
        std::function<void()> tableDone;
        std::function<void(const std::string&)> temporaryFile;
    };
    void setRunWatch(RunWatch watch) { runWatch_ = std::move(watch); }

    // What the last operations left, for batch mode's exit status and tests.
    const std::string& strDefinitionText() const;
    bool loggedOn() const;                   // the last Log On opened its connection
    const std::string& logonError() const;   // driver's message of a failed Log On
    const link::LinkRunResult& lastRun() const;
    // A Log On is waiting for its connect (running aside, Platform::runAside).
    bool logOnPending() const;
    // A link run started by the Link button is going on.
    bool linkRunning() const;
    // The tables the last run was asked to link, in tree order.
    const std::vector<std::string>& lastRunTicked() const;

private:
    // Why the Link button must not start a run now ("" when it may).
    std::string linkRefusal() const;
    // The state changes and the window hears of it.
    void enter(FormState next);
    // Log On itself, whoever asked (the button, a definition being loaded).
    void logOn();
    // Log Off itself: the button, Stop during a connect, the window's close.
    void logOff();
    // The state once a run or a read has ended.
    FormState settledState() const;
    // A read holding the connection is let go: its result is dropped and its
    // connection closes with it.
    void dropRead();
    // The read holding the connection stops at its next row.
    void stopRead();
    // Cancel and Exit: the process ends without unload handling; during a
    // link run, once the run has stopped and removed its temporary file.
    void endAtOnce();
    struct RunJob;
    std::shared_ptr<RunJob> prepareRun();
    void finishRun(RunJob& job);
    // A run stopped by the user or by the limit on silence: the window is
    // free again at once, whatever the run's thread still waits for.
    void abandonRun(const std::string& text);
    void startRun(const std::shared_ptr<RunJob>& job);
    void showMessage(const std::string& text, const std::string& title);
    void openChecked(const std::string& path);
    void setStatus(const std::string& text);

    struct State;
    struct LogOnJob;
    struct PreviewJob;
    struct PreviewRequest;
    // The preview's read once the connection is free: at once, or when the
    // read, the run or the Log On holding it hands it back.
    void schedulePreview(const PreviewRequest& request);
    void startPreview(const PreviewRequest& request);
    void finishPreview(PreviewJob& job);
    void applyPreview(PreviewJob& job);
    // A preview that waited for the connection starts once it is back.
    void startWaitingPreview();
    // The result of job is for the table the preview shows now.
    bool currentRead(const PreviewJob& job) const;
    // Log On's second half, on the form's thread, with what the connect found.
    void finishLogOn(LogOnJob& job);

    Platform* platform_;
    FormModel model_;
    std::shared_ptr<State> state_;  // shared so a late result can see the form is gone
    RunWatch runWatch_;
};

}  // namespace ovd::app
