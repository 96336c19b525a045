// A limit on silence: a job that is told of progress (kick) at least once per
// `limit` runs undisturbed; after `limit` without a kick, onExpiry runs once
// on the watchdog's own thread. Batch mode uses it to end a run whose source
// stopped answering: a server process that is frozen keeps its connections
// open, and some drivers bound their statements only on the server's side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ovd::app {

class Watchdog {
public:
    // A zero limit watches nothing.
    Watchdog(std::chrono::milliseconds limit, std::function<void()> onExpiry);
    ~Watchdog();  // stops watching; waits for an onExpiry that already began
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void kick();

private:
    void watch();

    const std::chrono::milliseconds limit_;
    std::function<void()> onExpiry_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point last_;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the members above exist
};

}  // namespace ovd::app
