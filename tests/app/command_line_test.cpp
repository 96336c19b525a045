#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.hpp"

using namespace ovd::app;
namespace fs = std::filesystem;

// Start-up's reading of the argument text: the definition path handed on
// (empty: no file is loaded), the /output= value, and the /link flag.
TEST(CommandLine, ArgumentTextTable) {
    struct Case {
        const char* text;
        const char* definition;
        const char* output;
        std::int16_t link;
        const char* rest = nullptr;  // checked when given
    };
    const std::vector<Case> cases = {
        // The usual forms.
        {"/home/u/defs/sales.ovd", "/home/u/defs/sales.ovd", "", 0},
        {"/home/u/defs/sales.ovd /link", "/home/u/defs/sales.ovd ", "", -1},
        {"/home/u/defs/sales.ovd /link /output=/srv/out/sales.mdb", "/home/u/defs/sales.ovd ", "/srv/out/sales.mdb", -1},
        // /link after /output= goes with the text after the value: window shown.
        {"/home/u/defs/sales.ovd /output=/srv/out/sales.mdb /link", "/home/u/defs/sales.ovd ", "/srv/out/sales.mdb", 0},
        {"/link", "", "", -1, ""},
        {"/home/u/defs/SALES.OVD /link", "", "", -1, "/home/u/defs/SALES.OVD "},
        {"", "", "", 0, ""},
        {"/home/u/defs/sales.ovd /output=/srv/out/sales.mdb", "/home/u/defs/sales.ovd ", "/srv/out/sales.mdb", 0},

        // /output= before the definition path takes the path into its value.
        {"/output=/srv/out/x.mdb /home/u/x.ovd /link", "", "/srv/out/x.mdb /home/u/x.ovd", 0, ""},
        // An empty value leaves the definition's output path in place.
        {"/home/u/x.ovd /link /output=", "/home/u/x.ovd ", "", -1},
        {"/output= /link", "", "", 0, ""},
        // Nothing is trimmed: blanks and quotes stay part of the paths.
        {"/home/u/My Defs/a b.ovd /link /output=/srv/My Out/a b.mdb", "/home/u/My Defs/a b.ovd ", "/srv/My Out/a b.mdb", -1},
        {"\"/home/u/x.ovd\" /link /output=\"/srv/o.mdb\"", "\"/home/u/x.ovd\" ", "\"/srv/o.mdb\"", -1},
        {"/home/u/x.ovd /link /output= /srv/o.mdb ", "/home/u/x.ovd ", " /srv/o.mdb ", -1},
        {"/home/u/x.ovd  /link", "/home/u/x.ovd  ", "", -1},
        // The ".ovd" test is a substring test with case.
        {"/home/u/x.ovd.bak /link", "/home/u/x.ovd.bak ", "", -1},
        {"/home/u/x.OVD", "", "", 0, "/home/u/x.OVD"},
        {"/home/u/notes.txt /link", "", "", -1, "/home/u/notes.txt "},
        // Switches are case-sensitive.
        {"/home/u/x.ovd /LINK", "/home/u/x.ovd /LINK", "", 0},
        {"/home/u/x.ovd /Link", "/home/u/x.ovd /Link", "", 0},
        {"/home/u/x.ovd /link /OUTPUT=/o.mdb", "/home/u/x.ovd ", "", -1},
        // "/link" and "/output=" inside paths are not switches.
        {"/link/defs/x.ovd", "/link/defs/x.ovd", "", 0},
        {"/home/u/linkdefs/x.ovd /link", "/home/u/linkdefs/x.ovd ", "", -1},
        {"/home/u/x.ovd /linkage", "/home/u/x.ovd /linkage", "", 0},
        {"/home/u/output=/x.ovd /link", "/home/u/output=/x.ovd ", "", -1},
        {"/home/u/x.ovd /link/output=/o.mdb", "/home/u/x.ovd /link/output=/o.mdb", "", 0},
        {"/home/u/x.ovd /link /output=/srv/my /linkdir/o.mdb", "/home/u/x.ovd ", "/srv/my /linkdir/o.mdb", -1},
        // The first of two /output= switches wins, cut before the second.
        {"/home/u/x.ovd /link /output=/a/b.mdb /output=/c/d.mdb", "/home/u/x.ovd ", "/a/b.mdb", -1},
        {"/home/u/x.ovd /link /output=/a/b.mdb /link", "/home/u/x.ovd ", "/a/b.mdb", -1},
        // Text after /link is dropped with it.
        {"/home/u/x.ovd /link extra words", "/home/u/x.ovd ", "", -1},
    };
    for (const Case& c : cases) {
        const CommandLine r = ReadCommandLine(c.text);
        EXPECT_EQ(r.definitionFile, c.definition) << "[" << c.text << "]";
        EXPECT_EQ(r.outputSwitch, c.output) << "[" << c.text << "]";
        EXPECT_EQ(r.linkSwitch, c.link) << "[" << c.text << "]";
        if (c.rest != nullptr) {
            EXPECT_EQ(r.rest, c.rest) << "[" << c.text << "]";
        }
    }
}

TEST(CommandLine, JoinsArgumentsWithSingleBlanks) {
    struct Case { std::vector<const char*> argv; const char* text; };
    const std::vector<Case> cases = {
        {{"ovdlink"}, ""},
        {{"ovdlink", "/home/u/a b.ovd", "/link"}, "/home/u/a b.ovd /link"},
        {{"ovdlink", "", "x"}, " x"},
        {{"ovdlink", "a", "/output=/o.mdb"}, "a /output=/o.mdb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinArguments(static_cast<int>(c.argv.size()), c.argv.data()), c.text);
}

class DefinitionPath : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovd-cmdline.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir_;
};

TEST_F(DefinitionPath, TriesAsGivenThenWithoutTrailingBlanks) {
    const std::string plain = write("plain.ovd", "dsn=a\r\n\xE9\r\n");
    const std::string withBlank = write("both.ovd ", "with blank");
    write("both.ovd", "without blank");
    fs::create_directory(dir_ + "/dir.ovd");

    struct Case { std::string path; std::optional<std::string> text; std::optional<std::string> resolved; };
    const std::vector<Case> cases = {
        {plain, "dsn=a\r\n\xE9\r\n", plain},
        {plain + " ", "dsn=a\r\n\xE9\r\n", plain},
        {plain + "   ", "dsn=a\r\n\xE9\r\n", plain},
        {withBlank, "with blank", withBlank},          // as given comes first
        {dir_ + "/both.ovd", "without blank", dir_ + "/both.ovd"},
        {dir_ + "/missing.ovd ", std::nullopt, std::nullopt},
        {dir_ + "/dir.ovd", std::nullopt, std::nullopt},
        {dir_ + "/dir.ovd ", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadDefinitionFile(c.path), c.text) << "[" << c.path << "]";
        EXPECT_EQ(ResolveDefinitionPath(c.path), c.resolved) << "[" << c.path << "]";
    }
}

// The strict reading of a definition's words before the grammar above: what
// it hands on, or the usage error that names the word it does not take.
TEST(CommandLine, StartupWordsTable) {
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> args;  // handed on
        const char* error = "";
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{"/d/x.ovd"}, {"/d/x.ovd"}},
        {{"/d/x.ovd", "--output", "/o/x.mdb", "--link"}, {"/d/x.ovd", "/link", "/output=/o/x.mdb"}},
        {{"/d/x.ovd", "/output=", "/link"}, {"/d/x.ovd", "/link", "/output="}},
        // Unquoted blanks, as the argument text always took them.
        {{"/d/My", "Defs/x.ovd", "/link", "/output=/o/My", "Out.mdb"},
         {"/d/My Defs/x.ovd", "/link", "/output=/o/My Out.mdb"}},
        // After "--" nothing starting with "-" is an option; the switches still are.
        {{"--", "-x.ovd", "/link"}, {"-x.ovd", "/link"}},
        {{"--", "-x.ovd", "--link"}, {"-x.ovd --link"}},
        {{"/d/x.ovd", "/link", "-o", "/o/x.mdb"}, {}, "unrecognized option '-o'"},
        {{"/d/x.ovd", "--quiet-please", "/link"}, {}, "unrecognized option '--quiet-please'"},
        {{"/d/x.ovd", "/LINK"}, {}, "unrecognized switch '/LINK' (switches are /link and /output=, in lower case)"},
        {{"/d/x.ovd", "/link", "/linkage"}, {}, "unrecognized switch '/linkage' (switches are /link and /output=, in lower case)"},
        {{"/d/x.ovd", "/link", "extra"}, {}, "unexpected argument 'extra' (the definition file is '/d/x.ovd')"},
        {{"/d/x.ovd", "/output=/o/x.mdb"}, {}, "an output is only used with /link"},
        {{"/d/x.ovd", "/link", "--output"}, {}, "option '--output' needs a value"},
        {{"/d/x.ovd", "--quiet", "/link"}, {"/d/x.ovd", "/link"}},
        {{"/d/x.ovd", "/link", "--quiet", "--verbose"}, {}, "--quiet and --verbose cannot be combined"},
        {{"/d/x.ovd", "--verbose"}, {}, "--quiet and --verbose are only used with /link"},
    };
    for (const auto& c : cases) {
        const StartupWords w = ReadStartupWords(c.words);
        std::string shown;
        for (const auto& word : c.words) shown += "[" + word + "]";
        EXPECT_EQ(w.usageError, c.error) << shown;
        if (!*c.error) {
            EXPECT_EQ(w.args, c.args) << shown;
        }
    }
}
