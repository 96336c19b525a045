// The link run as the window reports it: the progress line's times and the
// report's sections, read from what the run returned.
#include <gtest/gtest.h>

#include <ostream>

#include "app/run_report.hpp"

using namespace ovd::app;

namespace {

// done is the number of the table now underway, so done minus one tables are finished. elapsedMs
// is the run's time so far.
struct ProgressCase {
    int done, total;
    long long elapsedMs;
    const char* expected;
};

// Lets gtest name a failing case by its numbers.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.done << " of " << c.total << " at " << c.elapsedMs; }

class ProgressCaptionTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressCaptionTest, GivesTimeTakenAndAnEstimateOnceATableIsDone) {
    EXPECT_EQ(progressCaption(GetParam().done, GetParam().total, GetParam().elapsedMs), GetParam().expected);
}

// The estimate is the average per finished table times the tables still to finish. For 3 of 40,
// two tables finished in 12 s, which is 6 s each, and 38 times 6 s is 228 s, or 3:48. For 2 of
// 3000, one table in 4000 s times 2999 left is 3332:13:20. A negative elapsed time shows 0:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressCaptionTest,
    ::testing::Values(ProgressCase{1, 40, 900, "1 of 40 tables, 0:00"},            // nothing finished: no guess
                      ProgressCase{3, 40, 12000, "3 of 40 tables, 0:12, about 3:48 left"},  // 2 done in 12 s, 38 to go
                      ProgressCase{40, 40, 78000, "40 of 40 tables, 1:18, about 0:02 left"},
                      ProgressCase{2, 3000, 4000000, "2 of 3000 tables, 1:06:40, about 3332:13:20 left"},
                      ProgressCase{1, 1, -5, "1 of 1 tables, 0:00"}));

// Only ran, the lists and outputReplaced are set, and everything else keeps its default,
// replaceError included.
ovd::link::LinkRunResult runOf(std::vector<std::string> linked, std::string errors,
                               std::vector<std::string> incomplete, bool replaced) {
    ovd::link::LinkRunResult run;
    run.ran = true;
    run.linkedTables = std::move(linked);
    run.linkErrors = std::move(errors);
    run.incompleteTables = std::move(incomplete);
    run.outputReplaced = replaced;
    return run;
}

// A ticked table appearing in none of linked, errors or incomplete counts as not found. Failure
// lines are grouped by the name after "Unable to Link table:", and only the first line's reason is
// kept. beta appears in both errors and incomplete but is reported once, as failed.
TEST(RunReport, SortsEveryTickedTableIntoOneSection) {
    const auto run = runOf({"alpha", "order lines", "beta", "gamma"},
                           "1 Unable to Link table:order lines 3146 ODBC--call failed. [08S01] gone\r\n"
                           "2 Unable to Link table:order lines 3146 ODBC--call failed. [08S01] gone\r\n"
                           "1 Unable to Link table:beta 3011 no such table\r\n",
                           // beta, dropped at the source, failed and so has no query either:
                           // it counts once, as failed.
                           {"beta", "gamma"}, true);
    const RunReport r = makeRunReport(run, {"alpha", "order lines", "missing", "beta", "gamma"}, "/out/x.mdb");
    EXPECT_EQ(r.linked, std::vector<std::string>{"alpha"});
    ASSERT_EQ(r.failed.size(), 2u);  // one line per table, its first reason
    EXPECT_EQ(r.failed[0].table, "order lines");
    EXPECT_EQ(r.failed[0].reason, "3146 ODBC--call failed. [08S01] gone");
    EXPECT_EQ(r.failed[1].table, "beta");
    EXPECT_EQ(r.incomplete, std::vector<std::string>{"gamma"});
    EXPECT_EQ(r.notFound, std::vector<std::string>{"missing"});
    EXPECT_EQ(runReportText(r),
              "The output was replaced: /out/x.mdb\n"
              "\nLinked (1):\n  alpha\n"
              "\nFailed (2):\n  order lines: 3146 ODBC--call failed. [08S01] gone\n  beta: 3011 no such table\n"
              "\nLinked without a readable query or its key (1):\n  gamma\n"
              "\nNot in the data source (1):\n  missing\n");
}

// Once replacement fails, the outcome quotes replaceError, and beta, never linked, is not listed
// as missing.
TEST(RunReport, AnOutputNotReplacedSaysWhyAndCountsNothingAsMissing) {
    auto run = runOf({"alpha"}, "", {}, false);
    run.replaceError = "Unable to replace output file: /out/x.mdb 13 Permission denied";
    const RunReport r = makeRunReport(run, {"alpha", "beta"}, "/out/x.mdb");
    EXPECT_FALSE(r.outputReplaced);
    EXPECT_EQ(r.outcome, "The output was not replaced: Unable to replace output file: /out/x.mdb 13 Permission denied");
    EXPECT_TRUE(r.notFound.empty());
}

}  // namespace
