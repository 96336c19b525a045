#include "app/form_model.hpp"

#include <cstdlib>
#include <vector>

namespace ovd::app {

std::string defaultOutputPath() {
    const char* home = std::getenv("HOME");
    std::string folder = home ? home : "";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder == "/") folder.clear();
    return folder + "/Link.mdb";
}

FormModel::FormModel() : txtOutput_(defaultOutputPath()) {
    for (auto& e : enabled_) e = true;
    // Designed disabled; Link waits for a Log On or a change of the output path.
    setEnabled(Control::btnLogOff, false);
    setEnabled(Control::btnStop, false);  // only while something runs
    setEnabled(Control::btnExtract, false);
    setEnabled(Control::txtOVF, false);
    setEnabled(Control::mnuFileSave, false);
    setEnabled(Control::mnuFileSaveAs, false);
}

void FormModel::setTxtOutput(const std::string& text) {
    txtOutput_ = text;
    // The field's change rule: Link is possible only with an output path.
    setEnabled(Control::btnExtract, !txtOutput_.empty());
}

void FormModel::setEnabled(Control c, bool on) {
    // txtOVF is display only whatever a caller asks.
    if (c == Control::txtOVF) on = false;
    enabled_[static_cast<size_t>(c)] = on;
}

void FormModel::noteRecent(const std::string& path) {
    if (path.empty()) return;
    std::erase(recentDefinitions, path);
    recentDefinitions.insert(recentDefinitions.begin(), path);
    if (recentDefinitions.size() > kRecentLimit) recentDefinitions.resize(kRecentLimit);
}

void FormModel::notify() {
    for (auto& l : listeners_) l();
}

void FormModel::progress(int done, int total) {
    for (auto& l : progress_) l(done, total);
}

}  // namespace ovd::app
