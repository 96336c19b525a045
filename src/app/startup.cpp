#include "app/startup.hpp"

#include <ostream>

#include "app/command_line.hpp"
#include "app/error_log.hpp"
#include "app/globals.hpp"
#include "definition/scramble.hpp"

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
StartupOutcome refuse(std::ostream& err, int status, const std::string& what) {
    WriteErrorLog(what);
    err << "ovdlink: " << what << " (error log: "
        << (strErrorLogFile.empty() ? std::string("unavailable") : strErrorLogFile) << ")\n";
    err.flush();
    return StartupOutcome{false, status};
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

    // 7. A definition named on the command line.
    if (!line.definitionFile.empty()) {
        strDefinitionFile = line.definitionFile;
        form.ovdload();
    }

    // 8. Interactive use: the caller shows the window.
    if (blnLinkSwitch == kFalse) return StartupOutcome{true, 0};

    // 9. Batch use. A run without a definition or without a connection would
    // put an empty database in place of the last good output: refuse instead.
    if (strDefinitionFile.empty()) {
        return refuse(err, kExitNoOutput,
                      "No definition file given (a path holding \".ovd\" before /link); "
                      "nothing linked, output not replaced.");
    }
    if (form.strDefinitionText().empty()) {
        return refuse(err, kExitNoOutput,
                      "Definition file could not be read: " + strDefinitionFile +
                          "; nothing linked, output not replaced.");
    }
    if (!form.loggedOn()) {
        const std::string why = form.model().cmbODBC.empty()
                                    ? std::string("The definition names no data source")
                                    : "Log on failed: " + form.logonError();
        return refuse(err, kExitNoOutput, why + "; nothing linked, output not replaced.");
    }

    if (!strOutputSwitch.empty()) form.model().setTxtOutput(strOutputSwitch);
    form.ovdextract();

    const link::LinkRunResult& run = form.lastRun();
    if (!run.ran) {
        return refuse(err, kExitNoOutput, "No output path; nothing linked.");
    }
    if (!run.outputReplaced) {
        return refuse(err, kExitNoOutput,
                      (run.replaceError.empty() ? std::string("Output not replaced")
                                                : run.replaceError) +
                          "; the previous output is unchanged.");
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
    return StartupOutcome{false, kExitComplete};
}

}  // namespace ovd::app
