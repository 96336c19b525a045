// Starting the window where no window can open: a display that is named but
// cannot be reached gives one line and status 2, never Qt's abort.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_test_support.hpp"

namespace ovd::apptest {
namespace {

TEST(WindowStart, UnreachableDisplayGivesOneLineAndStatusTwo) {
    TempDir home;
    const ProgramResult r = runProgram(binaryDir() + "/ovdlink", {},
                                       {"DISPLAY=:8731", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XAUTHORITY",
                                        "HOME=" + home.path()},
                                       home.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("ovdlink: cannot open the window on display \":8731\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ovd::apptest
