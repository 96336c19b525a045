// The form's private state, shared by the files that hold its handlers
// (frm_link.cpp, frm_link_run.cpp, frm_link_preview.cpp). Belongs to the
// form's thread. What the form is doing is model().state; the jobs below are
// the work that state stands for, and a late result of work the form has let
// go of (a stopped run, a dropped connect, a read of an older selection) is
// told apart by being no longer the form's own job.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frm_link.hpp"
#include "connection/logon.hpp"
#include "link/link_run.hpp"

namespace ovd::app {

struct FrmLink::PreviewRequest {
    bool count = false;   // the row count rather than the preview
    size_t index = 0;     // the table's place in the tree and the connection's list
};

struct FrmLink::State {
    std::unique_ptr<connection::SourceConnection> objConnection;  // null while lent to a job
    std::string objConnectionError;   // why the connection object could not be made
    std::vector<odbc::TableRef> tables;  // the list the last Log On read
    std::string connectString;        // of the last Log On
    std::string strDefinitionText;
    std::string strPrefix;
    std::string logonError;
    bool connected = false;           // the last Log On opened its connection
    link::LinkRunResult lastRun;
    std::vector<std::string> lastRunTicked;  // the tables the last run was asked to link
    std::shared_ptr<LogOnJob> logOn;  // the connect going on (LoggingOn)
    std::shared_ptr<RunJob> run;      // the run going on (Linking, Stopping)
    bool endWhenStopped = false;      // Cancel or Exit came while the run could not stop at once
    std::shared_ptr<PreviewJob> read; // the read holding the connection
    std::optional<PreviewRequest> previewNext;  // waits for the connection
};

}  // namespace ovd::app
