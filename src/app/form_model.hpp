// The main window as a headless model: every field, caption and enabled flag
// of the window, and the handlers that act on them. The Qt window is a view of
// this model; batch mode runs it with no display at all. The model and its
// listeners belong to one thread, the form's (see FrmLink).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form_state.hpp"
#include "connection/table_preview.hpp"
#include "connection/table_tree.hpp"

namespace ovd::app {

// What a window toolkit would do for the handlers. The Qt view implements it;
// batch mode uses a headless one that never waits for a user.
class Platform {
public:
    virtual ~Platform() = default;
    // Modal box with an OK button only.
    virtual void messageBox(const std::string& text, const std::string& title) = 0;
    // The same with a warning sign: a refusal the user must act on (a
    // read-only file, a file that is no definition).
    virtual void warningBox(const std::string& text, const std::string& title) { messageBox(text, title); }
    struct FileDialog {
        bool save = false;                 // save dialog (else open dialog)
        std::string title;
        std::vector<std::pair<std::string, std::string>> filters;  // caption, pattern
        std::string initialDir;
        std::string defaultSuffix;         // "ovd"
        bool confirmOverwrite = true;      // save dialog: ask before choosing an existing file
    };
    // Full path chosen, or "" when cancelled.
    virtual std::string askFile(const FileDialog& dialog) = 0;
    // Lets pending window events run once.
    virtual void processEvents() = 0;
    // Runs work away from the window's thread and then done on the window's
    // thread, so a slow step (a connect that waits for a server) never stops
    // the window from painting or taking input. work must touch only what it
    // was handed; done may touch the form. A platform without an event loop
    // runs both at once, in order, before it returns.
    virtual void runAside(std::function<void()> work, std::function<void()> done) {
        work();
        done();
    }
    // Runs f on the form's thread: at once when called there (a platform
    // without an event loop always is), else queued to it. For work running
    // aside that reports along the way (a link run's status and progress).
    virtual void post(std::function<void()> f) { f(); }
    // Opens a file with the desktop's program for it (the error log from the
    // run report); a platform with no desktop does nothing.
    virtual void openFile(const std::string& path) { (void)path; }
    // Unsaved changes are about to be dropped (New, Open, Cancel, Exit, the
    // close box).
    enum class UnsavedAnswer { Save, Discard, Cancel };
    // Asks the user; canSave false offers Discard and Cancel only. A platform
    // with no user answers Discard.
    virtual UnsavedAnswer askUnsaved(const std::string& text, bool canSave) {
        (void)text;
        (void)canSave;
        return UnsavedAnswer::Discard;
    }
    // A question with Yes and No; a platform with no user answers No.
    virtual bool askYesNo(const std::string& text, const std::string& title) {
        (void)text;
        (void)title;
        return false;
    }
    // Ends the process at once (no unload handling).
    [[noreturn]] virtual void endProcess(int status) = 0;
};

// Controls whose enabled flag the rules change.
enum class Control {
    btnLogOn, btnLogOff, btnExtract, btnSelectAll, btnUnSelectAll, btnCancel, btnStop,
    cmbODBC, txtUsername, txtPassword, txtOutput, txtPrefix, txtOVF,
    mnuNew, mnuFileOpen, mnuFileSave, mnuFileSaveAs, mnuFileExit, mnuHelpAbout,
    Count
};

// "Orvanta Linker": captions every message box that names no title of its own.
inline constexpr const char* kAppTitle = "Orvanta Linker";

// The output path at start and after New: the user's home folder + "/Link.mdb".
std::string defaultOutputPath();

class FormModel {
public:
    // The window as designed: default output path, enabled flags of a fresh window.
    FormModel();

    // Observers: the view repaints from the model when told.
    using Listener = std::function<void()>;
    void onChanged(Listener l) { listeners_.push_back(std::move(l)); }
    // Progress of a link run: done of total ticked tables (total 0 = not running).
    using ProgressListener = std::function<void(int done, int total)>;
    void onProgress(ProgressListener l) { progress_.push_back(std::move(l)); }

    // Field texts.
    std::string cmbODBC;                 // text of the data source box
    std::vector<std::string> cmbODBCList;  // its list, kept sorted
    std::string txtUsername;
    std::string txtPassword;
    std::string txtPrefix;               // at most 50 characters
    std::string txtOVF;
    std::string lblStatus;
    // Fields or ticks changed since the definition was last opened or saved.
    bool modified = false;
    const std::string& txtOutput() const { return txtOutput_; }
    // Typing the output path (or setting it from a definition or the
    // command line) offers Link even while logged off, as it always has;
    // Log Off and New take that back. Pressed logged off, Link refuses:
    // it never replaces an output with one that links nothing.
    void setTxtOutput(const std::string& text) {
        txtOutput_ = text;
        outputSetSinceLogOff_ = true;
    }
    void forgetOutputSet() { outputSetSinceLogOff_ = false; }
    bool linkOffered() const {
        return allows(Command::Link) || (state == FormState::Idle && outputSetSinceLogOff_);
    }

    // What the form is doing (FrmLink keeps it); the enabled flags follow
    // from it and from the fields (Log On needs a data source name, Link an
    // output path).
    FormState state = FormState::Idle;
    bool allows(Command command) const { return commandAllowed(state, command); }
    bool enabled(Control c) const;

    connection::TableTree PVTreeViewX1;
    // The tables the tree shows now (the view's filter); Select All and
    // Unselect All act on these alone. Unset: every table is shown.
    std::function<bool(const connection::TableNode&)> tableShown;

    // The table selected in the tree, as the preview shows it (FrmLink::selectTable).
    struct Preview {
        enum class Phase { None, Reading, Shown, Failed };
        Phase phase = Phase::None;
        // The table: its place in the tree (and in the connection's list),
        // -1 for none; the schema tells apart tables that share a name.
        int index = -1;
        std::string sourceName;            // with its schema, as the source lists it
        std::string table;                 // the heading: the name, with its schema when another table shares it
        connection::TablePreview content;  // when Shown
        std::string error;                 // the driver's message when Failed
        // The row count, read on request: going on, known, or why not.
        bool counting = false;
        std::optional<int64_t> rowCount;
        std::string countError;
    };
    Preview preview;

    // Definitions opened or saved lately, the latest first, at most
    // kRecentLimit; the view keeps them between runs.
    static constexpr size_t kRecentLimit = 8;
    std::vector<std::string> recentDefinitions;
    void noteRecent(const std::string& path);

    void notify();  // tells the listeners that the model changed
    void progress(int done, int total);  // tells the progress listeners

    std::vector<Listener> listeners_;
    std::vector<ProgressListener> progress_;
    std::string txtOutput_;
    bool outputSetSinceLogOff_ = false;
};

}  // namespace ovd::app
