// The texts of the one line a batch run or a command writes to standard
// error. They follow the habit of GNU tools: the program's name, then the
// message in lower case with no final period, naming what happened to what
// (the file, the data source, the tables). The same text goes to the error
// log, without the program's name.
#pragma once

#include <string>
#include <vector>

namespace ovd::app::messages {

// "ovdlink: " + what + where the error log is, as one line with its newline.
// logProblem is why the log could not be written ("" when it was): the line
// then says so instead of naming a file that is not there.
std::string stderrLine(const std::string& what, const std::string& logPath, const std::string& logProblem);

// A text composed elsewhere (a lower layer's sentence) in the line's style:
// the first letter lower-cased when the word is no acronym, no final period.
std::string styled(std::string text);

// 'a', 'b', 'c' and 2 more: the first `shown` names quoted, then a count.
std::string nameList(const std::vector<std::string>& names, std::size_t shown = 3);

// "1 table", "2 tables".
std::string count(std::size_t n, const char* one, const char* many);

inline constexpr const char* kNothingLinked = "; nothing linked, output not replaced";

std::string noDefinitionGiven();
std::string definitionUnreadable(const std::string& path, const std::string& problem);
std::string noDataSourceNamed(const std::string& definition);
std::string logOnFailed(const std::string& dsn, const std::string& driverMessage);
std::string noTableListed(const std::string& definition);
std::string noListedTableInSource(const std::string& dsn, const std::vector<std::string>& missing);
std::string outputIsDefinition(const std::string& output);
std::string noOutputPath();
std::string outputNotReplaced(const std::string& reason);
std::string sourceSilent(int seconds, const char* loginVariable, const char* queryVariable);

// A run that replaced its output but is not whole: the listed tables the
// data source lacks, the tables that failed to link, the tables left without
// their query. Empty when there is nothing to say.
struct PartialRun {
    std::string output, dsn;
    std::vector<std::string> missing;     // listed, not in the data source
    std::size_t failedTables = 0;         // link steps that failed
    std::vector<std::string> incomplete;  // linked, without a readable query
    // Names several schemas share: "'staff' linked from 'acct.staff', not from 'hr.staff'".
    std::vector<std::string> twins;
};
std::string twinText(const std::string& table, const std::string& linkedFrom, const std::vector<std::string>& notLinked);
std::string partialRun(const PartialRun& run);

}  // namespace ovd::app::messages
