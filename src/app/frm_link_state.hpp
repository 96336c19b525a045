// The form's private state, shared by the files that hold its handlers
// (frm_link.cpp, frm_link_run.cpp). Belongs to the form's thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "app/frm_link.hpp"
#include "connection/logon.hpp"
#include "link/link_run.hpp"

namespace ovd::app {

struct FrmLink::PreviewRequest {
    bool count = false;   // the row count rather than the preview
    size_t index = 0;     // the table's place in the tree and the connection's list
    unsigned generation = 0;
};

struct FrmLink::State {
    std::unique_ptr<connection::SourceConnection> objConnection;
    std::string objConnectionError;   // why the connection object could not be made
    std::string strDefinitionText;
    std::string strPrefix;
    std::string logonError;
    bool loggedOn = false;
    link::LinkRunResult lastRun;
    std::vector<std::string> lastRunTicked;  // the tables the last run was asked to link
    bool linking = false;             // a link run is going on
    bool endAfterRun = false;         // Cancel or Exit came while the run placed its output
    bool closeAfterRun = false;       // the window closes once the run has placed its output
    std::shared_ptr<RunJob> run;      // the run going on
    unsigned runGeneration = 0;       // a stopped run's late result is dropped
    bool logOnPending = false;        // a connect is running aside
    unsigned logOnGeneration = 0;     // a finished connect of an older one is dropped
    unsigned connectionEpoch = 0;     // bumps at Log Off: a read lent the old connection keeps it
    bool previewBusy = false;         // a preview or row count holds the connection
    unsigned previewGeneration = 0;   // bumps with each selection; older results are dropped
    std::shared_ptr<std::atomic<bool>> previewStop;     // the read going on stops early when set
    std::optional<PreviewRequest> previewNext;  // waits for the connection
    bool linkAfterPreview = false;    // Link was pressed while a preview held the connection
};

}  // namespace ovd::app
