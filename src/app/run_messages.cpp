/*
 * Builds the one-line failure and partial-success texts of batch runs. Each message for a run that
 * wrote nothing ends with kNothingLinked. Names and paths are quoted and cut by
 * base::cutForMessage, so a huge value cannot swell the line, and lower-layer sentences pass
 * through styled before being joined. stderrLine wraps any such text with the program name and the
 * state of the error log.
 */
#include "app/run_messages.hpp"

#include <cctype>

#include "base/text.hpp"

namespace ovd::app::messages {

namespace {

// A path as the reader should see it: the blank the command line leaves
// before /link is no part of the file's name.
// A name or path that is not one (megabytes from a crafted definition) is cut,
// with its length, so that the line stays a line.
constexpr size_t kPathLimit = 4096;
// Trailing blanks are trimmed before cutting, then the result is put in single quotes; paths may
// run to 4096 characters, while other names use cutForMessage's default limit.
std::string quotedPath(const std::string& path) {
    return "'" + base::cutForMessage(base::trimTrailingBlanks(path), kPathLimit) + "'";
}

std::string quoted(const std::string& name) { return "'" + base::cutForMessage(name) + "'"; }

// Whatever a message is made of, the line on standard error stays readable.
constexpr size_t kLineLimit = 2 * kPathLimit;

}  // namespace

// Three endings: with no log path, the line names the problem or "no folder for it"; with a path
// and a problem, it says the log was not written; otherwise it names the log's path.
std::string stderrLine(const std::string& what, const std::string& logPath, const std::string& logProblem) {
    std::string line = "ovdlink: " + base::cutForMessage(what, kLineLimit);
    if (logPath.empty())
        line += " (no error log: " + (logProblem.empty() ? std::string("no folder for it") : logProblem) + ")";
    else if (!logProblem.empty())
        line += " (error log not written: " + logPath + ": " + logProblem + ")";
    else
        line += " (error log: " + logPath + ")";
    return line + "\n";
}

std::string styled(std::string text) {
    // Trailing periods, blanks and line ends all go first, so "Cannot open file.\r\n" ends as
    // "cannot open file", while "ODBC failed." keeps its capital as "ODBC failed".
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto lower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
    const auto upper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
    // "Cannot open" becomes "cannot open"; "ODBC", "OVD_SCRAMBLE_KEY" and a
    // one-letter word stay as they are.
    if (text.size() >= 2 && upper(text[0]) && lower(text[1]))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string nameList(const std::vector<std::string>& names, std::size_t shown) {
    std::string text;
    // With five names and shown 3, the loop stops at the third, giving "'a', 'b', 'c' and 2 more";
    // with three or fewer names, no count is added.
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i) text += ", ";
        text += quoted(names[i]);
    }
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

std::string count(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string noDefinitionGiven() {
    return std::string("no definition file given (a path holding '.ovd' before /link)") + kNothingLinked;
}

std::string definitionUnreadable(const std::string& path, const std::string& problem) {
    return "cannot read definition file " + quotedPath(path) + ": " + problem + kNothingLinked;
}

std::string noDataSourceNamed(const std::string& definition) {
    return "definition file " + quotedPath(definition) + " names no data source" + kNothingLinked;
}

std::string logOnFailed(const std::string& dsn, const std::string& driverMessage) {
    return "log on to data source " + quoted(dsn) + " failed: " + styled(driverMessage) + kNothingLinked;
}

std::string noTableListed(const std::string& definition) {
    return "definition file " + quotedPath(definition) + " lists no table" + kNothingLinked;
}

std::string noListedTableInSource(const std::string& dsn, const std::vector<std::string>& missing) {
    // One missing table gives "the listed table is not in data source 'd': 'a'"; two give "none of
    // the 2 listed tables is in data source 'd': 'a', 'b'".
    const std::string which = missing.size() == 1 ? "the listed table" : "none of the " + count(missing.size(), "", "listed tables");
    return (missing.size() == 1 ? which + " is not" : which + " is") + " in data source " + quoted(dsn) + ": " +
           nameList(missing) + kNothingLinked;
}

std::string outputIsDefinition(const std::string& output) {
    return "the output path names the definition file itself: " + quotedPath(output) + kNothingLinked;
}

std::string noOutputPath() { return "no output path; nothing linked"; }

std::string outputNotReplaced(const std::string& reason) {
    // An empty reason falls back to "output not replaced".
    return (reason.empty() ? std::string("output not replaced") : styled(reason)) +
           "; the previous output is unchanged";
}

std::string sourceSilent(int seconds, const char* loginVariable, const char* queryVariable) {
    return "the data source did not answer for " + std::to_string(seconds) + " seconds (" + loginVariable +
           " plus " + queryVariable + ")" + kNothingLinked;
}

std::string twinText(const std::string& table, const std::string& linkedFrom, const std::vector<std::string>& notLinked) {
    // An empty linkedFrom means no schema was linked, giving "'staff' linked from none of
    // 'a.staff', 'b.staff'".
    std::string text = quoted(table) + (linkedFrom.empty() ? " linked from none of " : " linked from " + quoted(linkedFrom) + ", not from ");
    text += nameList(notLinked);
    return text;
}

std::string partialRun(const PartialRun& run) {
    // Each problem present becomes one part, in the order missing, failed, twins, incomplete. The
    // parts are joined with "; " after "output 'x' replaced, but ", and a run with none yields "",
    // so callers print nothing.
    std::vector<std::string> parts;
    if (!run.missing.empty())
        parts.push_back(count(run.missing.size(), "listed table is", "listed tables are") + " not in data source " +
                        quoted(run.dsn) + ": " + nameList(run.missing));
    if (run.failedTables > 0)
        parts.push_back(count(run.failedTables, "table", "tables") + " failed to link");
    for (const auto& twin : run.twins) parts.push_back(twin);
    if (!run.incomplete.empty())
        parts.push_back(count(run.incomplete.size(), "table is", "tables are") +
                        " incomplete (no readable query, or no key, under its name): " + nameList(run.incomplete));
    if (parts.empty()) return {};
    std::string text = "output " + quoted(run.output) + " replaced, but ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
    return text;
}

}  // namespace ovd::app::messages
