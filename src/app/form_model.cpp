/*
 * Holds the form model's behaviour. Enabled flags are derived from the form state through
 * commandAllowed and from the field texts. The model keeps the recent-definitions list most recent
 * first, and passes changes and link-run progress on to the registered listeners.
 */
#include "app/form_model.hpp"

#include <cstdlib>
#include <vector>

namespace ovd::app {

// Trailing slashes are stripped so the name is joined by exactly one slash: HOME "/home/u/" gives
// "/home/u/Link.mdb"; an unset HOME gives "/Link.mdb".
std::string defaultOutputPath() {
    const char* home = std::getenv("HOME");
    std::string folder = home ? home : "";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The loop stops at one character, so "/" or "///" ends as "/"; clearing it gives "/Link.mdb"
    // rather than "//Link.mdb".
    if (folder == "/") folder.clear();
    return folder + "/Link.mdb";
}

FormModel::FormModel() : txtOutput_(defaultOutputPath()) {}

bool FormModel::enabled(Control c) const {
    switch (c) {
        // Log On with an empty data source would "succeed" with a blank tree.
        case Control::btnLogOn: return allows(Command::LogOn) && !cmbODBC.empty();
        case Control::btnLogOff: return allows(Command::LogOff);
        // Link also needs an output path, and linkOffered may allow it while logged off once an
        // output path has been set.
        case Control::btnExtract: return linkOffered() && !txtOutput_.empty();
        case Control::btnSelectAll: return allows(Command::SelectAll);
        case Control::btnUnSelectAll: return allows(Command::UnSelectAll);
        case Control::btnCancel: return allows(Command::Cancel);
        case Control::btnStop: return allows(Command::Stop);
        case Control::cmbODBC:
        case Control::txtUsername:
        case Control::txtPassword: return allows(Command::EditLogon);
        case Control::txtOutput: return allows(Command::EditOutput);
        case Control::txtPrefix: return true;
        case Control::txtOVF: return false;  // display only
        case Control::mnuNew: return allows(Command::New);
        case Control::mnuFileOpen: return allows(Command::Open);
        case Control::mnuFileSave: return allows(Command::Save);
        case Control::mnuFileSaveAs: return allows(Command::SaveAs);
        case Control::mnuFileExit: return allows(Command::Exit);
        case Control::mnuHelpAbout: return allows(Command::About);
        // Count only sizes the enum; it and any value outside it fall through to false.
        case Control::Count: break;
    }
    return false;
}

// An empty path is never recorded.
void FormModel::noteRecent(const std::string& path) {
    if (path.empty()) return;
    // Erasing first keeps each path once: with [a, b], noting b gives [b, a], not [b, a, b].
    std::erase(recentDefinitions, path);
    recentDefinitions.insert(recentDefinitions.begin(), path);
    if (recentDefinitions.size() > kRecentLimit) recentDefinitions.resize(kRecentLimit);
}

void FormModel::notify() {
    // Listeners run in the order they were added, each on every call.
    for (auto& l : listeners_) l();
}

void FormModel::progress(int done, int total) {
    for (auto& l : progress_) l(done, total);
}

}  // namespace ovd::app
