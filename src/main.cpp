// Built twice: ovdlink, the command-line program (a batch run with /link, an
// option command such as --help, --version or the headless ones) that holds
// no window toolkit and hands a window start to ovdlink-gui; and ovdlink-gui,
// the same program with the desktop window.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_progress.hpp"
#include "app/command_line.hpp"
#include "app/commands.hpp"
#include "app/error_log.hpp"
#include "app/globals.hpp"
#include "app/log_level.hpp"
#include "app/frm_link.hpp"
#include "app/headless_platform.hpp"
#include "app/startup.hpp"

#ifdef OVD_WITH_GUI
#include "gui/window_entry.hpp"
#else
#include "app/window_program.hpp"
#endif

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    // --help, --version and the headless commands; never a definition path.
    if (ovd::app::isOptionCommandLine(args))
        return ovd::app::runOptionCommand(args, std::cin, std::cout, std::cerr);

    // A definition, /link and /output=: a word the program does not take is
    // refused before anything runs, rather than dropped.
    ovd::app::StartupWords words = ovd::app::ReadStartupWords(args);
    if (!words.usageError.empty()) {
        std::cerr << "ovdlink: " << words.usageError << '\n' << ovd::app::kTryHelp << '\n';
        return ovd::app::kCommandFailed;
    }
    args = std::move(words.args);
    if (words.logLevel) ovd::app::setLogLevel(*words.logLevel);
    if (const std::string problem = ovd::app::logLevelSettingProblem(); words.link && !problem.empty()) {
        std::cerr << "ovdlink: " << problem << '\n';
        return ovd::app::kCommandFailed;
    }

    const bool batch = ovd::app::isBatchInvocation(args);
#ifndef OVD_WITH_GUI
    // The window program reads the words again and does all of a window start.
    if (!batch) return ovd::app::startWindowProgram(argc, argv, std::cerr);
#endif
    ovd::app::HeadlessPlatform headless(std::cerr);
    ovd::app::QueuedPlatform queued;
    ovd::app::FrmLink form(batch ? static_cast<ovd::app::Platform&>(headless)
                                 : static_cast<ovd::app::Platform&>(queued));

    // A batch run on a terminal shows how far it is; under cron (standard
    // error not a terminal) it stays silent unless it fails.
    std::optional<ovd::app::TerminalProgress> progress;
    if (batch && ovd::app::stderrIsTerminal()) progress.emplace(form.model(), std::cerr);

    const ovd::app::StartupOutcome outcome = ovd::app::runStartup(form, args, std::cerr);
    if (batch && ovd::app::logLevel() == ovd::app::LogLevel::Verbose)
        ovd::app::WriteErrorLog("batch run of '" + ovd::app::strDefinitionFile + "' into '" +
                                form.model().txtOutput() + "' ended with exit status " +
                                std::to_string(outcome.exitStatus));
    if (progress) progress->finished(outcome.exitStatus, form.model().txtOutput());
    if (!outcome.showWindow) {
#ifdef OVD_WITH_GUI
        // A window start refused (a bad setting): say why where the user looks.
        if (!batch && !outcome.refusal.empty()) ovd::gui::showStartupRefusal(outcome.refusal, argc, argv);
#endif
        // Ends at once, as a batch run does: no unload handling, no Log Off.
        form.platform().endProcess(outcome.exitStatus);
    }
#ifdef OVD_WITH_GUI
    return ovd::gui::runWindow(form, argc, argv);
#else
    return ovd::app::kCommandFailed;  // a window start never gets here
#endif
}
