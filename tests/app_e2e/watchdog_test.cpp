// The limit on silence that ends a batch run whose source stopped answering.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/watchdog.hpp"

namespace ovd::app {
namespace {

using namespace std::chrono_literals;

TEST(Watchdog, KicksKeepItQuietSilenceEndsItOnceZeroWatchesNothing) {
    std::atomic<int> expired{0};
    {
        Watchdog dog(1s, [&] { ++expired; });
        for (int i = 0; i < 20; ++i) {  // two seconds of work, told every 100 ms
            std::this_thread::sleep_for(100ms);
            dog.kick();
        }
        EXPECT_EQ(expired, 0);
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(expired, 1);
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(expired, 1);
    }
    {
        Watchdog off(0ms, [&] { ++expired; });
        std::this_thread::sleep_for(200ms);
    }
    // Ended before its limit: nothing runs.
    { Watchdog early(10s, [&] { ++expired; }); }
    EXPECT_EQ(expired, 1);
}

}  // namespace
}  // namespace ovd::app
