#include "app/startup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <unordered_set>
#include <vector>

#include "app/command_line.hpp"
#include "app/error_log.hpp"
#include "app/globals.hpp"
#include "app/watchdog.hpp"
#include "base/text.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "odbc/odbc.hpp"

namespace ovd::app {

namespace {

std::string joinArguments(const std::vector<std::string>& args) {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) text += ' ';
        text += args[i];
    }
    return text;
}

// One line on standard error naming the error log, and the same in the log,
// so a cron job's mail and the log both say why there is no fresh output.
// A reason the log already holds (Log On and the link run log their own
// failures) is not logged twice.
enum class Logged { No, Already };
StartupOutcome refuse(std::ostream& err, int status, const std::string& what, Logged logged = Logged::No) {
    // A path holding a line break must not split the one line (nor the log's).
    if (logged == Logged::No) WriteErrorLog(base::oneLine(what));
    err << "ovdlink: " << base::oneLine(what) << " (error log: "
        << (strErrorLogFile.empty() ? std::string("unavailable") : strErrorLogFile) << ")\n";
    err.flush();
    return StartupOutcome{false, status, what};
}

// Table lines of the loaded definition that name no table of the data
// source, spelled as the file spells them.
std::vector<std::string> missingTables(FrmLink& form) {
    // Log On lower-cased the loaded text; the file gives the names as written.
    std::string text = ReadDefinitionFile(strDefinitionFile).value_or(form.strDefinitionText());
    text = definition::withCrLfLineEnds(text);
    std::unordered_set<std::string> inSource;
    for (size_t i = 0; i < form.model().PVTreeViewX1.size(); ++i)
        inSource.insert(base::lowerAscii(form.model().PVTreeViewX1.table(i).dataVariant));
    std::vector<std::string> missing;
    for (const auto& name : definition::tableLines(text))
        if (!inSource.count(base::lowerAscii(name))) missing.push_back(name);
    return missing;
}

size_t tickedCount(FrmLink& form) {
    size_t n = 0;
    for (size_t i = 0; i < form.model().PVTreeViewX1.size(); ++i)
        if (form.model().PVTreeViewX1.table(i).checkBoxState == 1) ++n;
    return n;
}

// Both paths name one existing file (through links or spellings alike).
bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A batch run whose source stops answering (a frozen server keeps its
// connections open, and psqlODBC bounds statements only on the server) would
// hang a cron job for ever: after the login and statement limits together
// pass without a table done, the run ends as a failed one. It lives in
// runStartup's frame; the form forgets its hooks when it goes.
struct RunWatch {
    FrmLink& form;
    std::mutex temporaryMutex;
    std::string temporaryPath;
    std::unique_ptr<Watchdog> watchdog;

    explicit RunWatch(FrmLink& f) : form(f) {}
    RunWatch(const RunWatch&) = delete;
    RunWatch& operator=(const RunWatch&) = delete;
    ~RunWatch() { form.setRunWatch({}); }

    void start(std::ostream& err) {
        const odbc::Timeouts limits = odbc::timeoutsFromSettings();
        if (limits.login == 0 || limits.statement == 0) return;
        const auto seconds = limits.login + limits.statement;
        watchdog = std::make_unique<Watchdog>(std::chrono::seconds(seconds), [this, &err, seconds] {
            {
                std::lock_guard<std::mutex> lock(temporaryMutex);
                if (!temporaryPath.empty()) ::unlink(temporaryPath.c_str());
            }
            refuse(err, kExitNoOutput,
                   "The data source did not answer for " + std::to_string(seconds) + " seconds (" +
                       odbc::kLoginTimeoutVariable + " plus " + odbc::kQueryTimeoutVariable +
                       "); nothing linked, output not replaced.");
            // The run's own thread is held inside the driver: end here.
            ::_exit(kExitNoOutput);
        });
        form.setRunWatch({[this] { watchdog->kick(); },
                          [this](const std::string& path) {
                              std::lock_guard<std::mutex> lock(temporaryMutex);
                              temporaryPath = path;
                          }});
    }

    void stop() {
        form.setRunWatch({});
        watchdog.reset();
    }
};

// A batch run without a definition or without a connection would put an
// empty database in place of the last good output: refused instead.
std::optional<StartupOutcome> refuseWithoutSource(FrmLink& form, std::ostream& err) {
    if (strDefinitionFile.empty()) {
        return refuse(err, kExitNoOutput,
                      "No definition file given (a path holding \".ovd\" before /link); "
                      "nothing linked, output not replaced.");
    }
    if (form.strDefinitionText().empty()) {
        return refuse(err, kExitNoOutput,
                      "Definition file could not be read: " + strDefinitionFile + " (" +
                          DefinitionReadProblem(strDefinitionFile) + "); nothing linked, output not replaced.");
    }
    if (!form.loggedOn()) {
        // A failed Log On logged its own line.
        if (form.model().cmbODBC.empty())
            return refuse(err, kExitNoOutput, "The definition names no data source; nothing linked, output not replaced.");
        return refuse(err, kExitNoOutput,
                      "Log on failed: " + form.logonError() + "; nothing linked, output not replaced.",
                      Logged::Already);
    }
    return std::nullopt;
}

// The listed tables the data source does not have, each logged; when no
// table of the list is there, a run would publish an empty output.
std::optional<StartupOutcome> refuseWithoutTables(FrmLink& form, std::ostream& err, std::vector<std::string>& missing) {
    missing = missingTables(form);
    for (const auto& name : missing) WriteErrorLog("not in the data source: " + name);
    if (tickedCount(form) == 0) {
        return refuse(err, kExitNoOutput,
                      std::string(missing.empty() ? "The definition lists no table"
                                                  : "No table of the definition is in the data source") +
                          "; nothing linked, output not replaced.");
    }
    return std::nullopt;
}

// The exit status and line of a batch run that went ahead.
StartupOutcome runOutcome(FrmLink& form, std::ostream& err, const std::vector<std::string>& missing) {
    const link::LinkRunResult& run = form.lastRun();
    if (!run.ran) {
        return refuse(err, kExitNoOutput, "No output path; nothing linked.");
    }
    if (!run.outputReplaced) {
        // The run logged its own reason.
        return refuse(err, kExitNoOutput,
                      (run.replaceError.empty() ? std::string("Output not replaced")
                                                : run.replaceError) +
                          "; the previous output is unchanged.",
                      run.replaceError.empty() ? Logged::No : Logged::Already);
    }
    if (!missing.empty()) {
        return refuse(err, kExitLinkErrors,
                      "Output replaced, but " + std::to_string(missing.size()) +
                          " listed table(s) are not in the data source: " + form.model().txtOutput());
    }
    if (!run.linkErrors.empty() || !run.incompleteTables.empty()) {
        std::string what = "Output replaced, but ";
        if (!run.linkErrors.empty()) what += "some tables failed to link";
        if (!run.incompleteTables.empty()) {
            const size_t n = run.incompleteTables.size();
            if (!run.linkErrors.empty()) what += "; ";
            what += std::to_string(n) + (n == 1 ? " table is" : " tables are") +
                    " incomplete (no readable query under its name)";
        }
        return refuse(err, kExitLinkErrors, what + ": " + form.model().txtOutput());
    }
    return StartupOutcome{false, kExitComplete, {}};
}

}  // namespace

bool isBatchInvocation(const std::vector<std::string>& args) {
    return ReadCommandLine(joinArguments(args)).linkSwitch != kFalse;
}

StartupOutcome runStartup(FrmLink& form, const std::vector<std::string>& args, std::ostream& err) {
    // 1. The log path comes first, so that every later step can log.
    strErrorLogFile = ErrorLogPath();

    // 2-4. The command line.
    const CommandLine line = ReadCommandLine(joinArguments(args));
    strOutputSwitch = line.outputSwitch;
    blnLinkSwitch = line.linkSwitch;

    // 5. The form, loaded hidden.
    form.Form_Load();

    // 6. The scramble key, before any definition file is read.
    if (auto refused = definition::BuildScrambleKey()) {
        return refuse(err, kExitNoOutput, *refused);
    }

    RunWatch watch(form);
    if (blnLinkSwitch != kFalse) watch.start(err);

    // 7. A definition named on the command line.
    if (!line.definitionFile.empty()) {
        strDefinitionFile = line.definitionFile;
        form.ovdload();
    }

    // 8. Interactive use: the caller shows the window.
    if (blnLinkSwitch == kFalse) return StartupOutcome{true, 0, {}};

    // 9. Batch use.
    if (auto refused = refuseWithoutSource(form, err)) return *refused;
    std::vector<std::string> missing;
    if (auto refused = refuseWithoutTables(form, err, missing)) return *refused;

    if (!strOutputSwitch.empty()) form.model().setTxtOutput(strOutputSwitch);
    if (sameFile(form.model().txtOutput(), strDefinitionFile)) {
        return refuse(err, kExitNoOutput,
                      "The output path names the definition file itself: " + form.model().txtOutput() +
                          "; nothing linked, output not replaced.");
    }
    form.ovdextract();
    watch.stop();
    return runOutcome(form, err, missing);
}

}  // namespace ovd::app
