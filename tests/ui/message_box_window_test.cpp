#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>

#include "core/channel/message_box_log.h"
#include "core/text/charset.h"
#include "ui/core_events.h"
#include "ui/desktop_test_support.h"
#include "ui/history_window.h"
#include "ui/message_box_model.h"
#include "ui/message_box_window.h"
#include "ui/settings_test_support.h"

namespace novrel::ui::test {
namespace {

class MessageBoxWindowTest : public ::testing::Test {
 protected:
  void log(int count) {
    for (int i = 0; i < count; ++i) {
      log_.add_message_box_entry(utf8_to_gbk("好友"), std::to_string(logged_++));
    }
  }
  int rows() { return window_.model().rowCount(); }
  QString row_text(int row) { return window_.model().text_at(row); }

  TempFolder folder_;
  CoreEvents events_;
  MessageBoxLog log_{&events_};
  ScriptedPrompt prompt_;
  MessageBoxWindow window_{log_, events_, prompt_, folder_.root()};
  int logged_ = 0;
};

// The list keeps the newest 10,000 rows and says how many older ones it dropped; the export
// writes the entries kept; clearing forgets the count.
TEST_F(MessageBoxWindowTest, KeepsTheNewestTenThousandAndTellsHowManyWereDropped) {
  const int kept = static_cast<int>(MessageBoxLog::kKeptDesktop);
  log(kept);
  WAIT_EQ(rows(), kept);
  EXPECT_EQ(window_.dropped_text(), QString());

  log(3);
  WAIT_EQ(window_.model().dropped(), 3u);
  EXPECT_EQ(rows(), kept);
  EXPECT_EQ(row_text(0), QString::number(kept + 2));
  EXPECT_EQ(row_text(kept - 1), q("3"));
  EXPECT_EQ(window_.dropped_text(), q("已省略 3 条较早的消息"));

  QTest::mouseClick(child<QPushButton>(&window_, "按钮1"), Qt::LeftButton);
  ASSERT_EQ(prompt_.messages().size(), 1u);
  const std::string prefix = "导出完毕，文件名为\r\n";
  ASSERT_EQ(prompt_.messages()[0].rfind(prefix, 0), 0u) << prompt_.messages()[0];
  const std::string exported =
      read_bytes(folder_.root() / prompt_.messages()[0].substr(prefix.size()));
  EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 2 * kept);
  EXPECT_TRUE(exported.ends_with("\r\n3\r\n"));

  QTest::mouseClick(child<QPushButton>(&window_, "按钮2"), Qt::LeftButton);
  WAIT_EQ(rows(), 0);
  EXPECT_EQ(window_.dropped_text(), QString());
  log(1);
  WAIT_EQ(rows(), 1);
  EXPECT_EQ(window_.dropped_text(), QString());
}

// "历史记录" opens the history window; a problem of the history's writer shows in a line of
// the message box and in the history window, and the latest report replaces the one before.
TEST_F(MessageBoxWindowTest, OpensTheHistoryAndShowsItsProblems) {
  EXPECT_EQ(window_.history_problem_text(), QString());
  QTest::mouseClick(child<QPushButton>(&window_, "历史记录"), Qt::LeftButton);
  HistoryWindow& history = window_.history_window();
  EXPECT_TRUE(history.isVisible());
  WAIT_TRUE(!history.busy());
  EXPECT_TRUE(history.status_text().contains(q("不存在"))) << history.status_text().toStdString();

  events_.history_problem(utf8_to_gbk("历史记录无法写入（disk full），稍后重试"));
  WAIT_EQ(window_.history_problem_text(), q("历史记录无法写入（disk full），稍后重试"));
  EXPECT_EQ(child<QLabel>(&history, "历史提示")->text(), window_.history_problem_text());
  events_.history_problem(utf8_to_gbk("历史记录恢复写入"));
  WAIT_EQ(window_.history_problem_text(), q("历史记录恢复写入"));
  history.hide();
}

}  // namespace
}  // namespace novrel::ui::test
