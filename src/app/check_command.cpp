/*
 * Runs the --check dry run. It reads the definition file into its source name, user, password,
 * output and tables, then logs on once to list the source's entries. Those entries and the connect
 * string go to the drift check, whose findings are printed one per line, followed by a one-line
 * summary. The result is kCheckAsLinked when nothing was found and kCheckDifferences otherwise;
 * each failure before that point is thrown as std::runtime_error.
 */
#include "app/check_command.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "app/command_line.hpp"
#include "app/globals.hpp"
#include "app/run_messages.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "connection/logon.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"
#include "link/source_drift.hpp"

namespace ovd::app {

namespace {

// These are the values of a definition file that the check reads, with the password already
// decoded.
struct Definition {
    std::string dsn, user, password, output;
    std::vector<std::string> tables;
};

Definition readDefinition(const std::string& path) {
    // A refusal from building the scramble key ends the check before the file is read; the
    // password below is decoded only after this step.
    if (auto refused = definition::BuildScrambleKey()) throw std::runtime_error(messages::styled(*refused));
    const std::optional<std::string> bytes = ReadDefinitionFile(path);
    // An empty file is refused like an unreadable one, and DefinitionReadProblem supplies the
    // reason.
    if (!bytes || bytes->empty())
        throw std::runtime_error("cannot read definition file '" + path + "': " + DefinitionReadProblem(path));
    // Values are looked up in the text only after its line ends have been made CR LF.
    const std::string text = definition::withCrLfLineEnds(*bytes);
    Definition d;
    d.dsn = definition::fnDefinitionValue(text, "dsn=").value_or("");
    d.user = definition::fnDefinitionValue(text, "username=").value_or("");
    d.password = definition::fnDecodePassword(definition::fnDefinitionValue(text, "password=").value_or(""));
    d.output = definition::fnDefinitionValue(text, "output=").value_or("");
    d.tables = definition::tableLines(text);
    if (d.dsn.empty()) throw std::runtime_error("definition file '" + path + "' names no data source");
    // When the definition holds no password, the password variable from the environment is used;
    // if that is unset too, the password stays empty.
    if (d.password.empty()) {
        if (const char* v = std::getenv(kPasswordVariable)) d.password = v;
    }
    return d;
}

}  // namespace

int runCheck(const std::string& definitionPath, const std::string& outputOverride, std::ostream& out) {
    const Definition def = readDefinition(definitionPath);
    // An empty override keeps the output named in the definition.
    const std::string output = outputOverride.empty() ? def.output : outputOverride;

    connection::SourceConnection listing;
    const std::string connect = connection::logonConnectString(def.dsn, def.user, def.password);
    const connection::LogonResult logon = listing.open(connect);
    if (!logon.connected)
        throw std::runtime_error("log on to data source '" + def.dsn + "' failed: " + messages::styled(logon.error));
    const std::vector<std::string> entries = listing.entryNames();
    // Only the entry names are needed from this log on, so it is closed before the drift check
    // runs.
    listing.close();

    const link::DriftReport report = link::checkSourceDrift(
        def.dsn, connect, def.tables, entries, output, [](const std::string& m) { return messages::styled(m); });
    const std::vector<std::string>& findings = report.findings;
    for (const auto& f : findings) out << f << '\n';
    // For example, 3 listed tables, an existing output and no findings give "checked 3 listed
    // tables of '…' in data source '…' against output '…': all as linked".
    out << "checked " << messages::count(def.tables.size(), "listed table", "listed tables") << " of '"
        << definitionPath << "' in data source '" << def.dsn << "'"
        << (report.outputExists ? " against output '" + output + "'" : std::string(" (no output yet)")) << ": "
        << (findings.empty() ? std::string(report.outputExists ? "all as linked" : "all there")
                             : messages::count(findings.size(), "difference", "differences"))
        << '\n';
    return findings.empty() ? kCheckAsLinked : kCheckDifferences;
}

}  // namespace ovd::app
