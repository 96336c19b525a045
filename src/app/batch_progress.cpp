/*
 * Draws a batch run's progress as one terminal line that is rewritten in place. The constructor
 * registers onProgress as the model's progress callback. A call with done 0 records the total and
 * takes a snapshot of the ticked tables from the tree. Each later call with done above 0 prints a
 * line naming the table at that position, and a call with total 0 or less ends the line. The width
 * on screen is kept in shown_ so that a shorter line can blank the tail of a longer one, and
 * finished ends the line and prints a summary using total_ from the start call.
 */
#include "app/batch_progress.hpp"

#include <ostream>

#include <sys/ioctl.h>
#include <unistd.h>

namespace ovd::app {

TerminalProgress::TerminalProgress(FormModel& model, std::ostream& out, std::function<std::size_t()> columns)
    : model_(model), out_(out), columns_(std::move(columns)) {
    // The lambda captures this, so this object has to outlive every call the model makes through
    // it.
    model_.onProgress([this](int done, int total) { onProgress(done, total); });
}

std::string TerminalProgress::line(int done, int total, const std::vector<std::string>& ticked) {
    std::string text = "Linking " + std::to_string(done) + " of " + std::to_string(total);
    // done counts from 1, so table done sits at index done-1; a done beyond the list (say 5 with 3
    // ticked) gives the count with no name.
    if (done >= 1 && static_cast<std::size_t>(done) <= ticked.size())
        text += ": " + ticked[static_cast<std::size_t>(done - 1)];
    return text;
}

namespace {

// Columns a text takes: UTF-8 continuation bytes take none.
std::size_t widthOf(const std::string& text) {
    std::size_t n = 0;
    // For example, "é" is the two bytes 0xC3 0xA9: only 0xC3 counts, giving a width of 1.
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

std::size_t TerminalProgress::stderrColumns() {
    winsize size{};
    // This fails when standard error is no terminal, which gives the 0 that callers read as an
    // unknown width.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::string TerminalProgress::fitted(const std::string& text, std::size_t columns) {
    if (columns == 0) return text;
    // Characters, not bytes: UTF-8 continuation bytes take no column.
    const std::size_t room = columns - 1;
    std::size_t shown = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        // The cut falls on a lead byte, so the character before it keeps all its continuation
        // bytes and no multi-byte character is split.
        if (shown == room) return text.substr(0, at);
        ++shown;
    }
    return text;
}

void TerminalProgress::onProgress(int done, int total) {
    if (total <= 0) {
        // The run is over: the next line starts on a line of its own.
        if (shown_ > 0) out_ << '\n' << std::flush;
        shown_ = 0;
        return;
    }
    // done 0 marks the start of a run: the ticked names are read once here, so every line of the
    // run uses the same list.
    if (done == 0) {
        total_ = total;
        ticked_.clear();
        model_.PVTreeViewX1.walk([this](const connection::TableNode& node) {
            // Only a box in state 1 counts, and each such node's dataVariant is kept in tree
            // order.
            if (node.checkBoxState == 1) ticked_.push_back(node.dataVariant);
        });
        return;
    }
    // An empty columns_ is treated as 0, which leaves the text uncut.
    const std::string text = fitted(line(done, total, ticked_), columns_ ? columns_() : 0);
    // Carriage return, the new text, and blanks over what the last one left.
    out_ << '\r' << text;
    const std::size_t width = widthOf(text);
    // For example, 30 columns shown before and 24 now gives six blanks to cover the old tail.
    if (width < shown_) out_ << std::string(shown_ - width, ' ');
    out_ << std::flush;
    shown_ = width;
}

void TerminalProgress::finished(int exitStatus, const std::string& output) {
    // This moves off the progress line so that the summary that follows does not overwrite it.
    if (shown_ > 0) out_ << '\n';
    shown_ = 0;
    if (exitStatus == 0)
        out_ << "ovdlink: linked " << total_ << (total_ == 1 ? " table" : " tables") << " into " << output
             << '\n';
    out_ << std::flush;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace ovd::app
