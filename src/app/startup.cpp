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
#include <regex>
#include <set>

#include "app/command_line.hpp"
#include "app/error_log.hpp"
#include "app/globals.hpp"
#include "app/run_messages.hpp"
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
    // A log that could not be written is said, never named as if it held the reason.
    err << messages::stderrLine(base::oneLine(what), strErrorLogFile, ErrorLogProblem());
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
                   messages::sourceSilent(static_cast<int>(seconds), odbc::kLoginTimeoutVariable,
                                          odbc::kQueryTimeoutVariable));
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
        return refuse(err, kExitNoOutput, messages::noDefinitionGiven());
    }
    if (form.strDefinitionText().empty()) {
        return refuse(err, kExitNoOutput,
                      messages::definitionUnreadable(strDefinitionFile, DefinitionReadProblem(strDefinitionFile)));
    }
    if (!form.loggedOn()) {
        // A failed Log On logged its own line.
        if (form.model().cmbODBC.empty())
            return refuse(err, kExitNoOutput, messages::noDataSourceNamed(strDefinitionFile));
        return refuse(err, kExitNoOutput, messages::logOnFailed(form.model().cmbODBC, form.logonError()),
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
                      missing.empty() ? messages::noTableListed(strDefinitionFile)
                                      : messages::noListedTableInSource(form.model().cmbODBC, missing));
    }
    return std::nullopt;
}

// The tables named by the run's failure lines ("<step> Unable to Link
// table:<name> <number> <text>"); a table may fail more than one step.
std::size_t failedTableCount(const std::string& linkErrors) {
    static const std::regex head("Unable to Link table:(.*?) -?[0-9]+ ");
    std::set<std::string> names;
    for (std::sregex_iterator at(linkErrors.begin(), linkErrors.end(), head), end; at != end; ++at)
        names.insert((*at)[1].str());
    return names.size();
}

// The exit status and line of a batch run that went ahead.
StartupOutcome runOutcome(FrmLink& form, std::ostream& err, const std::vector<std::string>& missing) {
    const link::LinkRunResult& run = form.lastRun();
    if (!run.ran) {
        return refuse(err, kExitNoOutput, messages::noOutputPath());
    }
    if (!run.outputReplaced) {
        // The run logged its own reason.
        return refuse(err, kExitNoOutput, messages::outputNotReplaced(run.replaceError),
                      run.replaceError.empty() ? Logged::No : Logged::Already);
    }
    messages::PartialRun partial{form.model().txtOutput(), form.model().cmbODBC, missing, 0,
                                 run.incompleteTables, {}};
    partial.failedTables = failedTableCount(run.linkErrors);
    for (const auto& twin : run.twins) partial.twins.push_back(messages::twinText(twin.table, twin.linkedFrom, twin.notLinked));
    const std::string what = messages::partialRun(partial);
    if (!what.empty()) return refuse(err, kExitLinkErrors, what);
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
        return refuse(err, kExitNoOutput, messages::styled(*refused));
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
        return refuse(err, kExitNoOutput, messages::outputIsDefinition(form.model().txtOutput()));
    }
    form.ovdextract();
    watch.stop();
    return runOutcome(form, err, missing);
}

}  // namespace ovd::app
