// Saving a definition over a read-only file: refused as an editor refuses it,
// with Save As offered, also for an ordinary user whose rights on the folder
// would let a rename replace the file. The cases run as an ordinary user.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "app/frm_link.hpp"
#include "app/globals.hpp"
#include "app_test_support.hpp"
#include "definition/scramble.hpp"

namespace ovd::apptest {
namespace {

constexpr uid_t kNobody = 65534;

// Runs body as an ordinary user and hands back what it returned: in a child
// that drops root's rights first when the tests run as root, else directly.
std::string asOrdinaryUser(const std::string& folder, const std::function<std::string()>& body) {
    if (::geteuid() != 0) return body();
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) return "chown failed";
    int pipe[2];
    if (::pipe(pipe) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        std::string result = "could not drop root's rights";
        if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) result = body();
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

struct ReadOnlyCase {
    const char* name;
    bool viaSaveAs;        // the read-only file is chosen in Save As (else it is the current file)
    bool answerYes;        // to "Save the definition under another name?"
    const char* expected;  // asked / messages / read-only file / other file / current file
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlySave : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlySave, IsRefusedAndSaveAsOffered) {
    const ReadOnlyCase& c = GetParam();
    TempDir dir;
    const std::string locked = dir / "locked.ovd";
    const std::string other = dir / "other.ovd";
    const std::string result = asOrdinaryUser(dir.path(), [&] {
        writeFile(locked, "old text");
        ::chmod(locked.c_str(), 0444);
        app::strErrorLogFile = dir / "OVD_Error.txt";
        app::strDefinitionFile = c.viaSaveAs ? std::string() : locked;
        if (definition::strScrambleKey.empty()) definition::BuildScrambleKey();
        FakePlatform platform;
        platform.yesNoAnswer = c.answerYes;
        platform.answers = {c.viaSaveAs ? locked : other};
        app::FrmLink form(platform);
        form.model().cmbODBC = "Anything";
        form.btnLogOn_Click();  // Save waits for a logon; a failed one will do
        form.model().modified = true;
        if (c.viaSaveAs)
            form.mnuFileSaveAs_click();
        else
            form.mnuFileSave_Click();
        auto has = [](const std::string& path) { return readFile(path).find("dsn=Anything") != std::string::npos; };
        return "asked=" + std::to_string(platform.yesNoAsked.size()) +
               " messages=" + std::to_string(platform.messages.size()) +
               " warnings=" + std::to_string(platform.warnings) +
               " locked=" + (readFile(locked) == "old text" ? "kept" : "replaced") +
               " other=" + (has(other) ? "saved" : "none") +
               " current=" + (app::strDefinitionFile == other    ? "other"
                              : app::strDefinitionFile == locked ? "locked"
                                                                 : "none") +
               " modified=" + std::to_string(form.model().modified);
    });
    EXPECT_EQ(result, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlySave,
    ::testing::Values(
        ReadOnlyCase{"SaveDeclined", false, false,
                     "asked=1 messages=0 warnings=0 locked=kept other=none current=locked modified=1"},
        ReadOnlyCase{"SaveAsAccepted", false, true,
                     "asked=1 messages=0 warnings=0 locked=kept other=saved current=other modified=0"},
        ReadOnlyCase{"SaveAsOntoTheReadOnlyFile", true, false,
                     "asked=0 messages=1 warnings=1 locked=kept other=none current=none modified=1"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ovd::apptest
