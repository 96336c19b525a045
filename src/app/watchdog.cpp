/*
 * A watcher thread sleeps until the last kick plus the limit, and kick moves that deadline forward
 * under the mutex. With no kick in time, the callback runs once and the thread ends. The
 * destructor sets stopping_, wakes the thread and joins it.
 */
#include "app/watchdog.hpp"

namespace ovd::app {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::function<void()> onExpiry)
    : limit_(limit), onExpiry_(std::move(onExpiry)), last_(std::chrono::steady_clock::now()) {
    if (limit_.count() > 0 && onExpiry_) thread_ = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Watchdog::kick() {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = std::chrono::steady_clock::now();
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const auto deadline = last_ + limit_;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Unlocked so kick and the destructor do not block while the callback runs.
            lock.unlock();
            onExpiry_();
            return;
        }
        wake_.wait_until(lock, deadline);
    }
}

}  // namespace ovd::app
