// What the window tells about a link run: the progress line while it goes on
// (tables done, time taken, an estimate of the time left) and the report at
// its end (tables linked, failed with their reasons, incomplete, not found).
#pragma once

#include <string>
#include <vector>

#include "link/link_run.hpp"

namespace ovd::app {

// "3 of 40 tables, 0:12, about 2:28 left". done counts the table being
// linked now, so done - 1 tables are finished; without a finished table
// there is no estimate yet. Times are whole seconds, m:ss or h:mm:ss.
std::string progressCaption(int done, int total, long long elapsedMilliseconds);

struct RunReport {
    struct Failed {
        std::string table, reason;  // the first failure the run logged for the table
    };
    std::vector<std::string> linked;      // linked with no failure
    std::vector<Failed> failed;
    std::vector<std::string> incomplete;  // linked, but no readable query or no key under its name
    std::vector<std::string> notFound;    // ticked, not in the data source
    bool outputReplaced = false;
    std::string outcome;                  // one sentence: replaced, or why not
};

// The report of a run that was asked to link ticked (in tree order).
RunReport makeRunReport(const link::LinkRunResult& run, const std::vector<std::string>& ticked,
                        const std::string& outputPath);
// The report as plain text, one section per kind, empty sections left out.
std::string runReportText(const RunReport& report);

}  // namespace ovd::app
