// The link run: a new output database under a temporary name beside the
// output file, one linked table and one key query per ticked table, then the
// temporary file renamed over the output path in one step.
#include "link/link_run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "connection/logon.hpp"
#include "engine/database.hpp"
#include "engine/output_file.hpp"
#include "link/link_internal.hpp"
#include "odbc/odbc.hpp"

namespace ovd::link {

namespace {

constexpr int kCreateOptions = 32;
const char* const kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

struct Failure {
    int32_t number = 0;
    std::string message;
    std::string sqlstate;  // the driver's, when the failure came from one
    bool operator==(const Failure& o) const { return number == o.number && message == o.message; }
};

Failure failureOf(const std::exception& e) {
    if (auto* ee = dynamic_cast<const engine::EngineError*>(&e)) return {ee->number(), ee->message(), ee->sqlstate()};
    return {engine::kOdbcCallFailed, e.what(), {}};
}

using base::lowerAscii;

// Values go in as typed; one that could change the string's meaning (a ";",
// a brace, a blank at either end) travels brace-quoted, as at Log On.
std::string connectString(const std::string& dsn, const std::string& uid, const std::string& pwd) {
    return "ODBC;dsn=" + odbc::quoteConnectValue(dsn) + ";uid=" + odbc::quoteConnectValue(uid) +
           ";pwd=" + pwd + ";";
}

// Lower-cased short name -> positions in the source list, in list order.
using SourceIndex = std::unordered_map<std::string, std::vector<size_t>>;

SourceIndex indexSources(const SourceTables* sources) {
    SourceIndex index;
    if (!sources) return index;
    index.reserve(sources->names.size());
    for (size_t i = 0; i < sources->names.size(); ++i)
        index[lowerAscii(connection::shortTableName(sources->names[i]))].push_back(i);
    return index;
}

class Run {
public:
    Run(const LinkRunInput& in, const LinkRunHooks& hooks, engine::Database* db,
        const std::optional<Failure>& noDatabase)
        : in_(in), hooks_(hooks), db_(db), noDatabase_(noDatabase),
          connect_(connectString(in.dsn, in.username, odbc::quoteConnectValue(in.password))),
          // The log shows the connect string with the password masked.
          connectForLog_(connectString(in.dsn, in.username, "********")) {}

    std::string linkErrors;
    std::vector<std::string> withoutKey;  // tables whose key query was refused
    // Set when a failure says the connection is gone (SQLSTATE class 08).
    std::optional<Failure> connectionLost;
    // The run of tables, up to the last one linked, that the source failed
    // one and the same way, with that failure: a source that went away
    // without saying so.
    size_t failedAlike = 0;
    std::optional<Failure> lastFailure;

    // Links the ticked table T: every source table matching it, in list order.
    void linkTable(const std::vector<size_t>& positions, const std::string& table) {
        tableFailure_.reset();
        std::vector<bool> linked;
        for (size_t position : positions) {
            const size_t before = reports_;
            linkSource(position, table);
            linked.push_back(reports_ == before);
            if (connectionLost) return;
        }
        if (positions.size() > 1) noteTwins(positions, linked, table);
        if (!db_) return;
        if (tableFailure_ && lastFailure && *tableFailure_ == *lastFailure) {
            ++failedAlike;
        } else {
            failedAlike = tableFailure_ ? 1 : 0;
            lastFailure = tableFailure_;
        }
    }

    // Links source table `position` (name N) as "z_" + T, then its key query.
    void linkSource(size_t position, const std::string& table) {
        const std::string& sourceName = in_.sources->names[position];
        engine::TableDef def;
        std::optional<Failure> step1;

        // Step 1: the linked-table definition.
        if (!db_) {
            step1 = *noDatabase_;
        } else {
            try {
                def = db_->createTableDef("z_" + table, engine::Database::kLinkedTableAttributes, sourceName, connect_);
            } catch (const std::exception& e) {
                step1 = failureOf(e);
            }
        }
        if (step1) report(1, *step1, position, table);

        // Step 2: store it. Without a definition there is nothing to store,
        // and the step fails for the same reason.
        if (!db_ || step1) {
            report(2, step1 ? *step1 : *noDatabase_, position, table);
        } else {
            try {
                db_->appendTableDef(def);
            } catch (const std::exception& e) {
                report(2, failureOf(e), position, table);
            }
        }

        // Step 3: refresh the table list.
        if (!db_) {
            report(3, *noDatabase_, position, table);
        } else {
            try {
                db_->refreshTableDefs();
            } catch (const std::exception& e) {
                report(3, failureOf(e), position, table);
            }
        }

        if (!keyQueryStep(db_, table, in_.prefix, hooks_.log)) withoutKey.push_back(table);
    }

    // A source lost during the run would publish an output missing every
    // table from there on: the run fails and the old output stays.
    std::optional<Failure> lostSource() const {
        if (connectionLost) return connectionLost;
        if (failedAlike >= 2) return lastFailure;
        return std::nullopt;
    }

    std::vector<TwinTables> twins;

private:
    // One name in several schemas links once, as "z_" + T: the run says which
    // source table that one reads and which it does not.
    void noteTwins(const std::vector<size_t>& positions, const std::vector<bool>& linked, const std::string& table) {
        TwinTables twin{table, {}, {}};
        for (size_t k = 0; k < positions.size(); ++k) {
            const std::string& name = in_.sources->names[positions[k]];
            if (linked[k] && twin.linkedFrom.empty()) twin.linkedFrom = name;
            else twin.notLinked.push_back(name);
        }
        std::string line = "Table " + table + " is in the data source more than once: ";
        line += twin.linkedFrom.empty() ? "none of them linked" : "linked from " + twin.linkedFrom;
        for (size_t k = 0; k < twin.notLinked.size(); ++k) line += (k ? ", " : "; not linked: ") + twin.notLinked[k];
        logLine(hooks_.log, line);
        twins.push_back(std::move(twin));
    }

    void report(int step, const Failure& f, size_t position, const std::string& table) {
        ++reports_;
        // Only the source's own failures tell about the connection; the
        // engine's refusals (a name taken) do not.
        if (!tableFailure_ && !f.sqlstate.empty()) tableFailure_ = f;
        if (f.sqlstate.rfind("08", 0) == 0 && !connectionLost) connectionLost = f;
        const std::string n = std::to_string(step);
        const std::string head = n + " Unable to Link table:" + table + " " +
                                 std::to_string(f.number) + " " + f.message;
        linkErrors += head + "\r\n";
        logLine(hooks_.log, head);
        logLine(hooks_.log, connectForLog_);
        logLine(hooks_.log, n + ":" + in_.sources->names[position]);
        if (!in_.sources->columnsOf) return;
        std::vector<std::string> columns;
        try {
            columns = in_.sources->columnsOf(position);
        } catch (...) {
            columns.clear();  // the source's columns cannot be read: no column lines
        }
        for (const auto& c : columns) logLine(hooks_.log, c);
    }

    const LinkRunInput& in_;
    const LinkRunHooks& hooks_;
    engine::Database* db_;
    const std::optional<Failure>& noDatabase_;
    std::string connect_;
    std::string connectForLog_;
    std::optional<Failure> tableFailure_;  // the first failure of the table being linked
    size_t reports_ = 0;                   // failed link steps so far
};

// fsync of a file or folder; 0 or the errno of the failure.
int syncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

void setStatus(const LinkRunHooks& hooks, const std::string& text) {
    if (hooks.status) hooks.status(text);
}

// The temporary file this run made: removed on every way out except the
// rename that puts it in place. Declared before the open database, so the
// database is closed (its transaction rolled back) before the file goes.
// It also holds the file's lock (Database::create) until the end: a later
// run over the same output tells a dead run's file by its missing lock.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::function<void(const std::string&)>& tell) : tell_(tell) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            if (tell_) tell_("");
        }
        releaseLock();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int* lockFd() { return &lockFd_; }
    void made(const std::string& path) {
        path_ = path;
        if (tell_) tell_(path_);
    }
    void placed() {
        path_.clear();
        releaseLock();
        if (tell_) tell_("");
    }

private:
    // Only once the database is closed: closing any descriptor of a file
    // drops SQLite's own locks on it.
    void releaseLock() {
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
    }
    std::string path_;
    int lockFd_ = -1;
    const std::function<void(const std::string&)>& tell_;
};

}  // namespace

std::string fnFileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fnFileExists(const std::string& path) { return base::isRegularFile(path); }

std::string temporaryPath(const std::string& outputPath, std::tm t, std::string_view unique) {
    size_t slash = outputPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : outputPath.substr(0, slash + 1);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return folder + "OVD_TMP" + stamp + "_" + std::string(unique) + ".mdb";
}

std::string uniqueNamePart() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;  // the kernel's generator
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::string out(12, 'x');
    for (char& c : out) c = kAlphabet[pick(random)];
    return out;
}

std::optional<std::string> outputPathProblem(const std::string& outputPath) {
    if (!outputPath.empty() && outputPath.back() == '/') return "names a folder";
    struct stat st {};
    if (::lstat(outputPath.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // nothing there yet
        return std::string("cannot be checked: ") + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // In a folder others may write, anyone can put an output where the run
    // will write one; a run replaces only its own user's.
    if (st.st_uid != ::geteuid()) return "owned by another user";
    // The rename would replace a file the user cannot write; the folder's
    // permission alone must not decide that.
    if (::faccessat(AT_FDCWD, outputPath.c_str(), W_OK, AT_EACCESS) != 0)
        return std::string("not writable: ") + std::strerror(errno);
    const engine::OutputProbe probe = engine::probeOutputFile(outputPath);
    if (probe.kind == engine::OutputKind::Unreadable) return "cannot be read: " + probe.reason;
    // A source's database, the definition, the error log, a program: a run
    // replaces nothing that it did not make.
    if (probe.kind != engine::OutputKind::Output) return "not an output database of this program";
    return std::nullopt;
}

namespace {

// "OVD_TMP" + 14 digits + "_" + 12 letters or digits + ".mdb": a name
// temporaryPath gives, and nothing else.
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view head = "OVD_TMP", tail = ".mdb";
    if (name.size() != head.size() + 14 + 1 + 12 + tail.size()) return false;
    if (name.substr(0, head.size()) != head || name.substr(name.size() - tail.size()) != tail) return false;
    const std::string_view stamp = name.substr(head.size(), 14), unique = name.substr(head.size() + 15, 12);
    if (name[head.size() + 14] != '_') return false;
    for (char c : stamp)
        if (c < '0' || c > '9') return false;
    for (char c : unique)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Removes the file when it is one of ours whose run no longer holds its lock.
bool removeIfStale(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool removed = false;
    struct stat st {}, again {};
    // An empty file may be one being made this instant, before its lock.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size > 0 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino &&
        again.st_dev == st.st_dev) {
        removed = ::unlink(path.c_str()) == 0;
        if (removed) ::unlink((path + "-journal").c_str());
    }
    ::close(fd);
    return removed;
}

}  // namespace

std::vector<std::string> removeStaleTemporaryFiles(const std::string& outputPath) {
    std::vector<std::string> removed;
    const size_t slash = outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : outputPath.substr(0, slash + 1);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return removed;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (isTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const auto& name : names)
        if (removeIfStale(folder + name)) removed.push_back(folder + name);
    return removed;
}

bool prefixAllowed(const std::string& prefix) {
    static const std::string forbidden = std::string("$@'!#%^&*()-+={}[]|\\:;,.?/~`<>") + '"';
    return prefix.find_first_of(forbidden) == std::string::npos;
}

const std::string& prefixRefusalMessage() {
    static const std::string text = std::string("Invalid character found in Prefix.\r\n") +
                                    "Please remove all $@'!#%^&*()-+={}[]|\\:;,.?/~`<>" + '"' +
                                    " characters and try again.";
    return text;
}

namespace {

// The run's new output database under its temporary name, or why there is none.
struct TemporaryOutput {
    std::string path;
    std::unique_ptr<engine::Database> db;
    std::optional<Failure> failure;  // set when there is no database
    std::string failureText;         // that failure as the user is told it
};

// The temporary database: made exclusively under a name nobody can guess,
// closed at once, opened again. A name taken meanwhile is tried afresh.
TemporaryOutput makeTemporaryOutput(const std::string& outputPath, const std::string& extension, const std::tm& local,
                                    TemporaryFile& temporary, const LogFn& log) {
    TemporaryOutput out;
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.path = temporaryPath(outputPath, local, uniqueNamePart());
        out.failure.reset();
        bool made = false;
        try {
            *temporary.lockFd() = engine::createOutputHoldingLock(
                out.path, kLocale, kCreateOptions, extension.empty() ? engine::kInstalledExtension : extension);
            temporary.made(out.path);
            made = true;
            // Nobody reads the temporary file until it is complete and synced
            // once before the rename, so it is built without per-change syncs.
            out.db = engine::Database::open(out.path, engine::Database::Durability::AtClose);
        } catch (const std::exception& e) {
            out.failure = failureOf(e);
            out.db.reset();
        }
        struct stat st {};
        if (made || ::lstat(out.path.c_str(), &st) != 0) break;
    }
    if (!out.db && !out.failure) out.failure = Failure{engine::kCannotCreate, "Cannot open " + out.path, {}};
    if (!out.failure) return out;
    // The user knows the output path, not the temporary name beside it: the
    // report names the path as typed and the reason; the log keeps the rest.
    std::string reason = out.failure->message;
    const std::string quoted = "'" + out.path + "': ";
    if (const size_t at = reason.find(quoted); at != std::string::npos) reason = reason.substr(at + quoted.size());
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    out.failureText = "Unable to create output database: " + outputPath + ": " + reason;
    // Without this line a run with no ticked table would leave no trace
    // and look complete while the old output stays in place.
    logLine(log, out.failureText + " (temporary file " + out.path + ", error " + std::to_string(out.failure->number) +
                     ")");
    return out;
}

// Walks the tree and links every ticked table that matches a source table;
// returns those, in tree order. Stops early on request (`stopped`) or when
// the connection is lost.
std::vector<std::string> linkTickedTables(const LinkRunInput& input, const LinkRunHooks& hooks, Run& run,
                                          bool& stopped) {
    std::vector<std::string> linked;
    if (!input.tree) return linked;
    const SourceIndex sourceIndex = indexSources(input.sources);
    int16_t counter = 0;
    int total = 0;
    for (size_t i = 0; i < input.tree->size(); ++i)
        if (input.tree->table(i).checkBoxState == 1) ++total;
    int done = 0;
    if (hooks.progress) hooks.progress(0, total);
    // The tree is read as the walk reaches each node: pending events run
    // once per ticked table and may change ticks further down.
    for (size_t i = 0; i < input.tree->size(); ++i) {
        if (input.tree->table(i).checkBoxState != 1) continue;
        const std::string table = input.tree->table(i).dataVariant;
        if (counter < 32767) ++counter;
        setStatus(hooks, std::string(65, ' ') + "Linking Table: " + std::to_string(counter) + " " + table + "...");
        // The bar counts the table the status line names.
        ++done;
        if (hooks.progress) hooks.progress(done, total > done ? total : done);
        if (hooks.processEvents) hooks.processEvents();
        if (hooks.stopRequested && hooks.stopRequested()) {
            stopped = true;
            break;
        }
        auto found = sourceIndex.find(lowerAscii(table));
        if (found != sourceIndex.end()) {
            run.linkTable(found->second, table);
            linked.push_back(table);
        }
        if (run.connectionLost) break;
    }
    return linked;
}

// A table linked without its query is a silent hole in the output unless
// it is told: once in the log per table, and in the run's result.
void reportUnreadableQueries(engine::Database& db, const std::vector<std::string>& linked, const LogFn& log,
                             std::vector<std::string>& incomplete) {
    std::vector<bool> readable(linked.size(), false);
    try {
        readable = db.queriesReadable(linked);
    } catch (const std::exception&) {
        // Unreadable as far as anyone can tell: each is told.
    }
    for (size_t i = 0; i < linked.size(); ++i) {
        if (readable[i]) continue;
        incomplete.push_back(linked[i]);
        logLine(log, "No readable query for: " + linked[i]);
    }
}

// A table whose key query was refused (a source column takes a key
// column's name) has its plain query: readable, but with no key, so its
// readers of that name get the source's data. Counted as incomplete too.
void reportKeylessQueries(const std::vector<std::string>& withoutKey, const LogFn& log,
                          std::vector<std::string>& incomplete) {
    for (const auto& table : withoutKey) {
        if (std::find(incomplete.begin(), incomplete.end(), table) != incomplete.end()) continue;
        incomplete.push_back(table);
        logLine(log, "No key query for: " + table);
    }
}

// Finishes the temporary database and closes it; the reason it failed, or
// nothing. A run that replaces an output keeps its write settings: a nightly
// re-link switches writes neither off nor on. Without them the old output
// stays in place.
std::optional<std::string> finishOutput(TemporaryOutput& output, const std::string& outputPath) {
    try {
        output.db->carryWriteSettingsFrom(outputPath);
    } catch (const std::exception& e) {
        Failure f = failureOf(e);
        // The message names the file and the cause; the engine's own number
        // would only stand in the way of reading it.
        return f.message;
    }
    try {
        output.db->close();
    } catch (const std::exception& e) {
        Failure f = failureOf(e);
        return "Unable to close output database: " + output.path + " " + std::to_string(f.number) + " " + f.message;
    }
    output.db.reset();
    return std::nullopt;
}

// One rename puts the new file in place: the old output stays whole until
// the new one stands at its path, and stays as it was if that fails. The
// new file's content reaches the disk first, so the rename never exposes
// a file that a crash could leave half written. The reason it failed, or
// nothing.
std::optional<std::string> placeOutput(const std::string& tempPath, const std::string& outputPath) {
    // The new file stays as it was made, owner-only: a replaced output never
    // takes the mode of the file it replaces, which someone else may have
    // put there to read the password in it.
    int err = syncFile(tempPath);
    if (err == 0 && ::rename(tempPath.c_str(), outputPath.c_str()) != 0) err = errno;
    if (err != 0)
        return "Unable to replace output file: " + outputPath + " " + std::to_string(err) + " " + std::strerror(err);
    return std::nullopt;
}

// The run ends without replacing the output, for a reason the log keeps.
LinkRunResult& refused(LinkRunResult& result, const LinkRunHooks& hooks, std::string reason) {
    result.replaceError = std::move(reason);
    logLine(hooks.log, result.replaceError);
    return result;
}

}  // namespace

LinkRunResult runLink(const LinkRunInput& input, const LinkRunHooks& hooks) {
    LinkRunResult result;

    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    const std::string& outputPath = input.outputPath;
    if (outputPath.empty()) return result;
    result.ran = true;
    if (auto why = outputPathProblem(outputPath))
        return refused(result, hooks, "Output path refused: " + outputPath + " (" + *why + ")");

    // Runs killed over this output (kill -9, a power cut) left their
    // temporary files, each with a copy of the source password.
    for (const auto& stale : removeStaleTemporaryFiles(outputPath))
        logLine(hooks.log, "Removed the temporary file of an earlier run that did not finish: " + stale);

    // Declared before the output database, so the database is closed (its
    // transaction rolled back) before the file goes.
    TemporaryFile temporary(hooks.temporaryFile);
    TemporaryOutput output = makeTemporaryOutput(outputPath, input.extensionPath, local, temporary, hooks.log);

    Run run(input, hooks, output.db.get(), output.failure);
    const std::vector<std::string> linked = linkTickedTables(input, hooks, run, result.stopped);
    result.linkErrors = run.linkErrors;
    result.linkedTables = linked;
    result.twins = run.twins;
    // Nothing of a stopped run is kept: the database closes, then the
    // temporary file goes with `temporary`.
    if (result.stopped) return result;
    if (auto lost = run.lostSource()) {
        refused(result, hooks, "Lost the connection to the data source: " + std::to_string(lost->number) + " " +
                                   lost->message);
        setStatus(hooks, result.replaceError);
        return result;
    }
    if (output.db) reportUnreadableQueries(*output.db, linked, hooks.log, result.incompleteTables);
    reportKeylessQueries(run.withoutKey, hooks.log, result.incompleteTables);
    setStatus(hooks, "Link complete.");

    if (!output.db) {
        result.replaceError = output.failureText;
        return result;
    }
    if (hooks.beginPlacing && !hooks.beginPlacing()) {
        result.stopped = true;
        return result;
    }
    if (auto why = finishOutput(output, outputPath)) return refused(result, hooks, *why);
    if (auto why = placeOutput(output.path, outputPath)) return refused(result, hooks, *why);
    temporary.placed();
    size_t slash = outputPath.rfind('/');
    syncFile(slash == std::string::npos ? "." : slash == 0 ? "/" : outputPath.substr(0, slash));
    result.outputReplaced = true;
    return result;
}

}  // namespace ovd::link
