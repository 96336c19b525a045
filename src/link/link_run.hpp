// The link run: builds a new output database under a temporary name in the
// output folder, links every ticked table with its key query, and puts the
// result in place of the previous output file.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/table_tree.hpp"

namespace ovd::engine { class Database; }

namespace ovd::link {

using LogFn = std::function<void(const std::string&)>;

// The logged-on connection's table list as the run needs it.
struct SourceTables {
    // Names exactly as the connection lists them, owner prefix included, in list order.
    std::vector<std::string> names;
    // Column names of table i, read only when a failure report needs them.
    std::function<std::vector<std::string>(size_t index)> columnsOf;
};

struct LinkRunInput {
    std::string outputPath;   // text of txtOutput
    std::string dsn, username, password;
    std::string prefix;       // strPrefix ("" in batch mode)
    connection::TableTree* tree = nullptr;   // read as the walk reaches each node
    const SourceTables* sources = nullptr;   // null when not logged on
    // The extension the output tells its readers to load (SQLite's .load
    // form, without ".so"); "" names the installed one.
    std::string extensionPath;
};

struct LinkRunHooks {
    LogFn log;                                       // WriteErrorLog
    std::function<void(const std::string&)> status;  // lblStatus caption
    std::function<void()> processEvents;             // once per ticked table
    std::function<void(int done, int total)> progress;
    // Asked after the events of each table have run: true stops the run
    // there, and nothing replaces the output.
    std::function<bool()> stopRequested;
    // Told the temporary file's path once it is made, and "" once it is placed
    // or removed: whoever must end the process in between (a run that stopped
    // answering) removes it, as it holds the source password.
    std::function<void(const std::string&)> temporaryFile;
    // Asked once, just before the new output is put in place: false stops
    // the run there and nothing replaces the output. Past a true answer the
    // run can no longer be stopped.
    std::function<bool()> beginPlacing;
};

// A ticked name that tables of several schemas share ("acct.staff",
// "hr.staff"): the linked table reads one of them.
struct TwinTables {
    std::string table;
    std::string linkedFrom;              // "" when none of them linked
    std::vector<std::string> notLinked;  // in the data source's order
};

struct LinkRunResult {
    bool ran = false;              // false when the output path was empty
    std::string linkErrors;        // strLinkErrors: one line per failed link step
    bool outputReplaced = false;   // the temporary file now stands at the output path
    std::string replaceError;      // why it could not be put in place ("" when it was)
    bool stopped = false;          // stopped on request; the temporary file is gone
    // Ticked tables linked from the source that end without a readable query
    // under their own name (another object took the name, or the query was
    // refused), or with the plain query where their key query was refused.
    std::vector<std::string> incompleteTables;
    // Ticked tables found in the source and linked, failed or not, in tree order.
    std::vector<std::string> linkedTables;
    std::vector<TwinTables> twins;
};

// ovdextract: the run itself, for the Link button and batch mode alike.
LinkRunResult runLink(const LinkRunInput& input, const LinkRunHooks& hooks);

// Key query for the linked table "z_" + table (never throws); false when the
// key query was refused and the plain query stands without a key.
bool keyQueryStep(engine::Database& mydb, const std::string& table, const std::string& prefix,
                  const LogFn& log);
// fnExpression: the text key expression of a key index (never throws).
std::string fnExpression(const std::string& strColumns, engine::Database& mydb,
                         const std::string& strTable, const LogFn& log);

// The one rule for what a run (batch or window) may replace: the path names
// nothing yet, or an output database of this program (told by its catalogue
// tables) that the user may write. Anything else is refused with the reason:
// a path ending in "/", a folder, a symbolic link, a FIFO or device, a file
// the user cannot write, a file that is no output (a source's database, the
// definition, a text file, a program). Nothing when a run may go ahead.
std::optional<std::string> outputPathProblem(const std::string& outputPath);

// The Link button's prefix check and its refusal text.
bool prefixAllowed(const std::string& prefix);
const std::string& prefixRefusalMessage();

// Removes the temporary files of earlier runs into the output's folder that
// are no longer running (killed, or the machine stopped): files named as
// temporaryPath names them, owned by this user, whose run's lock is gone.
// Another run still building keeps its lock and its file. The paths removed.
std::vector<std::string> removeStaleTemporaryFiles(const std::string& outputPath);

// "<folder>/OVD_TMPyyyymmddhhnnss_<unique>.mdb" beside the output path.
std::string temporaryPath(const std::string& outputPath, std::tm localTime, std::string_view unique);
// Twelve random letters and digits: no two runs into one folder share a
// temporary name, and nobody can create the name ahead of a run.
std::string uniqueNamePart();
std::string fnFileName(const std::string& path);
bool fnFileExists(const std::string& path);

}  // namespace ovd::link
