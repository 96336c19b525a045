// --check: a dry run of a definition before it goes to cron. Logs on, looks
// up every listed table with its columns and key, and where the output
// exists compares them with what it holds (tables gone, columns added,
// dropped or retyped, a different key). Changes nothing.
#pragma once

#include <iosfwd>
#include <string>

namespace ovd::app {

// Exit statuses of --check.
enum CheckStatus : int {
    kCheckAsLinked = 0,     // every listed table is there as linked
    kCheckDifferences = 1,  // at least one finding
};

// Checks the definition at path; output overrides the definition's output
// path when not empty. One line per finding and a summary go to out. Throws
// std::runtime_error, with the line for standard error, when the check
// cannot be made (definition unreadable, log on failed).
int runCheck(const std::string& definitionPath, const std::string& output, std::ostream& out);

}  // namespace ovd::app
