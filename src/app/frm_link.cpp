#include "app/frm_link.hpp"
#include "app/frm_link_state.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/error_log.hpp"
#include "app/globals.hpp"
#include "app/command_line.hpp"
#include "app/definition_check.hpp"
#include "app/headless_platform.hpp"
#include "app/version.hpp"
#include "base/text.hpp"
#include "connection/data_sources.hpp"
#include "connection/logon.hpp"
#include "definition/definition_file.hpp"
#include "definition/definition_format.hpp"
#include "definition/scramble.hpp"

namespace ovd::app {

namespace {

const char* const kCrLf = "\r\n";
const char* const kFileTitle = "Open Orvanta Linker File *.ovd";

// The folder part of a path ("" when it has none).
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The chooser starts in the current definition's folder; without one the
// platform picks (the folder used last, else the home folder).
Platform::FileDialog definitionDialog(bool save) {
    Platform::FileDialog d;
    d.save = save;
    d.title = kFileTitle;
    d.filters = {{"Orvanta Linker Files (*.ovd)", "*.ovd"}, {"All Files(*.*)", "*.*"}};
    d.initialDir = folderOf(strDefinitionFile);
    d.defaultSuffix = "ovd";
    return d;
}

using base::lowerAscii;

// The combo box's sorted list: letter case aside, then by code.
void sortNames(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = lowerAscii(a), lb = lowerAscii(b);
        return la != lb ? la < lb : a < b;
    });
}

}  // namespace

// The part of Log On that waits for the server. It runs aside
// (Platform::runAside) and touches nothing but its own members: the
// connection is handed to it for the connect and handed back when it is done.
struct FrmLink::LogOnJob {
    std::string connectString;
    std::string sourceCaption;   // the data source text when Log On was pressed
    std::unique_ptr<connection::SourceConnection> connection;
    std::string connectionError;  // why no connection object could be made
    connection::LogonResult result;
    std::vector<std::string> entries;

    void run() noexcept {
        try {
            if (!connection) {
                try {
                    connection = std::make_unique<connection::SourceConnection>();
                } catch (const std::exception& e) {
                    connectionError = e.what();
                }
            }
            if (connection) {
                result = connection->open(connectString);
                entries = connection->entryNames();
            } else {
                result.error = connectionError;
            }
        } catch (const std::exception& e) {
            result.connected = false;
            result.error = e.what();
        } catch (...) {
            result.connected = false;
            result.error = "unexpected failure while connecting";
        }
    }
};

FrmLink::FrmLink(Platform& platform)
    : platform_(&platform), state_(std::make_shared<State>()) {}

FrmLink::~FrmLink() = default;

void FrmLink::setPlatform(Platform& platform) {
    Platform* previous = platform_;
    platform_ = &platform;
    if (auto* queued = dynamic_cast<QueuedPlatform*>(previous)) queued->replayTo(platform);
}

const std::string& FrmLink::strDefinitionText() const { return state_->strDefinitionText; }
bool FrmLink::loggedOn() const { return state_->connected; }
const std::string& FrmLink::logonError() const { return state_->logonError; }
const link::LinkRunResult& FrmLink::lastRun() const { return state_->lastRun; }
bool FrmLink::logOnPending() const { return model_.state == FormState::LoggingOn; }

void FrmLink::enter(FormState next) {
    model_.state = next;
    model_.notify();
}

void FrmLink::showMessage(const std::string& text, const std::string& title) {
    platform_->messageBox(text, title);
}

void FrmLink::setStatus(const std::string& text) {
    model_.lblStatus = text;
    model_.notify();
}

// ---- window events -------------------------------------------------------

void FrmLink::Form_Load() {
    // The connection object lives from here to the next Log Off.
    try {
        state_->objConnection = std::make_unique<connection::SourceConnection>();
        state_->objConnectionError.clear();
    } catch (const std::exception& e) {
        state_->objConnection.reset();
        state_->objConnectionError = e.what();
    }
    // Centring is the view's business; the list of data sources is ours.
    const connection::DataSourceList sources = connection::loadDataSources();
    if (!sources.error.empty()) {
        showMessage(sources.error, kAppTitle);
    } else {
        model_.cmbODBCList.insert(model_.cmbODBCList.end(), sources.names.begin(), sources.names.end());
        sortNames(model_.cmbODBCList);
    }
    model_.notify();
}

void FrmLink::Form_Unload() { logOff(); }

// ---- Log On / Log Off ----------------------------------------------------

void FrmLink::btnLogOn_Click() {
    if (!model_.enabled(Control::btnLogOn)) return;
    logOn();
}

void FrmLink::logOn() {
    // A definition being loaded logs on again over a standing logon; a read
    // holding the old connection is let go with it.
    dropRead();
    setStatus("Connecting to database...");

    auto job = std::make_shared<LogOnJob>();
    job->connectString =
        connection::logonConnectString(model_.cmbODBC, model_.txtUsername, model_.txtPassword);
    job->sourceCaption = model_.cmbODBC;
    job->connection = std::move(state_->objConnection);
    if (!job->connection) job->connectionError = state_->objConnectionError;
    state_->logOn = job;
    enter(FormState::LoggingOn);
    std::weak_ptr<State> alive = state_;
    platform_->runAside([job] { job->run(); },
                        [this, job, alive] {
                            // The form may be gone, or Log Off or the window's
                            // close may have dropped this connect meanwhile.
                            const auto state = alive.lock();
                            if (!state || state->logOn != job) return;
                            finishLogOn(*job);
                        });
}

void FrmLink::finishLogOn(LogOnJob& job) {
    state_->logOn.reset();
    state_->objConnection = std::move(job.connection);
    if (!state_->objConnection && !job.connectionError.empty())
        state_->objConnectionError = job.connectionError;
    const connection::LogonResult& logon = job.result;
    state_->connected = logon.connected;
    state_->logonError = logon.connected ? std::string() : logon.error;
    state_->tables = state_->objConnection ? state_->objConnection->tables() : std::vector<odbc::TableRef>{};
    state_->connectString = job.connectString;

    // The tree: every table of the list, ticked when the last definition names it.
    state_->strDefinitionText = lowerAscii(state_->strDefinitionText);
    model_.preview = FormModel::Preview{};  // the tree is new: nothing is selected
    const definition::ListedNames listed(state_->strDefinitionText);
    connection::fillTableTree(model_.PVTreeViewX1, job.sourceCaption, job.entries,
                              [&listed](std::string_view name) { return listed.isListed(name); });

    // Logged on whether or not the connection opened.
    model_.state = FormState::LoggedOn;
    if (logon.connected) {
        setStatus("");
    } else {
        // An empty tree with an empty status line would read as success.
        // The log, read later and away from the window, names the data source.
        WriteErrorLog("Log on to data source '" + job.sourceCaption + "' failed: " + state_->logonError);
        setStatus("Log on failed: " + state_->logonError);
    }
}

void FrmLink::btnLogOff_Click() {
    if (allows(Command::LogOff)) logOff();
}

void FrmLink::logOff() {
    // A connect still running aside is dropped when it returns.
    if (model_.state == FormState::LoggingOn) setStatus("");
    state_->logOn.reset();
    if (state_->objConnection) state_->objConnection->close();
    state_->objConnection.reset();
    state_->connected = false;
    state_->tables.clear();
    dropRead();
    model_.preview = FormModel::Preview{};
    model_.PVTreeViewX1.removeAll();
    model_.forgetOutputSet();
    enter(FormState::Idle);
}

namespace {
// The ticks as one value, to tell whether an action changed any.
std::vector<int> ticksOf(const connection::TableTree& tree) {
    std::vector<int> ticks;
    ticks.reserve(tree.size());
    tree.walk([&ticks](const connection::TableNode& node) { ticks.push_back(node.checkBoxState); });
    return ticks;
}
}  // namespace

void FrmLink::btnSelectAll_Click() {
    if (!allows(Command::SelectAll)) return;
    const std::vector<int> before = ticksOf(model_.PVTreeViewX1);
    // Tables a filter hides keep their ticks: a user ticks what is shown.
    const auto& shown = model_.tableShown;
    model_.PVTreeViewX1.walk([&shown](connection::TableNode& n) {
        if (n.checkBoxState == 0 && (!shown || shown(n))) n.checkBoxState = 1;
    });
    if (ticksOf(model_.PVTreeViewX1) != before) model_.modified = true;
    model_.notify();
}

void FrmLink::btnUnSelectAll_Click() {
    if (!allows(Command::UnSelectAll)) return;
    const std::vector<int> before = ticksOf(model_.PVTreeViewX1);
    const auto& shown = model_.tableShown;
    model_.PVTreeViewX1.walk([&shown](connection::TableNode& n) {
        if (n.checkBoxState == 1 && (!shown || shown(n))) n.checkBoxState = 0;
    });
    if (ticksOf(model_.PVTreeViewX1) != before) model_.modified = true;
    model_.notify();
}

void FrmLink::btnBrowse_Click() {
    if (!allows(Command::EditOutput)) return;
    Platform::FileDialog d;
    d.save = true;
    d.title = "Link Output File";
    d.filters = {{"Output Databases (*.mdb)", "*.mdb"}, {"All Files(*.*)", "*"}};
    d.initialDir = folderOf(model_.txtOutput());
    d.defaultSuffix = "mdb";
    // Link replaces the file anyway, and says so when it has.
    d.confirmOverwrite = false;
    const std::string chosen = platform_->askFile(d);
    if (chosen.empty()) return;
    model_.setTxtOutput(chosen);
    model_.modified = true;
    model_.notify();
}

bool FrmLink::mayDropChanges() {
    if (!model_.modified) return true;
    const std::string name = strDefinitionFile.empty() ? std::string("the link definition")
                                                        : strDefinitionFile;
    const bool canSave = model_.enabled(Control::mnuFileSave);
    switch (platform_->askUnsaved("Save the changes to " + name + "?", canSave)) {
        case Platform::UnsavedAnswer::Discard: return true;
        case Platform::UnsavedAnswer::Cancel: return false;
        case Platform::UnsavedAnswer::Save:
            if (!canSave) return false;
            mnuFileSave_Click();
            // A cancelled chooser or a failed write keeps the window open.
            return !model_.modified;
    }
    return false;
}

void FrmLink::mnuHelpAbout_Click() {
    showMessage(std::string("Brackenmoor Corporation, Orvanta Linker Utility") + kCrLf +
                    "Support: support@brackenmoor.example" + kCrLf + kCrLf + "Version " +
                    programVersion() + kCrLf + "Error log: " +
                    (strErrorLogFile.empty() ? std::string("not available") : strErrorLogFile),
                kAppTitle);
}

// ---- file commands -------------------------------------------------------

void FrmLink::mnuNew_Click() {
    if (!allows(Command::New) || !mayDropChanges()) return;
    // The logon, the tree and its ticks stay, and so does Link with them.
    strDefinitionFile.clear();
    model_.txtOVF.clear();
    model_.setTxtOutput(defaultOutputPath());
    model_.forgetOutputSet();
    model_.modified = false;
    model_.notify();
}

void FrmLink::mnuFileOpen_Click() {
    if (!allows(Command::Open) || !mayDropChanges()) return;
    const std::string chosen = platform_->askFile(definitionDialog(false));
    if (chosen.empty()) return;
    openChecked(chosen);
}

void FrmLink::openDefinition(const std::string& path) {
    if (!allows(Command::Open) || !mayDropChanges()) return;
    openChecked(path);
}

void FrmLink::openChecked(const std::string& chosen) {
    // A file that is no definition must not become the current one: its name
    // in the title over the previous definition's fields would be a lie, and
    // Save would write those fields into it.
    std::string problem;
    if (const std::optional<std::string> text = ReadDefinitionFile(chosen))
        problem = definitionTextProblem(definition::withCrLfLineEnds(*text));
    else
        problem = DefinitionReadProblem(chosen);
    if (!problem.empty()) {
        platform_->warningBox("Cannot open " + chosen + ": " + problem + "." + kCrLf +
                                  "The current definition stays open.",
                              kAppTitle);
        return;
    }
    strDefinitionFile = chosen;
    setStatus("Loading " + chosen + ", please wait...");
    platform_->processEvents();
    ovdload();
    model_.noteRecent(strDefinitionFile);
    model_.notify();
}

void FrmLink::mnuFileSaveAs_click() {
    if (!allows(Command::SaveAs)) return;
    const std::string chosen = platform_->askFile(definitionDialog(true));
    if (chosen.empty()) return;
    if (definitionReadOnly(chosen)) {
        platform_->warningBox(chosen + " is read-only: the definition was not saved. Choose another name.",
                              kAppTitle);
        return;
    }
    const std::string previous = strDefinitionFile;
    strDefinitionFile = chosen;
    // Only a definition that reached its new file makes that file the
    // current one; a failed save leaves the title and Save where they were.
    if (!ovdsave())
        strDefinitionFile = previous;
    else
        model_.noteRecent(strDefinitionFile);
    model_.txtOVF = strDefinitionFile;
    model_.notify();
}

void FrmLink::mnuFileSave_Click() {
    if (!allows(Command::Save)) return;
    if (!strDefinitionFile.empty() && definitionReadOnly(strDefinitionFile)) {
        // As an editor does: a read-only file is not replaced behind the
        // user's back, whatever rights would let the rename through.
        if (platform_->askYesNo(strDefinitionFile + " is read-only and was not saved." + kCrLf +
                                    "Save the definition under another name?",
                                kAppTitle))
            mnuFileSaveAs_click();
        else
            setStatus("Not saved: " + strDefinitionFile + " is read-only.");
        return;
    }
    if (!strDefinitionFile.empty()) {
        ovdsave();
        model_.notify();
        return;
    }
    mnuFileSaveAs_click();
}

// ---- definitions ---------------------------------------------------------

void FrmLink::ovdload() {
    if (!allows(Command::Open)) return;
    // The path is resolved once, to the file actually read: the window shows
    // it and Save writes it, never a sibling with a trailing blank.
    if (auto resolved = ResolveDefinitionPath(strDefinitionFile)) strDefinitionFile = *resolved;
    const std::optional<std::string> read = ReadDefinitionFile(strDefinitionFile);
    // Files edited on Linux end their lines with LF alone; they read alike.
    state_->strDefinitionText = definition::withCrLfLineEnds(read.value_or(std::string()));
    if (!read) {
        // The load changes nothing, but a plain empty window must not look
        // like the definition that was asked for.
        setStatus("Cannot read " + strDefinitionFile + ": " + DefinitionReadProblem(strDefinitionFile));
        return;
    }
    if (state_->strDefinitionText.empty()) return;
    model_.modified = false;

    const std::string& text = state_->strDefinitionText;
    if (auto v = definition::fnDefinitionValue(text, "dsn=")) model_.cmbODBC = *v;
    if (auto v = definition::fnDefinitionValue(text, "username=")) model_.txtUsername = *v;
    if (auto v = definition::fnDefinitionValue(text, "password="))
        model_.txtPassword = definition::fnDecodePassword(*v);
    if (auto v = definition::fnDefinitionValue(text, "output=")) model_.setTxtOutput(*v);
    if (blnLinkSwitch != kFalse && model_.txtPassword.empty()) {
        if (const char* v = std::getenv(kPasswordVariable)) model_.txtPassword = v;
    }
    model_.notify();

    if (!model_.cmbODBC.empty()) logOn();
    model_.txtOVF = strDefinitionFile;
    model_.notify();
}

bool FrmLink::ovdsave() {
    definition::LinkDefinition def;
    def.dsn = model_.cmbODBC;
    def.username = model_.txtUsername;
    def.password = model_.txtPassword;
    def.output = model_.txtOutput();

    // The header lines stand in the text even when there is no file to write.
    const std::string header = definition::fnComposeDefinition(def);
    const std::string endLine = std::string("end tables") + kCrLf;
    state_->strDefinitionText = header.substr(0, header.size() - endLine.size());
    const std::string path = strDefinitionFile;
    if (path.empty()) return false;
    // A line break in a value would save a definition that says something
    // else (another output path, another table): nothing is written.
    if (auto field = definition::fieldWithLineBreak(def)) {
        setStatus("Unable to save " + base::oneLine(path) + ": the " + *field +
                  " holds a line break (CR or LF)");
        return false;
    }

    // A table whose name holds a line break would be saved as two lines: it
    // is left out and named, the rest is saved.
    std::vector<std::string> leftOut;
    model_.PVTreeViewX1.walk([&def, &leftOut](const connection::TableNode& node) {
        if (node.checkBoxState != 1) return;
        if (definition::hasLineBreak(node.dataVariant)) {
            leftOut.push_back(base::oneLine(node.dataVariant));
        } else {
            def.tables.push_back(node.dataVariant);
        }
    });
    state_->strDefinitionText = definition::fnComposeDefinition(def);
    const std::string content = state_->strDefinitionText + kCrLf;

    // A save that did not reach the disk must not look like one that did;
    // one that fails leaves the file in place as it was.
    const std::string problem = definition::saveDefinitionFile(path, content);
    if (!problem.empty()) {
        setStatus("Unable to save " + path + ": " + problem);
        return false;
    }
    if (!leftOut.empty()) {
        std::string names;
        for (const auto& name : leftOut) names += (names.empty() ? "'" : ", '") + name + "'";
        setStatus("Saved without the table(s) whose name holds a line break: " + names);
    }
    model_.modified = false;
    return true;
}

}  // namespace ovd::app
