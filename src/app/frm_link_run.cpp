// The Link button, Stop and the run they start. The run itself (link::runLink)
// goes on a thread of its own from the window, so a source that stops
// answering never stops the window; batch mode runs it on its own thread.
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "app/error_log.hpp"
#include "app/extension_path.hpp"
#include "app/frm_link.hpp"
#include "app/frm_link_state.hpp"
#include "app/globals.hpp"
#include "app/run_control.hpp"
#include "app/watchdog.hpp"
#include "base/text.hpp"
#include "odbc/odbc.hpp"

namespace ovd::app {

// One link run: its own copies of what it reads, so the form may change
// while it goes on. It never uses the connection the form holds (a preview
// may be waiting on it): the column lists of its failure reports come
// through a connection of its own, opened the first time one is needed.
struct FrmLink::RunJob {
    link::LinkRunInput input;
    connection::TableTree tree;
    link::SourceTables sources;
    std::vector<odbc::TableRef> tables;  // the list Log On read
    std::string connectString;
    std::unique_ptr<connection::SourceConnection> connection;  // on the run's thread only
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

    std::vector<std::string> columnsOf(size_t index) {
        if (!connection) {
            try {
                connection = std::make_unique<connection::SourceConnection>();
                connection->openForList(connectString, tables);
            } catch (const std::exception&) {
                // A failure report without its column lines.
            }
        }
        return connection ? connection->columnNames(index) : std::vector<std::string>{};
    }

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

bool FrmLink::linkRunning() const {
    return model_.state == FormState::Linking || model_.state == FormState::Stopping;
}
const std::vector<std::string>& FrmLink::lastRunTicked() const { return state_->lastRunTicked; }

FormState FrmLink::settledState() const {
    // A run starts only from a logon, and Log Off waits for its end.
    return state_->read ? FormState::Previewing : FormState::LoggedOn;
}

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
    if (state_->connected) {
        job->tables = state_->tables;
        job->connectString = state_->connectString;
        for (const auto& t : job->tables) job->sources.names.push_back(t.displayName());
        job->sources.columnsOf = [self = job.get()](size_t i) { return self->columnsOf(i); };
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
    Platform* platform = platform_;
    auto onForm = [alive, platform, self = job.get()](std::function<void()> f) {
        auto guarded = [alive, self, f = std::move(f)] {
            const auto state = alive.lock();
            if (state && state->run.get() == self) f();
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
    if (!model_.linkOffered()) return;
    if (!link::prefixAllowed(model_.txtPrefix)) {
        showMessage(link::prefixRefusalMessage(), kAppTitle);
        return;
    }
    // Without a connection or without a ticked table the source has, the
    // run would put an empty database in place of a good output; batch mode
    // refuses the same.
    if (const std::string why = linkRefusal(); !why.empty()) {
        setStatus(why);
        return;
    }
    // The run reads through connections of its own: a preview still reading
    // is told to stop and the run starts at once. The preview reads again
    // once the run is over.
    stopRead();
    model_.lblStatus = "Linking...";
    state_->strPrefix = model_.txtPrefix;
    std::shared_ptr<RunJob> job = prepareRun();
    // The window's run honours batch mode's limit: after the login and
    // statement limits together pass without a table done, it ends as a
    // failed run, old output kept, window free.
    const odbc::Timeouts limits = odbc::timeoutsFromSettings();
    if (limits.login > 0 && limits.statement > 0) {
        const auto seconds = limits.login + limits.statement;
        std::weak_ptr<State> alive = state_;
        Platform* platform = platform_;
        job->watchdog = std::make_unique<Watchdog>(std::chrono::seconds(seconds), [this, alive, platform, seconds,
                                                                                   self = job.get()] {
            platform->post([this, alive, seconds, self] {
                const auto state = alive.lock();
                if (!state || state->run.get() != self) return;
                const std::string text = "The data source did not answer for " + std::to_string(seconds) +
                                         " seconds (" + odbc::kLoginTimeoutVariable + " plus " +
                                         odbc::kQueryTimeoutVariable + "); nothing linked, output not replaced.";
                if (stopLinkRun(text)) WriteErrorLog(text);
            });
        });
    }
    startRun(job);
}

void FrmLink::startRun(const std::shared_ptr<RunJob>& job) {
    state_->run = job;
    enter(FormState::Linking);
    std::weak_ptr<State> alive = state_;
    platform_->runAside([job] { job->run(); },
                        [this, job, alive] {
                            const auto state = alive.lock();
                            if (state && state->run == job) finishRun(*job);
                        });
}

void FrmLink::ovdextract() {
    std::shared_ptr<RunJob> job = prepareRun();
    state_->run = job;
    const bool loggedOff = model_.state == FormState::Idle;
    model_.state = FormState::Linking;
    job->run();
    finishRun(*job);
    if (loggedOff) enter(FormState::Idle);
}

void FrmLink::finishRun(RunJob& job) {
    state_->run.reset();
    state_->lastRun = job.result;
    model_.progress(0, 0);
    if (state_->endWhenStopped) platform_->endProcess(0);
    model_.state = settledState();
    const link::LinkRunResult& run = state_->lastRun;
    if (run.stopped) {
        model_.lblStatus = "Link stopped: nothing linked, output not replaced.";
    } else if (!run.ran) {
        model_.lblStatus = "No output file given: nothing linked.";
    } else if (!run.replaceError.empty()) {
        // The old output is still in place: never claim the link completed.
        model_.lblStatus = run.replaceError;
    } else if (run.linkErrors.empty() && run.incompleteTables.empty()) {
        model_.lblStatus = "Link completed to: " + model_.txtOutput();
    }  // else "Link complete." from the run stays; the failures are in the error log
    model_.notify();
    startWaitingPreview();
}

void FrmLink::abandonRun(const std::string& text) {
    // The run's thread keeps the job until it comes back; the form is free now.
    state_->run.reset();
    state_->lastRun = link::LinkRunResult{};
    state_->lastRun.ran = true;
    state_->lastRun.stopped = true;
    model_.progress(0, 0);
    model_.state = settledState();
    setStatus(text);
    startWaitingPreview();
}

std::string FrmLink::linkRefusal() const {
    if (!state_->connected) return "Not logged on: nothing linked, output not replaced.";
    // The run links a ticked name from every table of the list whose name
    // without its schema is that name, letter case aside.
    std::unordered_set<std::string> inSource;
    for (const auto& table : state_->tables) inSource.insert(base::lowerAscii(table.name));
    bool anyTicked = false, anyInSource = false;
    model_.PVTreeViewX1.walk([&](const connection::TableNode& node) {
        if (node.checkBoxState != 1) return;
        anyTicked = true;
        anyInSource = anyInSource || inSource.count(base::lowerAscii(node.dataVariant)) > 0;
    });
    if (!anyTicked) return "No table ticked: nothing linked, output not replaced.";
    if (!anyInSource) return "No ticked table is in the data source: nothing linked, output not replaced.";
    return {};
}

bool FrmLink::stopLinkRun(const std::string& text) {
    if (!state_->run) return true;
    if (!state_->run->control.stop()) {
        enter(FormState::Stopping);
        setStatus("The new output is being put in place; it can no longer be stopped.");
        return false;
    }
    if (state_->run->inline_) {
        // A run on the form's own thread sees the stop at its next table.
        enter(FormState::Stopping);
        setStatus(text);
        return true;
    }
    abandonRun(text);
    return true;
}

void FrmLink::btnStop_Click() {
    if (!allows(Command::Stop)) return;
    if (model_.state == FormState::LoggingOn) {
        // The connect may wait for its server a long time yet; it is dropped
        // when it comes back, as after Log Off.
        logOff();
        setStatus("Log on stopped: not connected.");
        return;
    }
    stopLinkRun("Link stopped: nothing linked, output not replaced.");
}

void FrmLink::endAtOnce() {
    if (state_->run) {
        // A run that stops removes its temporary file at once; one that is
        // putting its output in place ends the process when it is done.
        const bool stopped = state_->run->control.stop();
        if (!stopped || state_->run->inline_) {
            state_->endWhenStopped = true;
            enter(FormState::Stopping);
            return;
        }
    }
    platform_->endProcess(0);
}

void FrmLink::btnCancel_Click() { endAtOnce(); }
void FrmLink::mnuFileExit_Click() { endAtOnce(); }

}  // namespace ovd::app
