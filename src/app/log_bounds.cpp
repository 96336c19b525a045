#include "app/log_bounds.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace ovd::app {

namespace {
std::mutex& budgetLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

std::string RunLogBudget::take(std::string line, const std::string& timeStamp) {
    const std::lock_guard<std::mutex> hold(budgetLock());
    if (full_) return {};
    if (used_ + line.size() <= limit_) {
        used_ += line.size();
        return line;
    }
    full_ = true;
    return timeStamp + " This run reached its error log limit of " + std::to_string(limit_) +
           " bytes; its further lines are left out.\r\n";
}

RunLogBudget& processLogBudget() {
    static RunLogBudget budget(kRunLogLimit);
    return budget;
}

void rotateLogIfLarge(const std::string& path, std::uint64_t rotateSize) {
    struct stat st {};
    // Only the user's own log is set aside: a large file someone else put
    // at its name is theirs, and the next line refuses it.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (static_cast<std::uint64_t>(st.st_size) < rotateSize) return;
    // Another writer may have set it aside a moment ago: only a file that is
    // still the large one is renamed.
    struct stat again {};
    if (::lstat(path.c_str(), &again) != 0 || again.st_ino != st.st_ino) return;
    std::rename(path.c_str(), (path + ".1").c_str());
}

}  // namespace ovd::app
