// Saving a definition: the file in place is replaced whole or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "definition/definition_file.hpp"

namespace fs = std::filesystem;
using ovd::definition::saveDefinitionFile;

namespace {

// Each test gets a fresh folder from mkdtemp, removed in TearDown, and calls saveDefinitionFile,
// which returns an empty string on success and a reason otherwise. The tests check four outcomes:
// a new file gets mode 0600, an existing file keeps its mode, a symlink stays a link, a write
// forced to fail leaves the old bytes, and a folder or fifo is refused. Counting the folder's
// entries afterwards shows whether a temporary file was left behind.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Only the permission bits are kept, so 0640 compares equal whatever the file type bits are; a
// failed stat leaves the zeroed struct and gives 0.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class SaveDefinition : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ovd-save.XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in tmpl's own buffer, so dir gets the name it created.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Everything in the folder: a failed save leaves no temporary file.
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
    fs::path dir;
    const std::string text = "dsn=S\r\nusername=u\r\npassword=\r\noutput=o\r\nbegin tables\r\nend tables\r\n\r\n";
};

TEST_F(SaveDefinition, NewFileIsOwnerOnly) {
    const fs::path def = dir / "new.ovd";
    EXPECT_EQ(saveDefinitionFile(def, text), "");
    EXPECT_EQ(readFile(def), text);
    EXPECT_EQ(modeOf(def), 0600u);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SaveDefinition, ExistingFileKeepsItsModeAndALinkStaysALink) {
    const fs::path def = dir / "shared.ovd";
    writeFile(def, "old");
    ::chmod(def.c_str(), 0640);
    const fs::path link = dir / "link.ovd";
    fs::create_symlink(def, link);

    EXPECT_EQ(saveDefinitionFile(link, text), "");

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(def), text);
    EXPECT_EQ(modeOf(def), 0640u);
    // Two entries are the target and the link; a third would be a leftover temporary file.
    EXPECT_EQ(entries(), 2u);
}

TEST_F(SaveDefinition, FailedWriteKeepsTheOldFileByteForByte) {
    // A full disk, injected: the file size limit makes the write fail.
    const fs::path def = dir / "full.ovd";
    const std::string old = "dsn=Old\r\nusername=u\r\n";
    writeFile(def, old);
    const std::string big(64 * 1024, 'x');
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    // 4096 bytes is far below the 64 KiB payload, so the write fails partway through.
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const std::string why = saveDefinitionFile(def, text + big);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);

    EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
    EXPECT_EQ(readFile(def), old);
    EXPECT_EQ(entries(), 1u);
}

TEST_F(SaveDefinition, NonRegularTargetIsRefused) {
    const fs::path folder = dir / "folder.ovd";
    fs::create_directory(folder);
    const fs::path fifo = dir / "fifo.ovd";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(saveDefinitionFile(folder, text), "not a regular file");
    EXPECT_EQ(saveDefinitionFile(fifo, text), "not a regular file");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_fifo(fifo));
    // A missing parent folder gives some non-empty reason and creates nothing, so the count stays
    // at two.
    EXPECT_NE(saveDefinitionFile(dir / "no such folder" / "x.ovd", text), "");
    EXPECT_EQ(entries(), 2u);
}

}  // namespace
