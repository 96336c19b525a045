// What the window's thread and a link run's own thread share while the run
// goes on: the request to stop, the temporary file the run is building, and
// the one point after which the run can no longer be stopped (the new output
// is being put in place). All of it is safe to use from either thread.
//
// Stop does not wait for the run: a run inside a driver call to a server that
// stopped answering may not come back for a long time. Stop removes the
// temporary file at once (it holds the source's password) and the run, when
// it comes back, finds the stop and ends without touching the output.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace ovd::app {

class RunControl {
public:
    // Stops the run unless it is already putting its output in place.
    // True when stopped: the temporary file is gone and the output will not
    // be replaced. False: the run is finishing and replaces the output.
    bool stop();
    bool stopRequested() const { return stopped_.load(); }

    // The run's side: the temporary file's path ("" once placed or removed),
    // and the last moment to stop (false: stopped, do not place).
    void temporaryFile(const std::string& path);
    bool beginPlacing();

private:
    mutable std::mutex mutex_;
    std::atomic<bool> stopped_{false};
    bool placing_ = false;
    std::string temporary_;
};

}  // namespace ovd::app
