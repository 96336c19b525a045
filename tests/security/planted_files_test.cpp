// Files someone else put where a run writes, in a folder both may write (not
// sticky): the output and the error log are never written through them, and
// what the run makes is its user's alone. Run as an ordinary user, since root
// may read and write anything whatever a file's mode says.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/error_log.hpp"
#include "app/run_messages.hpp"
#include "connection/table_tree.hpp"
#include "engine/database.hpp"
#include "link/link_run.hpp"
#include "support/skip.hpp"

namespace {

using namespace ovd;

constexpr uid_t kRunner = 65534;  // nobody: the user whose run it is
constexpr uid_t kPlanter = 4242;  // anyone else on the machine

// A folder every user may write into, without the sticky bit: anyone may
// put, rename or remove a file in it.
class SharedFolder {
public:
    SharedFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ovd-shared.XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
        if (!path_.empty()) ::chmod(path_.c_str(), 0777);
    }
    ~SharedFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plants a file as another user would have left it.
void plantAs(uid_t owner, const std::string& path, mode_t mode) {
    ::chown(path.c_str(), owner, owner);
    ::chmod(path.c_str(), mode);
}

// Runs body as the runner, with a umask that takes nothing away, and hands
// back what it returned.
std::string asRunner(const std::function<std::string()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string result = "could not become an ordinary user";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kRunner, kRunner, kRunner) == 0 &&
            ::setresuid(kRunner, kRunner, kRunner) == 0) {
            ::umask(0);
            result = body();
        }
        (void)!::write(pipe[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) result.append(buffer, size_t(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// "<owner> <mode>" of what stands at path ("none" when nothing does).
std::string ownerAndMode(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "none";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    return std::to_string(st.st_uid) + " " + mode;
}

struct OutputCase {
    const char* name;
    std::function<void(const std::string& output, const SharedFolder& dir)> plant;
    const char* refusal;  // "" when the run replaces the output
    std::string after;    // ownerAndMode of the output afterwards
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

void oldOutput(const std::string& path) { engine::Database::create(path, ";LANGID=0x0409", 32); }

class PlantedOutput : public ::testing::TestWithParam<OutputCase> {};

// The run links nothing (no source needed) and so replaces the output with
// an empty one, the same way as any other run.
TEST_P(PlantedOutput, IsNeverWrittenThroughAndTheNewOneIsOwnerOnly) {
    OVD_REQUIRE(::geteuid() == 0, "root, to plant files of another user and run as an ordinary one");
    const OutputCase& c = GetParam();
    SharedFolder dir;
    const std::string output = dir / "out.mdb";
    c.plant(output, dir);
    const std::string result = asRunner([&] {
        connection::TableTree tree;
        link::LinkRunInput input;
        input.outputPath = output;
        input.tree = &tree;
        const link::LinkRunResult run = link::runLink(input, {});
        return run.outputReplaced ? std::string("replaced") : run.replaceError;
    });
    EXPECT_EQ(result, *c.refusal ? "Output path refused: " + output + " (" + c.refusal + ")" : "replaced");
    EXPECT_EQ(ownerAndMode(output), c.after);
}

const std::string kRunnerId = std::to_string(kRunner), kPlanterId = std::to_string(kPlanter);

INSTANTIATE_TEST_SUITE_P(
    SharedFolder, PlantedOutput,
    ::testing::Values(
        OutputCase{"NothingThere", [](const std::string&, const SharedFolder&) {}, "", kRunnerId + " 0600"},
        OutputCase{"OwnOutputOpenToAll",
                   [](const std::string& p, const SharedFolder&) { oldOutput(p), plantAs(kRunner, p, 0666); }, "",
                   kRunnerId + " 0600"},
        OutputCase{"OwnOutputSharedWithAGroup",
                   [](const std::string& p, const SharedFolder&) { oldOutput(p), plantAs(kRunner, p, 0640); }, "",
                   kRunnerId + " 0600"},
        OutputCase{"AnotherUsersOutputOpenToAll",
                   [](const std::string& p, const SharedFolder&) { oldOutput(p), plantAs(kPlanter, p, 0666); },
                   "owned by another user", kPlanterId + " 0666"},
        OutputCase{"ALinkToTheUsersFile",
                   [](const std::string& p, const SharedFolder& d) {
                       oldOutput(d / "mine.mdb");
                       plantAs(kRunner, d / "mine.mdb", 0600);
                       ::symlink((d / "mine.mdb").c_str(), p.c_str());
                   },
                   "a symbolic link", "0 0777"},
        OutputCase{"AFifo",
                   [](const std::string& p, const SharedFolder&) { ::mkfifo(p.c_str(), 0), plantAs(0, p, 0666); },
                   "not a regular file", "0 0666"}),
    [](const auto& c) { return std::string(c.param.name); });

// A killed run's temporary file holds the password; the next run removes its
// user's own, never another user's (which may be a run still going).
TEST(PlantedTemporaryFile, OnlyTheUsersOwnStaleFileIsRemoved) {
    OVD_REQUIRE(::geteuid() == 0, "root, to plant files of another user and run as an ordinary one");
    SharedFolder dir;
    const std::string own = dir / "OVD_TMP20261213101112_OwnStaleRun1.mdb";
    const std::string other = dir / "OVD_TMP20261213101112_OtherUsers01.mdb";
    writeFile(own, "left by a killed run");
    plantAs(kRunner, own, 0600);
    writeFile(other, "another user's");
    plantAs(kPlanter, other, 0666);
    const std::string result = asRunner([&] {
        connection::TableTree tree;
        link::LinkRunInput input;
        input.outputPath = dir / "out.mdb";
        input.tree = &tree;
        return link::runLink(input, {}).outputReplaced ? std::string("replaced") : std::string("not replaced");
    });
    EXPECT_EQ(result, "replaced");
    EXPECT_EQ(ownerAndMode(own), "none");
    EXPECT_EQ(readFile(other), "another user's");
}

struct LogCase {
    const char* name;
    std::function<void(const std::string& log, const SharedFolder& dir)> plant;
    const char* problem;  // ErrorLogProblem afterwards ("" when the line was written)
    std::string after;    // ownerAndMode of the log afterwards
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class PlantedLog : public ::testing::TestWithParam<LogCase> {};

// Both ways a line reaches the log: one open per line, and a run's writer.
TEST_P(PlantedLog, IsNotWrittenThroughAndStandardErrorSaysWhy) {
    OVD_REQUIRE(::geteuid() == 0, "root, to plant files of another user and run as an ordinary one");
    const LogCase& c = GetParam();
    SharedFolder dir;
    const std::string log = dir / "OVD_Error.txt";
    writeFile(dir / "mine.txt", "the user's own file\n");
    plantAs(kRunner, dir / "mine.txt", 0600);
    c.plant(log, dir);
    const std::string result = asRunner([&] {
        app::AppendErrorLogLine(log, "first line", std::time(nullptr));
        std::string problems = app::ErrorLogProblem();
        app::ErrorLogWriter(log).write("second line");
        problems += "|" + app::ErrorLogProblem();
        return problems + "|" + app::messages::stderrLine("the run failed", log, app::ErrorLogProblem());
    });
    const std::string problem = c.problem;
    const std::string line = problem.empty()
                                 ? "ovdlink: the run failed (error log: " + log + ")\n"
                                 : "ovdlink: the run failed (error log not written: " + log + ": " + problem + ")\n";
    EXPECT_EQ(result, problem + "|" + problem + "|" + line);
    EXPECT_EQ(readFile(dir / "mine.txt"), "the user's own file\n");
    EXPECT_EQ(ownerAndMode(log), c.after);
    if (problem.empty()) {
        EXPECT_NE(readFile(log).find("second line"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SharedFolder, PlantedLog,
    ::testing::Values(
        LogCase{"NothingThere", [](const std::string&, const SharedFolder&) {}, "", kRunnerId + " 0600"},
        LogCase{"ALinkToTheUsersFile",
                [](const std::string& p, const SharedFolder& d) { ::symlink((d / "mine.txt").c_str(), p.c_str()); },
                "it is a symbolic link, which the log does not follow", "0 0777"},
        LogCase{"AnotherUsersFileOpenToAll",
                [](const std::string& p, const SharedFolder&) { writeFile(p, ""), plantAs(kPlanter, p, 0666); },
                "it is owned by another user", kPlanterId + " 0666"},
        LogCase{"AHardLinkToTheUsersFile",
                [](const std::string& p, const SharedFolder& d) { ::link((d / "mine.txt").c_str(), p.c_str()); },
                "it has other names (hard links)", kRunnerId + " 0600"},
        LogCase{"AFifo", [](const std::string& p, const SharedFolder&) { ::mkfifo(p.c_str(), 0), plantAs(0, p, 0666); },
                "it is not a regular file", "0 0666"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
