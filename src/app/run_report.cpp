/*
 * Turns a link run into what the window shows. failuresOf parses the run's CRLF-separated error
 * text into one failure per table. makeRunReport sorts the run's tables into linked, failed,
 * incomplete and not found, with each table in at most one of the first three. runReportText
 * writes the outcome sentence and then one titled, counted section per non-empty list.
 * progressCaption builds the live progress line and estimates the time left from the average time
 * of the finished tables.
 */
#include "app/run_report.hpp"

#include <algorithm>
#include <cstdio>

namespace ovd::app {

namespace {

// Under an hour gives m:ss, so 75 becomes 1:15; from 3600 on it gives h:mm:ss, so 3725 becomes
// 1:02:05.
std::string clock(long long seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "1 Unable to Link table:T 3146 reason" lines, first one per table.
std::vector<RunReport::Failed> failuresOf(const std::string& linkErrors, const std::vector<std::string>& linked) {
    std::vector<RunReport::Failed> failed;
    const std::string marker = " Unable to Link table:";
    size_t at = 0;
    while (at < linkErrors.size()) {
        size_t end = linkErrors.find("\r\n", at);
        if (end == std::string::npos) end = linkErrors.size();
        const std::string line = linkErrors.substr(at, end - at);
        // Skips the CR and LF; a last line without CRLF ends at the text's end, after which at
        // passes size() and the loop stops.
        at = end + 2;
        const size_t m = line.find(marker);
        if (m == std::string::npos) continue;
        const std::string rest = line.substr(m + marker.size());
        // The table name may hold blanks: take the longest linked name the
        // line starts with.
        std::string table;
        // For a rest of "Sales North 3146 x" with linked names "Sales" and "Sales North", "Sales
        // North" wins because it is longer and followed by a blank.
        for (const auto& name : linked)
            if (rest.compare(0, name.size(), name) == 0 && (rest.size() == name.size() || rest[name.size()] == ' ') &&
                name.size() > table.size())
                table = name;
        // No linked name matches: the first blank-delimited word is taken as the table.
        if (table.empty()) table = rest.substr(0, rest.find(' '));
        const bool seen = std::any_of(failed.begin(), failed.end(), [&](const auto& f) { return f.table == table; });
        // Only the first failure logged for a table is kept; later failing steps for it are
        // skipped.
        if (seen) continue;
        // The reason is what follows the table and its blank, such as "3146 reason"; it is empty
        // when the line ends with the table name.
        std::string reason = rest.size() > table.size() ? rest.substr(table.size() + 1) : std::string();
        failed.push_back({table, reason});
    }
    return failed;
}

void section(std::string& text, const std::string& title, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    // A blank line, then the title with its count, such as "Linked (3):", then each entry indented
    // by two blanks.
    text += "\n" + title + " (" + std::to_string(lines.size()) + "):\n";
    for (const auto& l : lines) text += "  " + l + "\n";
}

}  // namespace

std::string progressCaption(int done, int total, long long elapsedMilliseconds) {
    // A negative elapsed time counts as zero, and the division truncates to whole seconds.
    const long long elapsed = std::max(0LL, elapsedMilliseconds) / 1000;
    std::string text = std::to_string(done) + " of " + std::to_string(total) + " tables, " + clock(elapsed);
    const int finished = done - 1;
    if (finished > 0 && total > finished) {
        // Elapsed time is scaled by unfinished over finished tables: done 3 of 40 after 12000 ms
        // gives finished 2 and 12000 * 38 / 2 / 1000 = 228 seconds, shown as 3:48.
        const long long left = std::max(0LL, elapsedMilliseconds) * (total - finished) / finished / 1000;
        text += ", about " + clock(left) + " left";
    }
    return text;
}

RunReport makeRunReport(const link::LinkRunResult& run, const std::vector<std::string>& ticked,
                        const std::string& outputPath) {
    RunReport r;
    // Failures are parsed first because the filters below exclude failed tables from the other
    // lists.
    r.failed = failuresOf(run.linkErrors, run.linkedTables);
    const auto failed = [&r](const std::string& name) {
        return std::any_of(r.failed.begin(), r.failed.end(), [&](const auto& f) { return f.table == name; });
    };
    // Each table counts once: one whose link failed has no query either,
    // and is told as failed, with its reason.
    for (const auto& name : run.incompleteTables)
        if (!failed(name)) r.incomplete.push_back(name);
    for (const auto& name : run.linkedTables)
        if (!failed(name) && !contains(r.incomplete, name)) r.linked.push_back(name);
    // Not found is judged only for a run that was neither stopped nor ended by a replace error.
    if (!run.stopped && run.replaceError.empty())
        for (const auto& name : ticked)
            if (!contains(run.linkedTables, name)) r.notFound.push_back(name);
    r.outputReplaced = run.outputReplaced;
    if (run.outputReplaced)
        r.outcome = "The output was replaced: " + outputPath;
    else if (run.stopped)
        r.outcome = "The run was stopped: nothing linked, output not replaced.";
    else
        r.outcome = "The output was not replaced" + (run.replaceError.empty() ? std::string(".") : ": " + run.replaceError);
    return r;
}

std::string runReportText(const RunReport& report) {
    std::string text = report.outcome + "\n";
    section(text, "Linked", report.linked);
    std::vector<std::string> failed;
    // Each failure is shown as "table: reason".
    for (const auto& f : report.failed) failed.push_back(f.table + ": " + f.reason);
    section(text, "Failed", failed);
    section(text, "Linked without a readable query or its key", report.incomplete);
    section(text, "Not in the data source", report.notFound);
    return text;
}

}  // namespace ovd::app
