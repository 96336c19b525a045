// The limit on silence that ends a batch run whose source stopped answering.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/watchdog.hpp"

namespace ovd::app {
namespace {

using namespace std::chrono_literals;

// Counts expiries and lets the test wait for one, with a bound, instead of
// sleeping for a fixed time.
struct Expiries {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void note() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    // Waits until `count` reaches n or the bound passes; the count then.
    int waitFor(int n, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, bound, [&] { return count >= n; });
        return count;
    }
};

TEST(Watchdog, KicksKeepItQuietSilenceEndsItOnce) {
    Expiries expired;
    Watchdog dog(1s, [&] { expired.note(); });
    // Three limits' worth of work, told every 50 ms: no silence ever reaches
    // the limit, so a second of waiting with no expiry is what is expected.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(expired.waitFor(1, 50ms), 0);
        dog.kick();
    }
    // Silence: it ends the watch once.
    EXPECT_EQ(expired.waitFor(1, 30s), 1);
    EXPECT_EQ(expired.waitFor(2, 1500ms), 1);
}

TEST(Watchdog, ZeroWatchesNothingAndAnEarlyEndRunsNothing) {
    Expiries expired;
    {
        Watchdog off(0ms, [&] { expired.note(); });
        EXPECT_EQ(expired.waitFor(1, 200ms), 0);
    }
    // Ended before its limit: nothing runs.
    { Watchdog early(10s, [&] { expired.note(); }); }
    EXPECT_EQ(expired.count, 0);
}

}  // namespace
}  // namespace ovd::app
