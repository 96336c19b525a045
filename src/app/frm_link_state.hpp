// The form's private state, shared by the files that hold its handlers
// (frm_link.cpp, frm_link_run.cpp). Belongs to the form's thread.
#pragma once

#include <memory>
#include <string>

#include "app/frm_link.hpp"
#include "connection/logon.hpp"
#include "link/link_run.hpp"

namespace ovd::app {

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
};

}  // namespace ovd::app
