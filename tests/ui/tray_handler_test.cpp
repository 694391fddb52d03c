// The notification area: the main window's secondary windows go and come back with it.
#include "ui/tray_handler.h"
#include "ui/desktop_test_support.h"

namespace novrel::ui::test {
namespace {

// A main window with three windows of its own, over a notification area that is there.
class TrayHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_.show();
    for (auto& window : owned_) window = new QWidget(&main_, Qt::Window);
  }

  void minimise() {
    main_.showMinimized();
    ASSERT_TRUE(tray_.window_minimized());
    WAIT_TRUE(!main_.isVisible());
  }

  QWidget main_{nullptr, Qt::Window};
  QWidget* owned_[3] = {};
  TrayHandler tray_{&main_, [] { return true; }};
};

TEST_F(TrayHandlerTest, OwnedWindowsThatWereOpenGoAndComeBackWithTheMainWindow) {
  owned_[0]->show();
  owned_[2]->show();
  minimise();
  EXPECT_TRUE(tray_.icon_shown());
  for (QWidget* window : owned_) EXPECT_FALSE(window->isVisible());

  tray_.restore_window();
  EXPECT_TRUE(main_.isVisible());
  EXPECT_FALSE(main_.isMinimized());
  EXPECT_FALSE(tray_.icon_shown());
  EXPECT_TRUE(owned_[0]->isVisible());
  EXPECT_FALSE(owned_[1]->isVisible()) << "closed before: stays closed";
  EXPECT_TRUE(owned_[2]->isVisible());

  // The next round remembers only what was open then; a window gone meanwhile is skipped.
  owned_[0]->hide();
  minimise();
  delete owned_[2];
  owned_[2] = nullptr;
  tray_.restore_window();
  EXPECT_FALSE(owned_[0]->isVisible());
  EXPECT_FALSE(owned_[1]->isVisible());
}

}  // namespace
}  // namespace novrel::ui::test
