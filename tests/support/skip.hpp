// The two reasons a test may skip, each with its own macro; tests do not
// call GTEST_SKIP themselves (a check in tests/layers holds that).
//
//   OVD_REQUIRE(available, what)  something the test needs from the machine
//       (a test server, an ODBC driver, locale sources) is missing. Under CI
//       (the variable CI set and not empty) the test fails instead, so a CI
//       run cannot go green with part of the suite quietly skipped.
//   OVD_NOT_APPLICABLE(why)       the case means nothing here (SQLite has no
//       schemas); it skips everywhere.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace ovd::testsupport {

// CI runs every test: what a test needs must be there.
inline bool ciRequiresEverything() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

}  // namespace ovd::testsupport

#define OVD_REQUIRE(available, what)                                          \
    do {                                                                      \
        if (!(available)) {                                                   \
            if (::ovd::testsupport::ciRequiresEverything())                   \
                GTEST_FAIL() << "missing under CI, which requires it: " << what; \
            GTEST_SKIP() << "missing: " << what;                              \
        }                                                                     \
    } while (0)

#define OVD_NOT_APPLICABLE(why) GTEST_SKIP() << "does not apply: " << why
