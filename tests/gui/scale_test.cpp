// The window on high-density screens: a 1280x1024 screen at twice the usual
// density (640x512 to the window) and a small 800x600 one at the same density.
// The window must fit the screen's free area with every control reachable.
// At desktop fonts from 9 to 14 points, at scales 1 and 2, every caption
// fits its control and keeps the desktop's size.
// Qt's offscreen platform reads the screens from a file named in the platform
// string, so this runs in a process of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "app/frm_link.hpp"
#include "app/headless_platform.hpp"
#include "gui/main_window.hpp"

namespace {

namespace fs = std::filesystem;

QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "gui_scale_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        const fs::path config = fs::temp_directory_path() / ("ovd-screens-" + std::to_string(::getpid()) + ".json");
        std::ofstream(config) << R"({"screens": [)"
                                 R"({"name": "big", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                                 R"( "logicalDpi": 192, "logicalBaseDpi": 96},)"
                                 R"({"name": "small", "x": 1280, "y": 0, "width": 800, "height": 600,)"
                                 R"( "logicalDpi": 192, "logicalBaseDpi": 96},)"
                                 R"({"name": "plain", "x": 2080, "y": 0, "width": 1280, "height": 1024,)"
                                 R"( "logicalDpi": 96, "logicalBaseDpi": 96}]})";
        const std::string platform = "offscreen:configfile=" + config.string();
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        auto* made = new QApplication(argc, argv);
        fs::remove(config);
        return made;
    }();
    return *app;
}

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name) return s;
    return nullptr;
}

struct ScreenCase {
    const char* screen;
    bool fitsWithoutScrolling;  // the smallest layout fits in the free area
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.screen; }

class WindowScale : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(WindowScale, FitsTheScreenWithEveryControlReachable) {
    qtApp();
    QScreen* screen = screenNamed(GetParam().screen);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->devicePixelRatio(), 2.0);
    const QRect free = screen->availableGeometry();

    ovd::app::QueuedPlatform platform;
    ovd::app::FrmLink form(platform);
    ovd::gui::MainWindow window(form);
    window.setScreen(screen);
    window.move(free.topLeft());
    window.centreOnScreen();
    window.show();
    QCoreApplication::processEvents();

    // The window and its menu lie in the free area; it can be made smaller still.
    EXPECT_TRUE(free.contains(window.geometry())) << window.geometry().width() << "x" << window.geometry().height();
    EXPECT_LE(window.minimumSizeHint().height(), free.height());
    EXPECT_LE(window.minimumSizeHint().width(), free.width());
    EXPECT_GT(window.menuBar()->height(), 0);

    auto* scroll = window.findChild<QScrollArea*>("clientScroll");
    ASSERT_NE(scroll, nullptr);
    const char* controls[] = {"txtOutput", "btnBrowse", "cmbODBC", "btnLogOn", "txtUsername", "btnLogOff",
                              "txtPassword", "txtFilter", "PVTreeViewX1", "txtPrefix", "lblStatus",
                              "btnCancel", "btnSelectAll", "btnUnSelectAll", "btnExtract"};
    for (const char* name : controls) {
        QWidget* w = window.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        if (!GetParam().fitsWithoutScrolling) {
            const QPoint start = w->mapTo(scroll->widget(), QPoint(2, 2));
            scroll->ensureVisible(start.x(), start.y(), 4, 4);
        }
        const QRect shown(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        if (GetParam().fitsWithoutScrolling)
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << name;
        else  // scrolled to: its start is on the screen, to click or type into
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown.topLeft() + QPoint(2, 2))) << name;
    }
    if (GetParam().fitsWithoutScrolling) {
        // No scrolling needed: the tree gave up height, keeping a few rows.
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_GE(window.findChild<QTreeView*>("PVTreeViewX1")->height(), 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowScale,
                         ::testing::Values(ScreenCase{"big", true}, ScreenCase{"small", false}),
                         [](const auto& p) { return std::string(p.param.screen); });

struct FontCase {
    const char* screen;
    double points;
};

void PrintTo(const FontCase& c, std::ostream* os) { *os << c.screen << " " << c.points << " pt"; }

class WindowFont : public ::testing::TestWithParam<FontCase> {
protected:
    void SetUp() override {
        qtApp();
        before_ = QApplication::font();
        QFont font = before_;
        font.setPointSizeF(GetParam().points);
        QApplication::setFont(font);
    }
    void TearDown() override { QApplication::setFont(before_); }
    QFont before_;
};

TEST_P(WindowFont, EveryCaptionFitsItsControlAndKeepsTheFontSize) {
    QScreen* screen = screenNamed(GetParam().screen);
    ASSERT_NE(screen, nullptr);
    ovd::app::QueuedPlatform platform;
    ovd::app::FrmLink form(platform);
    ovd::gui::MainWindow window(form);
    window.setScreen(screen);
    window.move(screen->availableGeometry().topLeft());
    window.centreOnScreen();
    window.show();
    QCoreApplication::processEvents();

    // Buttons: the whole caption inside the button, with room for its frame.
    int buttons = 0;
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        if (!b->isVisibleTo(&window) || b->window() != &window) continue;
        ++buttons;
        const QString caption = QString(b->text()).remove('&');
        EXPECT_LE(b->fontMetrics().horizontalAdvance(caption) + 8, b->width()) << b->objectName().toStdString();
        EXPECT_LE(b->fontMetrics().height(), b->height()) << b->objectName().toStdString();
    }
    EXPECT_GE(buttons, 7);
    // Captions: never shrunk to fit, each whole on its lines.
    for (QLabel* l : window.findChildren<QLabel*>()) {
        if (!l->isVisibleTo(&window) || l->text().isEmpty() || l->objectName().startsWith("qt_")) continue;
        const std::string name = l->objectName().toStdString();
        EXPECT_EQ(l->font().pointSizeF(), GetParam().points) << name;
        if (!l->wordWrap()) {
            EXPECT_LE(l->fontMetrics().horizontalAdvance(QString(l->text()).remove('&')), l->contentsRect().width())
                << name;
        } else {
            EXPECT_LE(l->heightForWidth(l->width()), l->height()) << name;
        }
    }
    // The fields are tall enough for a line of text.
    for (const char* name : {"txtOutput", "cmbODBC", "txtUsername", "txtPassword", "txtFilter", "txtPrefix"}) {
        QWidget* w = window.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_GE(w->height(), w->fontMetrics().height()) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowFont,
                         ::testing::Values(FontCase{"plain", 9}, FontCase{"plain", 11}, FontCase{"plain", 12},
                                           FontCase{"plain", 14}, FontCase{"big", 9}, FontCase{"big", 11},
                                           FontCase{"big", 12}, FontCase{"big", 14}),
                         [](const auto& p) {
                             return std::string(p.param.screen) + "_" + std::to_string(static_cast<int>(p.param.points)) + "pt";
                         });

}  // namespace
