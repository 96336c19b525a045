#include "app/batch_progress.hpp"

#include <ostream>

#include <unistd.h>

namespace ovd::app {

TerminalProgress::TerminalProgress(FormModel& model, std::ostream& out) : model_(model), out_(out) {
    model_.onProgress([this](int done, int total) { onProgress(done, total); });
}

std::string TerminalProgress::line(int done, int total, const std::vector<std::string>& ticked) {
    std::string text = "Linking " + std::to_string(done) + " of " + std::to_string(total);
    if (done >= 1 && static_cast<std::size_t>(done) <= ticked.size())
        text += ": " + ticked[static_cast<std::size_t>(done - 1)];
    return text;
}

void TerminalProgress::onProgress(int done, int total) {
    if (total <= 0) {
        // The run is over: the next line starts on a line of its own.
        if (shown_ > 0) out_ << '\n' << std::flush;
        shown_ = 0;
        return;
    }
    if (done == 0) {
        total_ = total;
        ticked_.clear();
        model_.PVTreeViewX1.walk([this](const connection::TableNode& node) {
            if (node.checkBoxState == 1) ticked_.push_back(node.dataVariant);
        });
        return;
    }
    const std::string text = line(done, total, ticked_);
    // Carriage return, the new text, and blanks over what the last one left.
    out_ << '\r' << text;
    if (text.size() < shown_) out_ << std::string(shown_ - text.size(), ' ');
    out_ << std::flush;
    shown_ = text.size();
}

void TerminalProgress::finished(int exitStatus, const std::string& output) {
    if (shown_ > 0) out_ << '\n';
    shown_ = 0;
    if (exitStatus == 0)
        out_ << "ovdlink: linked " << total_ << (total_ == 1 ? " table" : " tables") << " into " << output
             << '\n';
    out_ << std::flush;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace ovd::app
