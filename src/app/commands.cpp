#include "app/commands.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/error_log.hpp"
#include "app/check_command.hpp"
#include "app/form_model.hpp"
#include "app/globals.hpp"
#include "app/password_prompt.hpp"
#include "app/version.hpp"
#include "base/text.hpp"
#include "connection/data_sources.hpp"
#include "connection/logon.hpp"
#include "definition/definition_file.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"

namespace ovd::app {

namespace {

// A failed command: its one line for standard error.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A command line the program does not understand: its line is followed by
// the pointer to --help.
struct UsageError : CommandError {
    using CommandError::CommandError;
};

enum class Mode { None, Help, Version, Sources, Tables, WriteDefinition, Check };

const char* modeOption(Mode m) {
    switch (m) {
        case Mode::Help: return "--help";
        case Mode::Version: return "--version";
        case Mode::Sources: return "--sources";
        case Mode::Tables: return "--tables";
        case Mode::WriteDefinition: return "--write-definition";
        case Mode::Check: return "--check";
        case Mode::None: break;
    }
    return "";
}

struct Options {
    Mode mode = Mode::None;
    std::string dsn;              // --tables DSN, or --dsn
    std::string definitionFile;   // --write-definition FILE, --check FILE
    std::optional<std::string> user, output, tablesFrom;
    bool passwordStdin = false;
    bool allTables = false;
    bool dsnOption = false;       // --dsn was given
};

enum OptionId : int {
    kOptVersion = 256,
    kOptSources,
    kOptTables,
    kOptWriteDefinition,
    kOptDsn,
    kOptUser,
    kOptPasswordStdin,
    kOptOutput,
    kOptTablesFrom,
    kOptAllTables,
    kOptPassword,
    kOptCheck,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kOptVersion},
    {"sources", no_argument, nullptr, kOptSources},
    {"tables", required_argument, nullptr, kOptTables},
    {"write-definition", required_argument, nullptr, kOptWriteDefinition},
    {"dsn", required_argument, nullptr, kOptDsn},
    {"user", required_argument, nullptr, kOptUser},
    {"password-stdin", no_argument, nullptr, kOptPasswordStdin},
    {"output", required_argument, nullptr, kOptOutput},
    {"tables-from", required_argument, nullptr, kOptTablesFrom},
    {"all-tables", no_argument, nullptr, kOptAllTables},
    {"check", required_argument, nullptr, kOptCheck},
    // Named only to refuse it: a password in the arguments is in the process
    // list for every user to read. (Without it, getopt_long would take
    // "--password" for an abbreviation of --password-stdin.)
    {"password", optional_argument, nullptr, kOptPassword},
    {nullptr, 0, nullptr, 0},
};

void setMode(Options& o, Mode m) {
    if (o.mode != Mode::None && o.mode != m)
        throw UsageError(std::string(modeOption(o.mode)) + " and " + modeOption(m) + " cannot be combined");
    o.mode = m;
}

// getopt_long keeps its place in globals; it is started afresh for every
// command line (optind 0) and says nothing itself (opterr 0).
Options parseOptions(const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.emplace_back("ovdlink");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    Options o;
    ::opterr = 0;
    ::optind = 0;
    int longIndex = -1;
    // "+": options end at the first argument that is none, as POSIX asks.
    for (int c; (c = ::getopt_long(argc, argv.data(), "+:h", kLongOptions, &longIndex)) != -1; longIndex = -1) {
        const std::string value = ::optarg ? ::optarg : "";
        switch (c) {
            case 'h': setMode(o, Mode::Help); break;
            case kOptVersion: setMode(o, Mode::Version); break;
            case kOptSources: setMode(o, Mode::Sources); break;
            case kOptTables: setMode(o, Mode::Tables); o.dsn = value; break;
            case kOptWriteDefinition: setMode(o, Mode::WriteDefinition); o.definitionFile = value; break;
            case kOptDsn: o.dsn = value; o.dsnOption = true; break;
            case kOptUser: o.user = value; break;
            case kOptPasswordStdin: o.passwordStdin = true; break;
            case kOptOutput: o.output = value; break;
            case kOptTablesFrom: o.tablesFrom = value; break;
            case kOptAllTables: o.allTables = true; break;
            case kOptCheck: setMode(o, Mode::Check); o.definitionFile = value; break;
            case kOptPassword:
                throw CommandError("--password is not taken: use --password-stdin or " + std::string(kPasswordVariable));
            case ':': {
                const std::string opt = ::optind > 0 && ::optind <= argc ? storage[static_cast<size_t>(::optind - 1)] : "";
                throw UsageError("option '" + opt + "' needs a value");
            }
            default: {
                const std::string opt = ::optopt ? std::string("-") + static_cast<char>(::optopt)
                                                 : storage[static_cast<size_t>(::optind - 1)];
                throw UsageError("unrecognized option '" + opt + "'");
            }
        }
    }
    // --check takes the output as a batch run does: /output=FILE after it.
    if (o.mode == Mode::Check && ::optind < argc && !o.output &&
        storage[static_cast<size_t>(::optind)].rfind("/output=", 0) == 0)
        o.output = storage[static_cast<size_t>(::optind++)].substr(8);
    if (::optind < argc)
        throw UsageError("unexpected argument '" + storage[static_cast<size_t>(::optind)] +
                           "' (options do not go with a definition file)");

    // Options that only some commands read are refused elsewhere, so a
    // mistyped command line never passes for a different one.
    const bool logsOn = o.mode == Mode::Tables || o.mode == Mode::WriteDefinition;
    const bool writes = o.mode == Mode::WriteDefinition;
    auto onlyWith = [&](bool given, bool allowed, const char* name, const char* where) {
        if (given && !allowed) throw UsageError(std::string(name) + " is only used with " + where);
    };
    onlyWith(o.user.has_value(), logsOn, "--user", "--tables or --write-definition");
    onlyWith(o.passwordStdin, logsOn, "--password-stdin", "--tables or --write-definition");
    onlyWith(o.dsnOption, writes, "--dsn", "--write-definition");
    onlyWith(o.output.has_value(), writes || o.mode == Mode::Check, "--output", "--write-definition or --check");
    onlyWith(o.tablesFrom.has_value(), writes, "--tables-from", "--write-definition");
    onlyWith(o.allTables, writes, "--all-tables", "--write-definition");
    if (o.mode == Mode::None) throw UsageError("no command given");
    if (logsOn && o.dsn.empty()) throw UsageError(writes ? "--write-definition needs --dsn DSN" : "--tables needs a data source name");
    if (writes) {
        if (o.definitionFile.empty()) throw UsageError("--write-definition needs a file name");
        if (o.tablesFrom.has_value() == o.allTables)
            throw UsageError(o.allTables ? "--write-definition takes --tables-from LIST or --all-tables, not both"
                                         : "--write-definition needs either --tables-from LIST or --all-tables");
        if (o.passwordStdin && o.tablesFrom == "-")
            throw UsageError("--password-stdin and --tables-from - cannot both read standard input");
    }
    return o;
}

// The data source as the driver manager lists it. Names are matched without
// regard to case, as the driver manager finds them; the listed spelling is kept.
std::string knownDataSource(const std::string& dsn) {
    const connection::DataSourceList sources = connection::loadDataSources();
    if (!sources.error.empty()) throw CommandError(sources.error);
    for (const auto& name : sources.names)
        if (name == dsn) return name;
    const std::string wanted = base::lowerAscii(dsn);
    for (const auto& name : sources.names)
        if (base::lowerAscii(name) == wanted) return name;
    throw CommandError("no data source named '" + dsn + "' (ovdlink --sources lists them)");
}

// Standard input and files are read with bounds: /dev/zero or a runaway pipe
// ends in a refusal, never in a process that reads for ever.
constexpr std::size_t kPasswordLineLimit = 4096;
constexpr std::size_t kTableListLimit = 16 * 1024 * 1024;

std::string readPassword(const Options& o, std::istream& in) {
    if (o.passwordStdin) {
        std::string line;
        bool ended = false;
        for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
            if (c == '\n') {
                ended = true;
                break;
            }
            if (line.size() == kPasswordLineLimit)
                throw CommandError("the password line on standard input is longer than " +
                                   std::to_string(kPasswordLineLimit) + " bytes");
            line += static_cast<char>(c);
        }
        if (!ended && line.empty()) throw CommandError("no password on standard input");
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find('\0') != std::string::npos) throw CommandError("the password holds a NUL byte");
        return line;
    }
    if (const char* v = std::getenv(kPasswordVariable)) return v;
    // On a terminal the user is asked, as psql and ssh ask; an empty answer
    // leaves the data source's own password in force. Not when the table
    // list is to come from standard input.
    if (o.tablesFrom != "-") {
        if (auto typed = askPasswordOnTerminal("Password for data source '" + o.dsn + "' (empty: its own): "))
            return *typed;
    }
    return "";
}

// Logs on as Log On does and fills the tree the way the window shows it.
struct LoggedOn {
    std::string dsn, user, password;
    connection::TableTree tree;
};

LoggedOn logOn(const Options& o, std::istream& in,
               const std::function<bool(std::string_view)>& isListed) {
    LoggedOn s;
    s.dsn = knownDataSource(o.dsn);
    s.user = o.user.value_or("");
    s.password = readPassword(o, in);
    std::unique_ptr<connection::SourceConnection> conn;
    try {
        conn = std::make_unique<connection::SourceConnection>();
    } catch (const std::exception& e) {
        throw CommandError(std::string(connection::kDataEnvironmentError) + e.what());
    }
    const connection::LogonResult logon =
        conn->open(connection::logonConnectString(s.dsn, s.user, s.password));
    if (!logon.connected) throw CommandError("log on to '" + s.dsn + "' failed: " + logon.error);
    connection::fillTableTree(s.tree, s.dsn, conn->entryNames(), isListed);
    conn->close();
    return s;
}

// The whole of a table list: a regular file, or standard input ("-"), up to
// kTableListLimit bytes. A FIFO, a device or a folder is refused at once.
std::string readTableListText(const std::string& path, std::istream& in) {
    std::string text;
    auto add = [&text, &path](const char* data, std::size_t n) {
        if (text.size() + n > kTableListLimit)
            throw CommandError("table list " + path + " is longer than " + std::to_string(kTableListLimit) + " bytes");
        text.append(data, n);
    };
    char buf[65536];
    if (path == "-") {
        while (in.read(buf, sizeof buf) || in.gcount() > 0) add(buf, static_cast<std::size_t>(in.gcount()));
        if (in.bad()) throw CommandError("cannot read table list from standard input");
        return text;
    }
    // Not blocking: a FIFO without a writer must not hold the command.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw CommandError("cannot read table list " + path + ": " + std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw CommandError("cannot read table list " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw CommandError("table list " + path + " is not a regular file");
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw CommandError("cannot read table list " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        add(buf, static_cast<std::size_t>(n));
    }
    return text;
}

std::vector<std::string> readTableList(const std::string& path, std::istream& in) {
    const std::string text = readTableListText(path, in);
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const auto tab = line.find('\t'); tab != std::string::npos) line.erase(tab);  // --tables' own lines
        if (!line.empty()) names.push_back(std::move(line));
    }
    // An empty list would write a definition whose batch run links nothing.
    if (names.empty()) throw CommandError("table list " + path + " names no table");
    return names;
}

int listSources(std::ostream& out) {
    const connection::DataSourceList sources = connection::loadDataSources();
    if (!sources.error.empty()) throw CommandError(sources.error);
    for (const auto& name : sources.names) out << name << '\n';
    return 0;
}

int listTables(const Options& o, std::istream& in, std::ostream& out) {
    const LoggedOn s = logOn(o, in, [](std::string_view) { return false; });
    // A name that several schemas share is followed by a tab and the
    // schema-qualified name this line stands for; a table list read back
    // (--tables-from) takes the name before the tab.
    std::map<std::string, int> seen;
    s.tree.walk([&seen](const connection::TableNode& node) { ++seen[base::lowerAscii(node.caption)]; });
    s.tree.walk([&](const connection::TableNode& node) {
        out << node.caption;
        if (seen[base::lowerAscii(node.caption)] > 1) out << '\t' << node.sourceName;
        out << '\n';
    });
    return 0;
}

int writeDefinition(const Options& o, std::istream& in, std::ostream& err) {
    if (auto refused = definition::BuildScrambleKey()) throw CommandError(*refused);

    // Tables are ticked by the same listing rule that loading the definition
    // applies, so the window later ticks exactly these.
    // A value with a line break would write a definition that says
    // something else (another output path): refused before logging on.
    {
        definition::LinkDefinition given;
        given.dsn = o.dsn;
        given.username = o.user.value_or("");
        given.output = o.output.value_or("");
        if (auto field = definition::fieldWithLineBreak(given))
            throw CommandError("the " + *field + " holds a line break (CR or LF) and cannot be saved");
    }
    std::vector<std::string> wanted;
    if (o.tablesFrom) wanted = readTableList(*o.tablesFrom, in);
    // A definition that lists nothing would make every batch run fail.
    if (o.tablesFrom && wanted.empty())
        throw CommandError("the table list " + (*o.tablesFrom == "-" ? std::string("on standard input")
                                                                      : "'" + *o.tablesFrom + "'") +
                           " names no table");
    std::string listText = "\r\n";
    for (const auto& name : wanted) listText += name + "\r\n";
    const definition::ListedNames listed(base::lowerAscii(listText));
    LoggedOn s = logOn(o, in, [&](std::string_view name) { return o.allTables || listed.isListed(name); });

    definition::LinkDefinition def;
    def.dsn = s.dsn;
    def.username = s.user;
    def.password = s.password;
    def.output = o.output.value_or(defaultOutputPath());
    if (auto field = definition::fieldWithLineBreak(def))
        throw CommandError("the " + *field + " holds a line break (CR or LF) and cannot be saved");
    // A source table whose name holds a line break would be saved as two
    // lines: it is left out and named, the rest is saved.
    s.tree.walk([&def, &err](const connection::TableNode& node) {
        if (node.checkBoxState != 1) return;
        if (definition::hasLineBreak(node.dataVariant)) {
            err << "ovdlink: table '" << base::cutForMessage(base::oneLine(node.dataVariant))
                << "' left out: its name holds a line break (CR or LF)\n";
            return;
        }
        def.tables.push_back(node.dataVariant);
    });
    for (const auto& name : wanted) {
        const definition::ListedNames one(base::lowerAscii("\r\n" + name + "\r\n"));
        bool found = false;
        for (const auto& table : def.tables) found = found || one.isListed(table);
        if (!found) throw CommandError("data source '" + s.dsn + "' has no table '" + name + "'");
    }
    // As File > Save writes it: the composed text and the empty last line,
    // saved whole or not at all.
    if (def.tables.empty()) throw CommandError("data source '" + s.dsn + "' has no table to list");
    const std::string problem =
        definition::saveDefinitionFile(o.definitionFile, definition::fnComposeDefinition(def) + "\r\n");
    if (!problem.empty()) throw CommandError("unable to save " + o.definitionFile + ": " + problem);
    // Written all the same: the window opens any name.
    if (o.definitionFile.find(".ovd") == std::string::npos)
        err << "ovdlink: warning: '" << o.definitionFile
            << "' does not hold '.ovd'; a batch run (/link) takes only a definition path that does\n";
    return 0;
}

}  // namespace

bool isOptionCommandLine(const std::vector<std::string>& args) {
    const auto definitionWord = [](const std::string& a) {
        return a == "--" || a == "--link" || a == "--output" || a.rfind("--output=", 0) == 0 || a == "--quiet" ||
               a == "--verbose";
    };
    if (!args.empty() && args.front().size() > 1 && args.front().front() == '-' && !definitionWord(args.front()))
        return true;
    // "sales.ovd --help" asks for help; it is no definition path with a blank in it.
    return !helpOrVersionWords(args).empty();
}

std::vector<std::string> helpOrVersionWords(const std::vector<std::string>& args) {
    std::vector<std::string> asked;
    for (const auto& a : args) {
        if (a == "--") break;  // what follows is a path, whatever it looks like
        if (a == "--help" || a == "-h" || a == "--version") asked.push_back(a);
    }
    return asked;
}

std::string usageText(const std::string& logPath) {
    std::ostringstream s;
    s << "Usage: ovdlink [DEFINITION.ovd]\n"
         "       ovdlink DEFINITION.ovd /link [/output=DATABASE] [--quiet | --verbose]\n"
         "       ovdlink --check DEFINITION.ovd [/output=DATABASE]\n"
         "       ovdlink --sources\n"
         "       ovdlink --tables DSN [--user USER] [--password-stdin]\n"
         "       ovdlink --write-definition FILE --dsn DSN [--user USER]\n"
         "               [--password-stdin] [--output DATABASE]\n"
         "               (--tables-from LIST | --all-tables)\n"
         "       ovdlink --help | --version\n"
         "\n"
         "Publishes tables of an ODBC data source into an SQLite database: for each\n"
         "ticked table a linked table z_<name> that reads the source live, and a\n"
         "stored query <name> with a text key A1_UniqueKey.\n"
         "\n"
         "Without /link the window opens (ovdlink-gui, from the package of that name),\n"
         "with the definition file loaded when one is named. With /link or --link\n"
         "(batch mode, no display needed) the definition's tables are linked into its\n"
         "output database, or into DATABASE given by /output=DATABASE,\n"
         "--output=DATABASE or --output DATABASE. The switches go after the definition\n"
         "path, in any order; \"--\" comes before a path that starts with \"-\". The\n"
         "previous output is replaced only by a complete new one.\n"
         "\n"
         "Commands:\n"
         "  -h, --help                 print this help and exit\n"
         "      --version              print the version and exit\n"
         "      --check DEFINITION.ovd a dry run: log on, look up every listed table and\n"
         "                             compare it with the output where that exists\n"
         "                             (tables gone, columns added, dropped or retyped,\n"
         "                             another key); one line per finding; changes\n"
         "                             nothing\n"
         "      --sources              list the ODBC data source names, one a line\n"
         "      --tables DSN           log on to DSN and list its tables, one a line,\n"
         "                             as the window's tree shows them\n"
         "      --write-definition FILE\n"
         "                             log on and write a definition file as\n"
         "                             File > Save would (whole or not at all; a new\n"
         "                             file gets mode 0600)\n"
         "Options of --tables and --write-definition:\n"
         "      --dsn DSN              the data source (--write-definition)\n"
         "      --user USER            the user name to log on with\n"
         "      --password-stdin       read the password from the first line of standard\n"
         "                             input (else OVD_PASSWORD, else none)\n"
         "      --output DATABASE      the output database the definition names\n"
         "                             (default ~/Link.mdb)\n"
         "      --tables-from LIST     tick the tables named in file LIST, one a line\n"
         "                             (\"-\" reads standard input)\n"
         "      --all-tables           tick every table of the data source\n"
         "A password is never taken from the command line, where other users can see it.\n"
         "\n"
         "Settings (environment):\n"
         "  OVD_PASSWORD        the password of --tables and --write-definition, and of\n"
         "                      a batch run whose definition holds none\n"
         "  OVD_SCRAMBLE_KEY    five characters: the key that scrambles passwords in\n"
         "                      definition files; files load only under the same key\n"
         "  OVD_ERROR_LOG       path of the error log (overrides the rule below)\n"
         "  OVD_LOG_LEVEL       quiet (failures only), normal, or verbose (also a\n"
         "                      line when a batch run ends); --quiet and --verbose\n"
         "                      after /link choose the same\n"
         "  OVD_LOGIN_TIMEOUT   seconds to wait for a data source to accept a log on\n"
         "  OVD_QUERY_TIMEOUT   seconds each catalogue call and statement may take\n"
         "\n"
         "Exit status:\n"
         "  0  done; in batch mode the output was replaced and every table linked\n"
         "  1  batch mode: the output was replaced, but some table failed to link;\n"
         "     --check: differences found\n"
         "  2  nothing produced or replaced, or a command failed (one line on\n"
         "     standard error says why)\n"
         "\n"
         "Error log: beside the program when its folder is writable, else\n"
         "$XDG_STATE_HOME/ovdlink/OVD_Error.txt (default ~/.local/state/ovdlink/);\n"
         "OVD_ERROR_LOG overrides both. It may hold connect strings with passwords.\n"
         "This run's log: "
      << (logPath.empty() ? std::string("none (no place can be named)") : logPath) << "\n";
    return s.str();
}

int runOptionCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err) {
    try {
        // Help and version win wherever they stand, as in "psql sales --help":
        // the rest of the line is neither checked nor run.
        const std::vector<std::string> asked = helpOrVersionWords(args);
        const Options o = parseOptions(asked.empty() ? args : asked);
        int status = 0;
        switch (o.mode) {
            case Mode::Help: out << usageText(ErrorLogPath()); break;
            case Mode::Version: out << "ovdlink " << programVersion() << '\n'; break;
            case Mode::Sources: status = listSources(out); break;
            case Mode::Tables: status = listTables(o, in, out); break;
            case Mode::WriteDefinition: status = writeDefinition(o, in, err); break;
            case Mode::Check: status = runCheck(o.definitionFile, o.output.value_or(""), out); break;
            case Mode::None: throw UsageError("no command given");
        }
        // A list cut short by a full disk or a closed pipe must not pass for
        // a whole one.
        errno = 0;
        if (!out.flush()) throw CommandError(std::string("write error on standard output") +
                                             (errno ? std::string(": ") + std::strerror(errno) : std::string()));
        return status;
    } catch (const std::exception& e) {
        std::string what = e.what();
        while (!what.empty() && (what.back() == '\n' || what.back() == '\r')) what.pop_back();
        for (char& c : what)
            if (c == '\n' || c == '\r') c = ' ';
        err << "ovdlink: " << what << '\n';
        if (dynamic_cast<const UsageError*>(&e)) err << kTryHelp << '\n';
        err.flush();
        return kCommandFailed;
    }
}

}  // namespace ovd::app
