// A batch run's progress on a terminal: one line rewritten in place
// ("Linking 120 of 3000: orders") and a summary when the run ends well. Off
// the terminal (cron) batch mode stays silent unless it fails.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/form_model.hpp"

namespace ovd::app {

class TerminalProgress {
public:
    // Listens to the model's progress; writes to out. columns gives the
    // terminal's width when asked (0: unknown), read again for every line so
    // a resized window is followed.
    TerminalProgress(FormModel& model, std::ostream& out,
                     std::function<std::size_t()> columns = stderrColumns);

    // The summary line of a run that ended with status 0.
    void finished(int exitStatus, const std::string& output);

    // The line for table `done` of `total`, named from the ticked tables.
    static std::string line(int done, int total, const std::vector<std::string>& ticked);

    // text cut to fit `columns` characters less one (the cursor must not
    // wrap to a new line); unchanged when columns is 0.
    static std::string fitted(const std::string& text, std::size_t columns);

    // The width of the terminal on standard error; 0 when unknown.
    static std::size_t stderrColumns();

private:
    void onProgress(int done, int total);

    FormModel& model_;
    std::ostream& out_;
    std::function<std::size_t()> columns_;
    std::vector<std::string> ticked_;   // the ticked tables in tree order, read as the run starts
    std::size_t shown_ = 0;             // width of the line on screen
    int total_ = 0;
};

// Standard error is a terminal.
bool stderrIsTerminal();

}  // namespace ovd::app
