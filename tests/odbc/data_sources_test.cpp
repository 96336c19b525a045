/*
 * Tests `enumerateDataSources` against a scripted fake of `SQLDataSources`, and `loadDataSources`
 * against the real driver manager and a failing environment factory. The fake serves one `Answer`
 * per call, counts the calls and records two things across every call: whether the arguments were
 * right and whether both buffers were blank. Each scenario then compares the names returned and
 * the number of calls made.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "connection/data_sources.hpp"
#include "support/odbc_fixture.hpp"

using namespace ovd::connection;

namespace {

// One scripted answer of the fake SQLDataSources.
struct Answer {
    SQLRETURN rc;
    std::optional<std::string> name;  // written with its length; nullopt writes nothing
    // When set, the fake throws before writing anything, standing for a call that cannot be made
    // at all.
    bool throws = false;
};

// `answers` are served in order, one per call. `expectedCalls` catches a loop that asks again
// after the list should have ended.
struct Scenario {
    const char* what;
    std::vector<Answer> answers;
    std::vector<std::string> expected;
    size_t expectedCalls;
};

TEST(DataSourceLoop, FollowsTheReturnCodes) {
    // Trace of the info case: "A" (success), then "B" (with info) is kept and the loop stops after
    // 2 calls, so "C" is never requested.
    const Scenario scenarios[] = {
        {"no data sources", {{SQL_NO_DATA, std::nullopt}}, {}, 1},
        {"driver-manager order, duplicates kept",
         {{SQL_SUCCESS, "Sales"}, {SQL_SUCCESS, "Archive"}, {SQL_SUCCESS, "Sales"}, {SQL_NO_DATA, std::nullopt}},
         {"Sales", "Archive", "Sales"},
         4},
        {"blank names skipped, others kept untrimmed",
         {{SQL_SUCCESS, "   "}, {SQL_SUCCESS, " Padded "}, {SQL_SUCCESS, ""}, {SQL_NO_DATA, std::nullopt}},
         {" Padded "},
         4},
        {"a name with info is kept and ends the list",
         {{SQL_SUCCESS, "A"}, {SQL_SUCCESS_WITH_INFO, "B"}, {SQL_SUCCESS, "C"}},
         {"A", "B"},
         2},
        {"an error ends the list, names so far stay",
         {{SQL_SUCCESS, "A"}, {SQL_ERROR, std::nullopt}, {SQL_SUCCESS, "C"}},
         {"A"},
         2},
        {"an invalid handle ends the list", {{SQL_INVALID_HANDLE, std::nullopt}}, {}, 1},
        {"a call that cannot be made ends the list",
         {{SQL_SUCCESS, "A"}, {SQL_SUCCESS, std::nullopt, true}, {SQL_SUCCESS, "C"}},
         {"A"},
         2},
    };
    for (const auto& s : scenarios) {
        size_t calls = 0;
        bool buffersBlank = true, argsRight = true;
        auto fake = [&](SQLUSMALLINT direction, SQLCHAR* name, SQLSMALLINT nameMax, SQLSMALLINT* nameLength,
                        SQLCHAR* description, SQLSMALLINT descriptionMax, SQLSMALLINT*) -> SQLRETURN {
            // `at()` throws if the loop calls past the scripted answers.
            const Answer& a = s.answers.at(calls++);
            // These checks accumulate with `&&`, so a single bad call anywhere in the scenario
            // fails the test.
            argsRight = argsRight && direction == SQL_FETCH_NEXT && nameMax == 1023 && descriptionMax == 1023;
            // Reads 1024 bytes of each buffer, so both must be at least that long and blank-filled
            // before each call.
            for (int i = 0; i < 1024; ++i)
                buffersBlank = buffersBlank && name[i] == ' ' && description[i] == ' ';
            if (a.throws) throw std::runtime_error("entry point missing");
            // With `nullopt`, the buffers and `*nameLength` keep what an earlier call left there.
            if (a.name) {
                std::copy(a.name->begin(), a.name->end(), name);
                // Terminates the name and sets its length, as the driver manager does.
                name[a.name->size()] = '\0';
                *nameLength = static_cast<SQLSMALLINT>(a.name->size());
            }
            return a.rc;
        };
        EXPECT_EQ(enumerateDataSources(fake), s.expected) << s.what;
        EXPECT_EQ(calls, s.expectedCalls) << s.what;
        EXPECT_TRUE(buffersBlank) << s.what << ": buffers must be refilled with blanks before every call";
        EXPECT_TRUE(argsRight) << s.what;
    }
}

TEST(DataSourceLoop, AFailedCallAfterALongNameAddsNothing) {
    // The length of the previous name survives a call that writes nothing; the
    // blank buffer must not turn into a name.
    size_t calls = 0;
    auto fake = [&](SQLUSMALLINT, SQLCHAR* name, SQLSMALLINT, SQLSMALLINT* nameLength, SQLCHAR*, SQLSMALLINT,
                    SQLSMALLINT*) -> SQLRETURN {
        // Only the first call writes a name; its length 8 stays in `*nameLength` for the second
        // call.
        if (calls++ == 0) {
            std::string n = "LongName";
            std::copy(n.begin(), n.end(), name);
            name[n.size()] = '\0';
            *nameLength = static_cast<SQLSMALLINT>(n.size());
            return SQL_SUCCESS;
        }
        return SQL_NO_DATA;
    };
    EXPECT_EQ(enumerateDataSources(fake), std::vector<std::string>{"LongName"});
}

TEST(DataSources, ListsUserAndSystemNamesFromTheDriverManager) {
    auto& cfg = ovd::testsupport::OdbcConfig::get();
    std::string file = cfg.addSqliteDsn("Listed One", "CREATE TABLE t(x);");
    cfg.addSystemSqliteDsnForFile("Listed One", file);  // the same name for the whole machine
    cfg.addSystemSqliteDsnForFile("Machine Wide", file);
    DataSourceList list = loadDataSources();
    EXPECT_EQ(list.error, "");
    // unixODBC merges a user and a system DSN of the same name into one entry;
    // the loop itself keeps duplicates (see DataSourceLoop).
    EXPECT_GE(std::count(list.names.begin(), list.names.end(), "Listed One"), 1);
    // This name exists only as a system DSN, so it must appear exactly once.
    EXPECT_EQ(std::count(list.names.begin(), list.names.end(), "Machine Wide"), 1);
}

TEST(DataSources, EnvironmentFailureGivesTheMessageText) {
    DataSourceList list = loadDataSources([]() -> std::shared_ptr<ovd::odbc::Environment> {
        // The expected text is the prefix, then the error message, then ": ", then the diagnostic
        // text "out of handles".
        throw ovd::odbc::OdbcError("Cannot make the ODBC environment", {{"HY001", 0, "out of handles"}});
    });
    EXPECT_TRUE(list.names.empty());
    EXPECT_EQ(list.error, "Error accessing data environment Cannot make the ODBC environment: out of handles");
}

}  // namespace
