/*
 * Gives the window's controls their keyboard letters, accessible names and tooltips from one fixed
 * table keyed by object name. describeControls walks the table once, finds each control among the
 * window's children, and skips any row with no matching control. MainWindow calls it after every
 * control is built and named and before refresh, so later code can still override what it sets.
 */
#include "gui/control_descriptions.hpp"

#include <QAbstractButton>
#include <QWidget>

namespace ovd::gui {

namespace {

struct Description {
    const char* name;     // object name
    const char* caption;  // button caption with its keyboard letter ("" = keep)
    // Always applied, to buttons and other controls alike.
    const char* accessible;
    // A default only: it is skipped when the control already has a tooltip. Later code can still
    // replace it; for example, MainWindow::refresh resets txtOVF's tooltip to the file path or a
    // placeholder.
    const char* tip;
};

// The letters are unique across the window: the labels take O, D, U, P and
// V, the menu bar F, W and H.
const Description kDescriptions[] = {
    {"txtOVF", "", "Link definition file", "The definition file open now (File > Open, File > Save As)"},
    {"txtOutput", "", "Link output file", "The database file that Link creates or replaces"},
    {"btnBrowse", "&Browse...", "Browse for the output file", "Choose the output file in a file chooser"},
    {"cmbODBC", "", "ODBC data source name", "The data source to read the tables from"},
    {"txtUsername", "", "Username", "User name for the data source (may be empty)"},
    {"txtPassword", "", "Password", "Password for the data source (may be empty)"},
    {"btnLogOn", "&Log On", "Log on", "Connect to the data source and list its tables"},
    {"btnLogOff", "Lo&g Off", "Log off", "Close the connection and clear the table list"},
    {"lblFilter", "", "Filter caption", "Alt+I or Ctrl+F goes to the table filter"},
    {"txtFilter", "", "Filter tables", "Show only the tables whose name holds this text (Ctrl+F; Esc clears it)"},
    {"lblTicked", "", "Tables ticked", "How many tables Link will link"},
    {"PVTreeViewX1", "", "Tables of the data source",
     "Tick the tables to link; Space ticks every selected table"},
    {"txtPrefix", "", "Change tracking value",
     "Optional value for a change tracking column (multi-company support)"},
    {"lblStatus", "", "Status", "What the window did last"},
    {"progressLink", "", "Link progress", "Tables linked so far of the tables ticked"},
    {"btnStop", "S&top", "Stop", "Stop the Log On or the link run; the old output stays as it was"},
    {"btnCancel", "&Cancel", "Cancel", "Quit the program (Esc)"},
    {"btnSelectAll", "Select &All", "Select all", "Tick every table shown"},
    {"btnUnSelectAll", "U&nselect All", "Unselect all", "Untick every table shown"},
    {"btnExtract", "Lin&k", "Link", "Link the ticked tables into the output file"},
    {"lblPreview", "", "Previewed table", "The table selected in the tree and what the preview shows of it"},
    {"tblPreviewColumns", "", "Columns of the previewed table",
     "Name and type of each column; Key gives the column's place in the table's key"},
    {"tblPreviewRows", "", "First rows of the previewed table", "The table's first rows as the data source holds them"},
    {"btnRowCount", "Count &Rows", "Count rows", "Count the rows of the previewed table (may take a while on a large one)"},
    {"lblRowCount", "", "Row count", "How many rows the previewed table holds"},
};

}  // namespace

void describeControls(QWidget* window) {
    for (const Description& d : kDescriptions) {
        // findChild searches recursively by default, so it also finds controls placed inside the
        // scroll area's client widget.
        auto* w = window->findChild<QWidget*>(d.name);
        if (!w) continue;
        // Only a button with a non-empty caption is relabelled. For example, btnBrowse goes from
        // "Browse..." to "&Browse...", which underlines B and makes Alt+B press it. cmbODBC is no
        // button, so its empty caption is never used.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && *d.caption) b->setText(d.caption);
        w->setAccessibleName(d.accessible);
        // The status line keeps its whole text as its tooltip.
        if (w->toolTip().isEmpty()) w->setToolTip(d.tip);
    }
}

}  // namespace ovd::gui
