#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/skip.hpp"
#include "app/error_log.hpp"
#include "app/log_bounds.hpp"
#include "app/globals.hpp"

using namespace ovd::app;
namespace fs = std::filesystem;

namespace {

std::tm at(int hour, int min, int sec) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the test in UTC and the C locale, so local times and their text are known.
class ErrorLog : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovd-errlog.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/OVD_Error.txt";
        saveEnv("TZ");
        saveEnv("LC_ALL");
        saveEnv("LC_TIME");
        saveEnv("LANG");
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        ::setenv("LC_ALL", "C", 1);
        savedLogFile_ = strErrorLogFile;
    }
    void TearDown() override {
        strErrorLogFile = savedLogFile_;
        for (const auto& [name, value] : savedEnv_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        ::tzset();
        fs::remove_all(dir_);
    }
    void saveEnv(const char* name) {
        const char* v = std::getenv(name);
        savedEnv_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // 2026-12-13 in UTC at the given time.
    static std::time_t utc(int hour, int min, int sec) {
        std::tm t = at(hour, min, sec);
        return ::timegm(&t);
    }

    std::string dir_, path_, savedLogFile_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace

TEST_F(ErrorLog, TimeText) {
    locale_t c = ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    ASSERT_NE(c, static_cast<locale_t>(0));
    struct Case { std::tm t; const char* text; };
    for (const Case& k : std::vector<Case>{{at(7, 5, 9), "12/13/26 07:05:09"},
                                           {at(0, 0, 0), "12/13/26"},  // midnight: the date alone
                                           {at(0, 0, 1), "12/13/26 00:00:01"},
                                           {at(12, 0, 0), "12/13/26 12:00:00"},
                                           {at(23, 59, 59), "12/13/26 23:59:59"}}) {
        EXPECT_EQ(FormatLogTime(k.t, c), k.text);
        EXPECT_EQ(FormatLogTime(k.t), k.text);  // the environment's locale (LC_ALL=C here)
    }
    ::freelocale(c);
}

// The environment's LC_TIME decides the date and time forms. A German locale
// is compiled into the test's own folder (LOCPATH), so no system locale is
// needed, only the locale sources.
TEST_F(ErrorLog, TimeTextFollowsTheEnvironmentLocale) {
    OVD_REQUIRE(fs::exists("/usr/share/i18n/locales/de_DE"), "locale sources (package locales)");
    const std::string locpath = dir_ + "/locales";
    fs::create_directory(locpath);
    const std::string cmd = "localedef -i de_DE -f ISO-8859-1 '" + locpath + "/de_DE.ISO-8859-1' >/dev/null 2>&1";
    OVD_REQUIRE(std::system(cmd.c_str()) == 0 && fs::exists(locpath + "/de_DE.ISO-8859-1"),
                "a de_DE locale built by localedef");
    saveEnv("LOCPATH");
    ::setenv("LOCPATH", locpath.c_str(), 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
    ::setenv("LC_TIME", "de_DE.ISO-8859-1", 1);
    EXPECT_EQ(FormatLogTime(at(7, 5, 9)), "13.12.2026 07:05:09");
    EXPECT_EQ(FormatLogTime(at(0, 0, 0)), "13.12.2026");
    AppendErrorLogLine(path_, "x", utc(7, 5, 9));
    EXPECT_EQ(slurp(path_), "13.12.2026 07:05:09 x\r\n");
}

TEST_F(ErrorLog, AppendsOneLinePerCall) {
    AppendErrorLogLine(path_, "first", utc(7, 5, 9));
    EXPECT_EQ(slurp(path_), "12/13/26 07:05:09 first\r\n");  // the first call creates the file
    AppendErrorLogLine(path_, "", utc(0, 0, 0));
    AppendErrorLogLine(path_, "a\r\nb \"q\" \xE9", utc(9, 0, 0));
    EXPECT_EQ(slurp(path_),
              "12/13/26 07:05:09 first\r\n"
              "12/13/26 \r\n"                         // empty message at midnight
              "12/13/26 09:00:00 a\r\nb \"q\" \xE9\r\n");  // nothing escaped
}

// A Log On connects on a thread of its own and may log while the window's
// thread does: the shared time locale and the one-write lines hold up.
TEST_F(ErrorLog, ThreadsLoggingAtOnceWriteWholeLines) {
    constexpr int kThreads = 4, kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i)
                AppendErrorLogLine(path_, "t" + std::to_string(t) + "-" + std::to_string(i), utc(7, 5, 9));
        });
    for (auto& th : threads) th.join();
    std::istringstream lines(slurp(path_));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.rfind("12/13/26 07:05:09 t", 0), 0u) << line;
        EXPECT_EQ(line.back(), '\r') << line;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(ErrorLog, KeepsWhatTheFileHeld) {
    std::ofstream(path_, std::ios::binary) << "earlier run\r\n";
    AppendErrorLogLine(path_, "next", utc(10, 11, 12));
    EXPECT_EQ(slurp(path_), "earlier run\r\n12/13/26 10:11:12 next\r\n");
}

TEST_F(ErrorLog, LosesLinesSilentlyWhenTheFileCannotBeWritten) {
    const std::string missingFolder = dir_ + "/no/such/folder/OVD_Error.txt";
    AppendErrorLogLine(missingFolder, "lost", utc(1, 2, 3));
    EXPECT_FALSE(fs::exists(missingFolder));
    AppendErrorLogLine("", "lost", utc(1, 2, 3));
    fs::create_directory(dir_ + "/adir");
    AppendErrorLogLine(dir_ + "/adir", "lost", utc(1, 2, 3));
    EXPECT_TRUE(fs::is_directory(dir_ + "/adir"));
}

TEST_F(ErrorLog, WriteErrorLogUsesTheLogPath) {
    strErrorLogFile = path_;
    WriteErrorLog("1 Unable to Link table: x");
    const std::string text = slurp(path_);
    ASSERT_GE(text.size(), 2u);
    const std::string tail = " 1 Unable to Link table: x\r\n";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find('\r'), text.size() - 2);  // one line
}

// A link run keeps the log open: its lines land after what others appended
// meanwhile, and a log removed during the run is made again for the next line.
TEST_F(ErrorLog, WriterAppendsAfterOtherWritersAndSurvivesRemoval) {
    ErrorLogWriter writer(path_);
    writer.write("one");
    AppendErrorLogLine(path_, "other", utc(1, 2, 3));
    writer.write("two");
    std::string text = slurp(path_);
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_LT(text.find(" one\r\n"), text.find(" other\r\n"));
    EXPECT_LT(text.find(" other\r\n"), text.find(" two\r\n"));
    fs::remove(path_);
    writer.write("three");
    text = slurp(path_);
    EXPECT_NE(text.find(" three\r\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

    ErrorLogWriter unwritable(dir_ + "/no/such/folder/OVD_Error.txt");
    unwritable.write("lost");  // swallowed
    EXPECT_FALSE(fs::exists(dir_ + "/no/such/folder/OVD_Error.txt"));
}

// A run's share of the log: lines pass until the next would exceed it, that
// one becomes a single notice, and nothing follows.
TEST(RunLogBudget, PassesLinesUpToTheLimitThenOneNotice) {
    RunLogBudget budget(10);
    EXPECT_EQ(budget.take("12345", "T"), "12345");
    EXPECT_EQ(budget.take("12345", "T"), "12345");  // exactly at the limit
    EXPECT_EQ(budget.take("x", "T"), "T This run reached its error log limit of 10 bytes; its further lines are left out.\r\n");
    EXPECT_EQ(budget.take("y", "T"), "");
}

// A log at the rotation size is set aside as "<log>.1" (replacing the one
// before) and the next line starts a new file; a writer that keeps the log
// open follows the move.
TEST_F(ErrorLog, ALargeLogIsSetAsideAndANewOneStarted) {
    std::ofstream(path_ + ".1", std::ios::binary) << "oldest\r\n";
    std::ofstream(path_, std::ios::binary) << std::string(100, 'a');
    rotateLogIfLarge(path_, 101);
    EXPECT_EQ(slurp(path_), std::string(100, 'a'));  // below the size: kept
    rotateLogIfLarge(path_, 100);
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(slurp(path_ + ".1"), std::string(100, 'a'));

    ErrorLogWriter writer(path_);
    writer.write("one");
    fs::rename(path_, path_ + ".1");  // another process set it aside
    writer.write("two");
    const std::string aside = slurp(path_ + ".1");
    EXPECT_EQ(std::count(aside.begin(), aside.end(), '\n'), 1) << aside;
    const std::string text = slurp(path_);
    EXPECT_NE(text.find(" two\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(" one"), std::string::npos) << text;
}

TEST_F(ErrorLog, PathIsBesideTheProgram) {
    const std::string path = ErrorLogPath();
    const std::string name = "/OVD_Error.txt";
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    const fs::path folder = fs::path(path).parent_path();
    EXPECT_EQ(folder, fs::canonical("/proc/self/exe").parent_path());
    EXPECT_TRUE(fs::exists(folder / "app_unit_tests"));
}

namespace {

// The place rule on inputs the end-to-end cases cannot set up: a missing or
// odd home, a program in "/", folders written with trailing slashes.
struct PlaceCase {
    const char* name;
    ErrorLogInputs in;
    std::string expected;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class ErrorLogPlaceRule : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ErrorLogPlaceRule, ChoosesThePath) { EXPECT_EQ(ChooseErrorLogPath(GetParam().in), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLogPlaceRule,
    ::testing::Values(
        PlaceCase{"program in the root folder", {"", std::string(), true, "", "/home/a"}, "/OVD_Error.txt"},
        PlaceCase{"program folder unknown", {"", std::nullopt, false, "", "/home/a"},
                  "/home/a/.local/state/ovdlink/OVD_Error.txt"},
        PlaceCase{"home with a trailing slash", {"", "/usr/bin", false, "", "/home/a/"},
                  "/home/a/.local/state/ovdlink/OVD_Error.txt"},
        PlaceCase{"home is the root folder", {"", "/usr/bin", false, "", "/"}, "/.local/state/ovdlink/OVD_Error.txt"},
        PlaceCase{"state folder with trailing slashes", {"", "/usr/bin", false, "/var/state//", "/home/a"},
                  "/var/state/ovdlink/OVD_Error.txt"},
        PlaceCase{"no home and no state folder: no log", {"", "/usr/bin", false, "", ""}, ""},
        PlaceCase{"relative home: no log", {"", "/usr/bin", false, "", "home/a"}, ""}));

}  // namespace
