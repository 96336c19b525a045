#include <gtest/gtest.h>

#include <sstream>

#include "app/batch_progress.hpp"

using namespace ovd::app;

namespace {

// A run over the model as the link run reports it: table N starts, then the
// run's end (total 0). The line is rewritten in place; a shorter text is
// padded so nothing of the longer one stays on screen.
TEST(TerminalProgress, RewritesOneLineAndSumsUpARunThatEndedWell) {
    FormModel model;
    model.PVTreeViewX1.addTable("order_lines", 1);
    model.PVTreeViewX1.addTable("skipped", 0);
    model.PVTreeViewX1.addTable("rates", 1);
    std::ostringstream out;
    TerminalProgress progress(model, out);
    model.progress(0, 2);
    model.progress(1, 2);
    model.progress(2, 2);
    model.progress(0, 0);
    progress.finished(0, "/srv/out/sales.mdb");
    EXPECT_EQ(out.str(),
              "\rLinking 1 of 2: order_lines"
              "\rLinking 2 of 2: rates      "
              "\n"
              "ovdlink: linked 2 tables into /srv/out/sales.mdb\n");
}

// A failed run says why on its own line (start-up's refusal); no summary.
TEST(TerminalProgress, NoSummaryAfterAFailure) {
    FormModel model;
    model.PVTreeViewX1.addTable("customers", 1);
    std::ostringstream out;
    TerminalProgress progress(model, out);
    model.progress(0, 1);
    model.progress(1, 1);
    model.progress(0, 0);
    progress.finished(2, "/srv/out/sales.mdb");
    EXPECT_EQ(out.str(), "\rLinking 1 of 1: customers\n");

    std::ostringstream quiet;
    TerminalProgress nothingRan(model, quiet);
    nothingRan.finished(2, "x");
    EXPECT_EQ(quiet.str(), "");
}

}  // namespace

namespace {

// A narrow terminal: the line stops one column short of the edge (so the
// cursor never wraps and \r returns to its start), counting characters, not
// bytes; the padding after a shorter line counts them alike.
TEST(TerminalProgress, FitsTheLineToTheTerminalWidth) {
    FormModel model;
    model.PVTreeViewX1.addTable("commandes_détaillées", 1);
    model.PVTreeViewX1.addTable("x", 1);
    std::ostringstream out;
    TerminalProgress progress(model, out, [] { return std::size_t{24}; });
    model.progress(0, 2);
    model.progress(1, 2);
    model.progress(2, 2);
    EXPECT_EQ(out.str(),
              "\rLinking 1 of 2: command"
              "\rLinking 2 of 2: x      ");
    EXPECT_EQ(TerminalProgress::fitted("héllo", 3), "hé");
    EXPECT_EQ(TerminalProgress::fitted("héllo", 0), "héllo");
    EXPECT_EQ(TerminalProgress::fitted("héllo", 80), "héllo");
}

}  // namespace
