#include "app/run_control.hpp"

#include <unistd.h>

namespace ovd::app {

bool RunControl::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (placing_) return false;
    stopped_ = true;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    return true;
}

void RunControl::temporaryFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A file made after the stop goes at once; the run's own clean-up later
    // finds nothing to remove.
    if (stopped_ && !path.empty()) {
        ::unlink(path.c_str());
        return;
    }
    temporary_ = path;
}

bool RunControl::beginPlacing() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    placing_ = true;
    return true;
}

}  // namespace ovd::app
