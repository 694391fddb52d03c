/*
 * Drives the reply editor window over a WordDatabase loaded from a reply.ini that each test writes
 * into a temporary config folder. Tests click the 标签1 label to add a row, 标签2 to delete one, 按钮3
 * to save and 按钮2 to cancel, then type into the two edit boxes. shown_rows() reads the window's
 * model and checks it against the database's editable copy on every call. The scripted prompt
 * records every message the window shows, so failed saves and refusals can be checked by their
 * wording.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <thread>

#include "core/robot/word_database.h"
#include "ui/core_events.h"
#include "ui/desktop_test_support.h"
#include "ui/reply_editor_window.h"
#include "ui/reply_list_model.h"
#include "ui/settings_test_support.h"
#include "ui/text.h"

namespace novrel::ui::test {
namespace {

// Turns UTF-8 literals into GBK bytes, the form in which WordPair values are stored and compared
// here.
std::string gbk(const char* utf8) {
  return utf8_to_gbk(utf8);
}

// Written to reply.ini before each test, so the list starts as rows 0 to 2.
const std::vector<WordPair> kThree = {{"a", "1"}, {"b", "2"}, {"c", "3"}};

class ReplyEditorTest : public ::testing::Test {
 protected:
  // The file must exist before the load. Showing the window active lets the mouse clicks and typed
  // keys reach its widgets.
  void SetUp() override {
    write_bytes(file(), format_word_pairs(kThree));
    ASSERT_TRUE(words_.load_word_database());
    ASSERT_TRUE(show_active(&window_));
    list_ = child<QTreeView>(&window_, "关键词列表");
    keyword_ = child<QLineEdit>(&window_, "编辑框3");
    reply_ = child<QLineEdit>(&window_, "编辑框4");
  }

  std::filesystem::path file() const { return folder_.config() / "reply.ini"; }
  // Passing -1 clears the current index, which the window reports as current_row() -1.
  void select(int row) {
    list_->setCurrentIndex(row < 0 ? QModelIndex() : list_->model()->index(row, 0));
  }
  void click_label(const char* name) {
    QTest::mouseClick(child<QLabel>(&window_, name), Qt::LeftButton);
  }
  void click_button(const char* name) {
    QTest::mouseClick(child<QPushButton>(&window_, name), Qt::LeftButton);
  }
  // The list as shown and the database's editable copy, which must agree.
  std::vector<WordPair> shown_rows() {
    std::vector<WordPair> rows;
    for (int row = 0; row < window_.model().rowCount(); ++row) {
      rows.push_back({to_gbk(window_.model().cell(row, 0)), to_gbk(window_.model().cell(row, 1))});
    }
    EXPECT_EQ(rows, words_.editor_rows());
    return rows;
  }
  WordPair edits() const { return {to_gbk(keyword_->text()), to_gbk(reply_->text())}; }

  TempFolder folder_;
  // Declared after folder_, so file() already has its folder when the database is built from it.
  WordDatabase words_{file()};
  CoreEvents events_;
  ScriptedPrompt prompt_;
  // Declared after the objects it takes, so it is built after them and destroyed before them.
  ReplyEditorWindow window_{words_, events_, prompt_};
  QTreeView* list_ = nullptr;
  QLineEdit* keyword_ = nullptr;
  QLineEdit* reply_ = nullptr;
};

TEST_F(ReplyEditorTest, ShowsTheDatabase) {
  EXPECT_EQ(window_.windowTitle(), q("词库编辑"));
  EXPECT_EQ(window_.size(), QSize(360, 250));
  EXPECT_EQ(shown_rows(), kThree);
  EXPECT_EQ(window_.current_row(), -1);
}

TEST_F(ReplyEditorTest, AddingTakesTheEditsOrPlaceholders) {
  struct Case {
    int selected;  // -1: none
    const char* keyword;
    const char* reply;
    WordPair added;
  };
  // Empty edits fall back to the placeholders. In the last case, selecting row 1 fills the edits
  // with "b" and "2", so the added row is a copy of kThree[1].
  const std::vector<Case> cases = {
      {-1, "", "", {gbk("-关键词-"), gbk("-回复-")}},
      {-1, "天气", "", {gbk("天气"), gbk("-回复-")}},
      {-1, "", "晴", {gbk("-关键词-"), gbk("晴")}},
      {1, nullptr, nullptr, kThree[1]},  // right after selecting: a copy of that row
  };
  for (const Case& c : cases) {
    select(c.selected);
    if (c.keyword) keyword_->setText(q(c.keyword));
    if (c.reply) reply_->setText(q(c.reply));
    const WordPair typed = edits();
    const std::size_t before = shown_rows().size();
    click_label("标签1");
    const auto rows = shown_rows();
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(rows.back(), c.added);
    // The new row is appended at the end; it is not selected.
    EXPECT_EQ(window_.current_row(), c.selected);  // the current row does not change
    EXPECT_EQ(edits(), typed);                     // nor do the edits
  }
}

TEST_F(ReplyEditorTest, TypingChangesTheCurrentRowOnly) {
  select(2);
  // Rows become a, b, c, c with row 2 current. The typing then rewrites row 2, not the copy at row
  // 3.
  click_label("标签1");  // a copy of "c" at the end; row 2 stays current
  keyword_->setFocus();
  keyword_->selectAll();
  type_text(keyword_, q("早上好"));
  reply_->selectAll();
  type_text(reply_, q("早"));
  EXPECT_EQ(shown_rows(),
            (std::vector<WordPair>{kThree[0], kThree[1], {gbk("早上好"), gbk("早")}, kThree[2]}));
  select(-1);
  // With no current row, typing into the edit changes no row.
  type_text(keyword_, q("x"));  // no current row: nothing changes
  EXPECT_EQ(shown_rows()[2].keyword, gbk("早上好"));
}

TEST_F(ReplyEditorTest, DeletingMakesThePreviousRowCurrent) {
  struct Case {
    std::vector<WordPair> before;
    int current;
    std::vector<WordPair> after;
    int new_current;
  };
  // Deleting row 0 keeps index 0 current, because the next row moves up into it. Rows 1 and 2 hand
  // over to the row before. Deleting the only row leaves none current, and with no selection
  // nothing is deleted.
  const std::vector<Case> cases = {
      {kThree, 0, {kThree[1], kThree[2]}, 0},
      {kThree, 1, {kThree[0], kThree[2]}, 0},
      {kThree, 2, {kThree[0], kThree[1]}, 1},
      {{kThree[0]}, 0, {}, -1},
      {kThree, -1, kThree, -1},
  };
  for (const Case& c : cases) {
    words_.set_editor_rows(c.before);
    // The model is reloaded so that it shows the rows just set in the database.
    window_.model().reload();
    select(c.current);
    click_label("标签2");
    EXPECT_EQ(shown_rows(), c.after) << "deleting " << c.current;
    EXPECT_EQ(window_.current_row(), c.new_current) << "deleting " << c.current;
    const WordPair shown =
        c.new_current >= 0 ? c.after[static_cast<std::size_t>(c.new_current)] : WordPair{};
    // The edits then show the new current row, or an empty pair when none is left. This is checked
    // only when something was deleted.
    if (c.current >= 0) {
      EXPECT_EQ(edits(), shown) << "deleting " << c.current;
    }
  }
}

TEST_F(ReplyEditorTest, SaveStoresAndHides) {
  select(0);
  keyword_->selectAll();
  type_text(keyword_, q("你好"));
  click_label("标签1");
  click_button("按钮3");
  EXPECT_FALSE(window_.isVisible());
  const std::vector<WordPair> expected = {
      {gbk("你好"), "1"}, kThree[1], kThree[2], {gbk("你好"), "1"}};
  EXPECT_EQ(read_bytes(file()), format_word_pairs(expected));
  // The lookup for 你好呀 now gives reply 1, so saving also changes what the database answers with.
  EXPECT_EQ(words_.find_reply(gbk("你好呀"), ""), "1");
  EXPECT_TRUE(prompt_.messages().empty());
}

TEST_F(ReplyEditorTest, CancelAndCloseThrowChangesAway) {
  const std::function<void()> leave_ways[] = {
      [&] { click_button("按钮2"); },
      [&] { EXPECT_FALSE(window_.close()); },
  };
  for (const auto& leave : leave_ways) {
    // Leaving hides the window, so each round shows it again first.
    ASSERT_TRUE(show_active(&window_));
    select(1);
    click_label("标签2");
    click_label("标签1");
    leave();
    EXPECT_FALSE(window_.isVisible());
    // Both the deletion and the addition are dropped, and the list goes back to the file's three
    // pairs.
    EXPECT_EQ(shown_rows(), kThree);
    EXPECT_EQ(read_bytes(file()), format_word_pairs(kThree));
  }
}

TEST_F(ReplyEditorTest, FailedSaveIsShownAndKeepsTheChanges) {
  // A plain file now stands where the config folder was, so writing reply.ini fails.
  std::filesystem::remove_all(folder_.config());
  write_bytes(folder_.config(), "not a folder");
  click_label("标签1");
  click_button("按钮3");
  ASSERT_EQ(prompt_.messages().size(), 1u);
  EXPECT_NE(prompt_.messages()[0].find("词库保存失败"), std::string::npos);
  EXPECT_TRUE(window_.isVisible());
  // The three loaded rows plus the added one stay in the list for another try.
  EXPECT_EQ(shown_rows().size(), 4u);
}

// Text pasted with line breaks ends up on one line in the list and in the file, so the file
// loads back as the same pairs.
TEST_F(ReplyEditorTest, PastedLineBreaksBecomeSpaces) {
  select(1);
  QApplication::clipboard()->setText(q("早上\r\n好"));
  keyword_->selectAll();
  keyword_->paste();
  QApplication::clipboard()->setText(q("\n早\n"));
  reply_->selectAll();
  reply_->paste();
  // "\r\n" becomes one space (早上 好), and each lone "\n" becomes a space (" 早 ").
  const std::vector<WordPair> expected = {kThree[0], {gbk("早上 好"), gbk(" 早 ")}, kThree[2]};
  EXPECT_EQ(shown_rows(), expected);
  click_button("按钮3");
  EXPECT_TRUE(prompt_.messages().empty());
  EXPECT_EQ(parse_word_pairs(read_bytes(file())), expected);
}

// A cleared cell stops the save with the row's number; nothing is written and the list keeps
// the changes to be mended.
TEST_F(ReplyEditorTest, SaveRefusesARowWithAnEmptyCell) {
  struct Case {
    int row;
    bool keyword;  // which cell is cleared
    const char* told;
  };
  // Messages count rows from 1: row index 1 is reported as 第2行.
  const std::vector<Case> cases = {
      {1, true, "第2行的关键词为空"},
      {2, false, "第3行的回复为空"},
      {0, false, "第1行的回复为空"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(show_active(&window_));
    // Messages pile up across cases, so each case counts only the ones added since it began.
    const std::size_t told_before = prompt_.messages().size();
    select(c.row);
    QLineEdit* edit = c.keyword ? keyword_ : reply_;
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    click_button("按钮3");
    ASSERT_EQ(prompt_.messages().size(), told_before + 1) << c.told;
    EXPECT_NE(prompt_.messages().back().find(c.told), std::string::npos)
        << prompt_.messages().back();
    EXPECT_TRUE(window_.isVisible()) << c.told;
    EXPECT_EQ(read_bytes(file()), format_word_pairs(kThree)) << c.told;
    // Cancel puts the three rows back before the next case, and hides the window, hence the show
    // at the top of the loop.
    click_button("按钮2");
  }
}

TEST_F(ReplyEditorTest, SaveOverAReplyFileThatCouldNotBeReadIsRefused) {
  // A folder in the file's place makes the load fail. The save must then refuse, and leave the
  // folder where it is.
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_FALSE(words_.load_word_database());
  click_label("标签1");
  click_button("按钮3");
  ASSERT_EQ(prompt_.messages().size(), 1u);
  EXPECT_NE(prompt_.messages()[0].find("启动时无法读取config/reply.ini"), std::string::npos)
      << prompt_.messages()[0];
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

// A pair learned by chat (on the poll thread) shows up as a new row, also after rows were
// added and deleted by hand.
TEST_F(ReplyEditorTest, LearnedPairAppearsAsANewRow) {
  // After deleting row 0, row 0 (b) is current, so the add copies b: the rows are b, c, b, and the
  // learned pair makes four.
  select(0);
  click_label("标签2");
  click_label("标签1");
  std::thread poll_thread([&] {
    ASSERT_TRUE(words_.learn_pair(gbk("问"), gbk("答")));
    events_.word_pair_learned(gbk("问"), gbk("答"));
  });
  poll_thread.join();
  // The event comes from another thread, so the row appears only once the event loop has run.
  ASSERT_TRUE(process_until([&] { return window_.model().rowCount() == 4; }));
  const auto rows = shown_rows();
  EXPECT_EQ(rows.back(), (WordPair{gbk("问"), gbk("答")}));
}

}  // namespace
}  // namespace novrel::ui::test
