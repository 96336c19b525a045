// The Link button, Stop and the run they start. The run itself (link::runLink)
// goes on a thread of its own from the window, so a source that stops
// answering never stops the window; batch mode runs it on its own thread.
#include <atomic>
#include <chrono>
#include <thread>

#include "app/error_log.hpp"
#include "app/extension_path.hpp"
#include "app/frm_link.hpp"
#include "app/frm_link_state.hpp"
#include "app/globals.hpp"
#include "app/run_control.hpp"
#include "app/watchdog.hpp"
#include "odbc/odbc.hpp"

namespace ovd::app {

// One link run: its own copies of what it reads, so the form may change
// while it goes on, and the connection lent to it for the column lists of
// its failure reports.
struct FrmLink::RunJob {
    link::LinkRunInput input;
    connection::TableTree tree;
    link::SourceTables sources;
    std::unique_ptr<connection::SourceConnection> connection;
    std::shared_ptr<ErrorLogWriter> log;
    RunControl control;
    RunWatch watch;                      // batch mode's limit on silence
    std::unique_ptr<Watchdog> watchdog;  // the window's
    std::thread::id formThread = std::this_thread::get_id();
    // The run goes on the form's own thread (batch mode, a platform without
    // threads): it sees a stop at its next table and returns through
    // finishRun; nothing needs abandoning.
    std::atomic<bool> inline_{false};
    // Reports along the way; called on the run's thread.
    std::function<void(std::string)> status;
    std::function<void(int, int)> progress;
    std::function<void()> events;  // the form's pending events, on its own thread only
    link::LinkRunResult result;

    bool onFormThread() const { return std::this_thread::get_id() == formThread; }

    void run() noexcept {
        inline_ = onFormThread();
        link::LinkRunHooks hooks;
        hooks.log = [this](const std::string& line) { log->write(line); };
        hooks.status = [this](const std::string& text) { status(text); };
        hooks.progress = [this](int done, int total) { progress(done, total); };
        hooks.processEvents = [this] {
            if (watch.tableDone) watch.tableDone();
            if (watchdog) watchdog->kick();
            if (onFormThread()) events();
        };
        hooks.stopRequested = [this] { return control.stopRequested(); };
        hooks.temporaryFile = [this](const std::string& path) {
            control.temporaryFile(path);
            if (watch.temporaryFile) watch.temporaryFile(path);
        };
        hooks.beginPlacing = [this] { return control.beginPlacing(); };
        try {
            result = link::runLink(input, hooks);
        } catch (const std::exception& e) {
            // runLink reports its own failures; one that escapes still must
            // not read as a finished run.
            result.replaceError = std::string("The link run failed: ") + e.what();
        }
    }
};

bool FrmLink::linkRunning() const { return state_->linking; }
const std::vector<std::string>& FrmLink::lastRunTicked() const { return state_->lastRunTicked; }

std::shared_ptr<FrmLink::RunJob> FrmLink::prepareRun() {
    auto job = std::make_shared<RunJob>();
    job->tree = model_.PVTreeViewX1;
    job->input.outputPath = model_.txtOutput();
    job->input.dsn = model_.cmbODBC;
    job->input.username = model_.txtUsername;
    job->input.password = model_.txtPassword;
    job->input.prefix = state_->strPrefix;
    job->input.tree = &job->tree;
    // The output names the extension that came with this program, so a
    // reader of an output made from a build tree loads that build's.
    job->input.extensionPath = ExtensionLoadPath(ProgramFolder());
    job->connection = std::move(state_->objConnection);
    if (job->connection) {
        job->sources.names = job->connection->entryNames();
        RunJob* self = job.get();
        job->sources.columnsOf = [self](size_t i) { return self->connection->columnNames(i); };
        job->input.sources = &job->sources;
    }
    job->log = std::make_shared<ErrorLogWriter>(strErrorLogFile);
    job->watch = runWatch_;
    state_->lastRunTicked.clear();
    job->tree.walk([this](const connection::TableNode& n) {
        if (n.checkBoxState == 1) state_->lastRunTicked.push_back(n.dataVariant);
    });

    // Reports reach the form on its own thread, and only while this run is
    // still the form's (a stopped run's late reports are dropped).
    std::weak_ptr<State> alive = state_;
    const unsigned generation = ++state_->runGeneration;
    Platform* platform = platform_;
    auto onForm = [this, alive, generation, platform, self = job.get()](std::function<void()> f) {
        auto guarded = [this, alive, generation, f = std::move(f)] {
            const auto state = alive.lock();
            if (state && state->linking && state->runGeneration == generation) f();
        };
        if (self->onFormThread())
            guarded();
        else
            platform->post(std::move(guarded));
    };
    job->status = [this, onForm](std::string text) { onForm([this, text] { setStatus(text); }); };
    job->progress = [this, onForm](int done, int total) { onForm([this, done, total] { model_.progress(done, total); }); };
    job->events = [this] { platform_->processEvents(); };
    return job;
}

void FrmLink::btnExtract_Click() {
    if (state_->linking) return;
    if (!link::prefixAllowed(model_.txtPrefix)) {
        showMessage(link::prefixRefusalMessage(), kAppTitle);
        return;
    }
    // Without a connection or without a ticked table the run would put an
    // empty database in place of a good output; batch mode refuses the same.
    if (const std::string why = linkRefusal(); !why.empty()) {
        setStatus(why);
        return;
    }
    if (state_->previewBusy) {
        // The run needs the connection the preview reads through: the
        // preview stops at its next row and the run starts when it is back.
        if (state_->previewStop) state_->previewStop->store(true);
        state_->linkAfterPreview = true;
        setStatus("Linking as soon as the preview lets go of the connection...");
        return;
    }
    model_.lblStatus = "Linking...";
    for (Control c : {Control::btnExtract, Control::btnSelectAll, Control::btnUnSelectAll, Control::btnLogOff,
                      Control::txtOutput})
        model_.setEnabled(c, false);
    model_.setEnabled(Control::btnStop, true);
    state_->strPrefix = model_.txtPrefix;
    model_.notify();

    std::shared_ptr<RunJob> job = prepareRun();
    // The window's run honours batch mode's limit: after the login and
    // statement limits together pass without a table done, it ends as a
    // failed run, old output kept, window free.
    const odbc::Timeouts limits = odbc::timeoutsFromSettings();
    if (limits.login > 0 && limits.statement > 0) {
        const auto seconds = limits.login + limits.statement;
        std::weak_ptr<State> alive = state_;
        const unsigned generation = state_->runGeneration;
        Platform* platform = platform_;
        job->watchdog = std::make_unique<Watchdog>(std::chrono::seconds(seconds), [this, alive, generation, platform,
                                                                                   seconds] {
            platform->post([this, alive, generation, seconds] {
                const auto state = alive.lock();
                if (!state || !state->linking || state->runGeneration != generation) return;
                const std::string text = "The data source did not answer for " + std::to_string(seconds) +
                                         " seconds (" + odbc::kLoginTimeoutVariable + " plus " +
                                         odbc::kQueryTimeoutVariable + "); nothing linked, output not replaced.";
                if (stopLinkRun(text)) WriteErrorLog(text);
            });
        });
    }
    state_->linking = true;
    state_->run = job;
    std::weak_ptr<State> alive = state_;
    const unsigned generation = state_->runGeneration;
    platform_->runAside([job] { job->run(); },
                        [this, job, alive, generation] {
                            const auto state = alive.lock();
                            if (state && state->runGeneration == generation && state->linking) {
                                finishRun(*job);
                            } else if (state && !state->objConnection && state->loggedOn && !state->logOnPending &&
                                       !state->linking) {
                                // A stopped run came back: the form may have its connection again.
                                state->objConnection = std::move(job->connection);
                                startWaitingPreview();
                            }
                        });
}

void FrmLink::ovdextract() {
    std::shared_ptr<RunJob> job = prepareRun();
    state_->linking = true;
    state_->run = job;
    job->run();
    finishRun(*job);
}

void FrmLink::finishRun(RunJob& job) {
    state_->linking = false;
    state_->run.reset();
    state_->objConnection = std::move(job.connection);
    state_->lastRun = job.result;
    model_.progress(0, 0);
    if (state_->endAfterRun) platform_->endProcess(0);
    model_.setEnabled(Control::btnStop, false);
    for (Control c : {Control::btnExtract, Control::btnSelectAll, Control::btnUnSelectAll, Control::btnLogOff,
                      Control::txtOutput})
        model_.setEnabled(c, true);
    const link::LinkRunResult& run = state_->lastRun;
    if (run.stopped) {
        model_.lblStatus = "Link stopped: nothing linked, output not replaced.";
    } else if (!run.ran) {
        model_.lblStatus = "No output file given: nothing linked.";
    } else if (!run.replaceError.empty()) {
        // The old output is still in place: never claim the link completed.
        model_.lblStatus = run.replaceError;
    } else if (run.linkErrors.empty() && run.incompleteTables.empty()) {
        model_.lblStatus = "Link completed to:" + model_.txtOutput();
    }  // else "Link complete." from the run stays; the failures are in the error log
    model_.notify();
    startWaitingPreview();
}

void FrmLink::abandonRun(const std::string& text) {
    // The run's thread keeps the job (and the connection lent to it) until
    // it comes back; the form is free now.
    state_->linking = false;
    state_->run.reset();
    ++state_->runGeneration;
    state_->lastRun = link::LinkRunResult{};
    state_->lastRun.ran = true;
    state_->lastRun.stopped = true;
    model_.progress(0, 0);
    model_.setEnabled(Control::btnStop, false);
    for (Control c : {Control::btnExtract, Control::btnSelectAll, Control::btnUnSelectAll, Control::btnLogOff,
                      Control::txtOutput})
        model_.setEnabled(c, true);
    setStatus(text);
}

std::string FrmLink::linkRefusal() const {
    if (!state_->loggedOn) return "Not logged on: nothing linked, output not replaced.";
    bool anyTicked = false;
    model_.PVTreeViewX1.walk([&anyTicked](const connection::TableNode& node) {
        anyTicked = anyTicked || node.checkBoxState == 1;
    });
    if (!anyTicked) return "No table ticked: nothing linked, output not replaced.";
    return {};
}

bool FrmLink::stopLinkRun(const std::string& text) {
    if (!state_->linking || !state_->run) return true;
    if (!state_->run->control.stop()) {
        setStatus("The new output is being put in place; it can no longer be stopped.");
        return false;
    }
    if (state_->run->inline_) {
        setStatus(text);
        return true;
    }
    abandonRun(text);
    return true;
}

void FrmLink::btnStop_Click() {
    if (state_->logOnPending) {
        // The connect may wait for its server a long time yet; it is dropped
        // when it comes back, as after Log Off.
        btnLogOff_Click();
        setStatus("Log on stopped: not connected.");
        return;
    }
    if (state_->linking) stopLinkRun("Link stopped: nothing linked, output not replaced.");
}

void FrmLink::endAtOnce() {
    if (state_->linking && state_->run) {
        // A run that stops removes its temporary file at once; one that is
        // putting its output in place ends the process when it is done.
        const bool stopped = state_->run->control.stop();
        if (!stopped || state_->run->inline_) {
            state_->endAfterRun = true;
            return;
        }
    }
    platform_->endProcess(0);
}

void FrmLink::btnCancel_Click() { endAtOnce(); }
void FrmLink::mnuFileExit_Click() { endAtOnce(); }

}  // namespace ovd::app
