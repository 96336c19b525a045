// Bounds on the error log: what one run may add, and the size at which the
// file is set aside so a new one starts. A definition of many megabytes, or
// a source that fails every table, cannot fill the disk through the log.
#pragma once

#include <cstdint>
#include <string>

namespace ovd::app {

// One run (one process) adds at most this many bytes to the log; the line
// that would pass the bound is replaced by one line saying so, and later
// lines of the run are left out (so the run adds at most the limit and that
// one line).
inline constexpr std::uint64_t kRunLogLimit = 4u << 20;
// A log of this size or more is renamed to "<log>.1" (replacing an older
// one) before the next line, which then starts a new file.
inline constexpr std::uint64_t kLogRotateSize = 16u << 20;

// The run's share of the log. take() gives the line to write for a line the
// run wants to add: the line itself, the one notice that the bound was
// reached, or "" once it was. Safe from any thread.
class RunLogBudget {
public:
    explicit RunLogBudget(std::uint64_t limit) : limit_(limit) {}
    std::string take(std::string line, const std::string& timeStamp);

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    bool full_ = false;
};

// The budget of this process.
RunLogBudget& processLogBudget();

// Renames the log at path to "<path>.1" when it holds kLogRotateSize bytes
// or more. Failures are left alone: the line is then appended as before.
void rotateLogIfLarge(const std::string& path, std::uint64_t rotateSize = kLogRotateSize);

}  // namespace ovd::app
