// Tiles added to a window's beat are painted when it ends.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>
#include <QWidget>
#include <memory>

#include "tests/gui/TileFakes.h"
#include "viewer/shell/gui/TilePaintBeat.h"

namespace ws::gui {
namespace {

// Draws nothing and only counts its paint events, so a test can tell that a repaint reached it.
class CountingTile : public QWidget {
  public:
    using QWidget::QWidget;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(TilePaintBeat, PaintsEveryAddedTileWhenItEnds) {
    test::App();
    QWidget window;
    window.resize(200, 100);
    auto* first = new CountingTile(&window);
    auto* second = new CountingTile(&window);
    auto* gone = new CountingTile(&window);
    first->setGeometry(0, 0, 100, 100);
    second->setGeometry(100, 0, 100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->paints > 0 && second->paints > 0; }, 2000))
        << "the window's first paint";
    // Cleared only after the window's own first paint has arrived, so that paint cannot satisfy
    // the later check.
    first->paints = 0;
    second->paints = 0;

    TilePaintBeat* beat = TilePaintBeat::Of(&window);
    ASSERT_NE(beat, nullptr);
    EXPECT_EQ(TilePaintBeat::Of(&window), beat) << "one beat a window";
    beat->Add(first);
    beat->Add(second);
    // Added twice on purpose; the check below asks for at least one paint, not an exact count.
    beat->Add(first);
    beat->Add(gone);
    delete gone;  // left out when the beat ends
    // Runs the event loop until both tiles have painted, or gives up with false after 2000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->paints > 0 && second->paints > 0; }, 2000));
    EXPECT_EQ(TilePaintBeat::Of(nullptr), nullptr);
}

}  // namespace
}  // namespace ws::gui
