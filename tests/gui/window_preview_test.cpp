// The preview dock over the real form: selecting a table shows its columns
// with the key and its first rows, Count Rows its row count, and the View
// menu hides the dock for good until it is asked for again. The reading
// itself is the form model's, tested on every source in the model's tests.
#include <QDockWidget>
#include <QTableWidget>

#include "window_fixture.hpp"

namespace {

class WindowPreviewTest : public WindowTest {
protected:
    QTableWidget* table(const char* name) { return child<QTableWidget>(name); }
    QString previewText() { return child<QLabel>("lblPreview")->text(); }
};

TEST_F(WindowPreviewTest, ASelectedTableShowsItsColumnsRowsAndCountOnRequest) {
    openWindow();
    logOn(threeTableSource());
    auto* dock = child<QDockWidget>("dockPreview");
    EXPECT_FALSE(dock->isVisible()) << "no table selected yet";
    const int widthBefore = window_->width();

    selectTableRow(1);  // beta: code TEXT PRIMARY KEY, qty INTEGER; one row
    ASSERT_TRUE(waitFor([&] { return previewText().startsWith("beta: 2 columns"); })) << previewText().toStdString();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_GT(window_->width(), widthBefore) << "the window grows for the dock; the form keeps its place";
    QTableWidget* columns = table("tblPreviewColumns");
    ASSERT_EQ(columns->rowCount(), 2);
    EXPECT_EQ(columns->item(0, 0)->text(), "code");
    EXPECT_EQ(columns->item(0, 2)->text(), "1");
    EXPECT_EQ(columns->item(1, 0)->text(), "qty");
    EXPECT_EQ(columns->item(1, 2)->text(), "");
    QTableWidget* rows = table("tblPreviewRows");
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->horizontalHeaderItem(0)->text(), "code");
    EXPECT_EQ(rows->item(0, 0)->text(), "b1");
    EXPECT_EQ(rows->item(0, 1)->text(), "5");

    EXPECT_EQ(child<QLabel>("lblRowCount")->text(), "");
    QTest::mouseClick(button("btnRowCount"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return child<QLabel>("lblRowCount")->text() == "1 row"; }))
        << child<QLabel>("lblRowCount")->text().toStdString();

    // Another table replaces the first, its count unread.
    selectTableRow(0);  // alpha: two rows
    ASSERT_TRUE(waitFor([&] { return previewText().startsWith("alpha: 2 columns; all 2 rows"); }))
        << previewText().toStdString();
    EXPECT_EQ(table("tblPreviewRows")->rowCount(), 2);
    EXPECT_EQ(child<QLabel>("lblRowCount")->text(), "");

    // Hidden from the View menu, a later selection leaves it hidden.
    action("mnuViewPreview")->trigger();
    EXPECT_FALSE(dock->isVisible());
    selectTableRow(2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(dock->isVisible());
    action("mnuViewPreview")->trigger();
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(waitFor([&] { return previewText().startsWith("gamma: 1 column; no rows"); }))
        << previewText().toStdString();

    // Log Off empties the preview with the tree.
    QTest::mouseClick(button("btnLogOff"), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return previewText().startsWith("Select a table"); })) << previewText().toStdString();
    EXPECT_EQ(table("tblPreviewColumns")->rowCount(), 0);
    EXPECT_FALSE(button("btnRowCount")->isEnabled());
}

}  // namespace
