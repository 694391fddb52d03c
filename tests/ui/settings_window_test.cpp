/*
 * Tests for the settings window's four tabs, built over a SettingsForm, a SettingsStore writing
 * into a temporary config folder, a PluginHost and a ScriptedPrompt. Most tests type into controls
 * found by object name and then move the focus elsewhere, so the window's on-leaving rules run,
 * and then compare both the control's text and the form field behind it. Closing saves through the
 * store, publishes into the SettingsHub and hides the window. SettingsWindowInRobotTest builds the
 * window the way make_settings_window does for a RobotApp, over the app's own form, store,
 * plug-ins and words.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include <thread>

#include "core/plugins/plugin_host.h"
#include "core/runtime/robot_app.h"
#include "core/settings/settings_store.h"
#include "support/blocking_plugin.h"
#include "ui/basic_settings_page.h"
#include "ui/core_events.h"
#include "ui/desktop_test_support.h"
#include "ui/group_admin_model.h"
#include "ui/group_admin_page.h"
#include "ui/plugin_list_model.h"
#include "ui/plugin_settings_page.h"
#include "ui/reply_editor_window.h"
#include "ui/reply_list_model.h"
#include "ui/settings_test_support.h"
#include "ui/settings_window.h"
#include "ui/text.h"

namespace novrel::ui::test {
namespace {

// Shorthand for utf8_to_gbk: form fields and stored files hold GBK bytes, so expected values are
// converted before comparing.
std::string gbk(const char* utf8) {
  return utf8_to_gbk(utf8);
}

class SettingsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Focus moves only inside the active window, so every focus() call in the tests depends on
    // this succeeding.
    ASSERT_TRUE(show_active(&window_));
    colour_ = child<QLineEdit>(&window_, "编辑框1");
    name_ = child<QLineEdit>(&window_, "编辑框5");
    percentage_ = child<QLineEdit>(&window_, "编辑框7");
    blacklist_ = child<QPlainTextEdit>(&window_, "过滤列表1");
    random_colour_ = child<QCheckBox>(&window_, "选择框1");
  }

  // Types `text` into `edit` in place of what it held, then moves the focus elsewhere.
  void type_and_leave(QWidget* edit, const QString& text, QWidget* elsewhere) {
    // Brings the edit's page to the front; this works only where the edit's direct parent is one
    // of the tab pages.
    window_.tabs().setCurrentWidget(edit->parentWidget());
    focus(edit);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);  // typing replaces the selection
    type_text(edit, text);
    // Leaving the edit is what makes the window apply its rule to the typed value.
    focus(elsewhere);
  }

  void select_group_row(int row) {
    auto* list = child<QTreeView>(&window_, "群管列表");
    // A negative row sets an invalid index, which leaves the list with no current row.
    list->setCurrentIndex(row < 0 ? QModelIndex() : list->model()->index(row, 0));
  }
  // Reads form_ itself, so tests see what the page wrote into the form, not what the view shows.
  std::vector<GroupAdminRow> rows() const { return form_.group_admin_rows; }
  QString edit_text(const char* name) { return child<QLineEdit>(&window_, name)->text(); }

  // Declared first so the config and plugin folders exist before the host and store below are
  // built over them.
  TempFolder folder_;
  SettingsHub hub_;
  PluginHost plugins_{folder_.plugin()};
  // Gets the plug-in host by address, so plugins_ must be declared above it.
  SettingsStore store_{folder_.config(), hub_, &plugins_};
  SettingsForm form_ = SettingsForm::initial();
  ScriptedPrompt prompt_;
  // Counts calls to the window's editor callback; WordEditorButtonShowsTheEditor expects exactly
  // one per click.
  int editor_requests_ = 0;
  SettingsWindow window_{{form_, store_, plugins_, prompt_}, [this] { ++editor_requests_; }};
  QLineEdit* colour_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* percentage_ = nullptr;
  QPlainTextEdit* blacklist_ = nullptr;
  QCheckBox* random_colour_ = nullptr;
};

TEST_F(SettingsWindowTest, WindowAndPages) {
  EXPECT_EQ(window_.windowTitle(), q("NovrelQQ机器人 - 设置"));
  // At 372x278 everything fits in the program's font at 96 dpi, as the text-fit test also checks.
  EXPECT_EQ(window_.size(), QSize(372, 278));
  ASSERT_EQ(window_.tabs().count(), 4);
  const char* captions[] = {"基本", "插件", "消息", "群管"};
  for (int page = 0; page < 4; ++page) EXPECT_EQ(window_.tabs().tabText(page), q(captions[page]));
  EXPECT_EQ(child<QComboBox>(&window_, "组合框1")->currentText(), q("10"));
  // The font size list has 15 entries and starts on "10".
  EXPECT_EQ(child<QComboBox>(&window_, "组合框1")->count(), 15);
  // The blacklist box starts with this hint as its real content, not as a placeholder.
  EXPECT_EQ(blacklist_->toPlainText(), q("设置需要拉黑或不回复的QQ号"));
}

TEST_F(SettingsWindowTest, ColourEditRuleOnLeaving) {
  // Random colour is on in a fresh form, so this click turns it off and enables the colour edit.
  QTest::mouseClick(random_colour_, Qt::LeftButton);  // random colour off: the edit opens
  ASSERT_TRUE(colour_->isEnabled());
  struct Case {
    const char* typed;
    const char* shown;
  };
  // Exactly six hex digits are kept and upper-cased, as "ff00aa" gives "FF00AA"; anything else,
  // such as three digits, a non-hex letter, seven digits or Chinese text, becomes "FFFFFF".
  const Case cases[] = {
      {"ff00aa", "FF00AA"}, {"F00", "FFFFFF"},     {"1a2B3c", "1A2B3C"},
      {"12345g", "FFFFFF"}, {"0000000", "FFFFFF"}, {"颜色颜色颜", "FFFFFF"},
  };
  for (const Case& c : cases) {
    type_and_leave(colour_, q(c.typed), name_);
    EXPECT_EQ(colour_->text(), q(c.shown)) << c.typed;
    // The form keeps the value as shown, after the rule has been applied.
    EXPECT_EQ(form_.colour, c.shown) << c.typed;
  }
}

TEST_F(SettingsWindowTest, ClearingTheColourShowsZeroAtOnce) {
  QTest::mouseClick(random_colour_, Qt::LeftButton);
  focus(colour_);
  QTest::keyClick(colour_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(colour_, Qt::Key_Backspace);
  // Emptying the box shows "0" at once and writes it to the form, before the edit is left.
  EXPECT_EQ(colour_->text(), q("0"));
  EXPECT_EQ(form_.colour, "0");
  focus(name_);
  // Leaving then applies the six-digit rule, so "0" becomes "FFFFFF".
  EXPECT_EQ(colour_->text(), q("FFFFFF"));
  EXPECT_EQ(form_.colour, "FFFFFF");
}

TEST_F(SettingsWindowTest, PercentageRuleOnLeaving) {
  auto* shake_reply = child<QLineEdit>(&window_, "编辑框6");
  struct Case {
    const char* typed;
    const char* shown;
  };
  // Values outside 1 to 100 and text that does not read as a number become "100"; a leading zero
  // is dropped ("050" gives "50") and a trailing "%" too ("30%" gives "30").
  const Case cases[] = {{"0", "100"},  {"101", "100"}, {"abc", "100"}, {"-5", "100"},
                        {"050", "50"}, {"30%", "30"},  {"100", "100"}, {"1", "1"}};
  for (const Case& c : cases) {
    type_and_leave(percentage_, q(c.typed), shake_reply);
    EXPECT_EQ(percentage_->text(), q(c.shown)) << c.typed;
    EXPECT_EQ(form_.reply_probability, c.shown) << c.typed;
  }
}

TEST_F(SettingsWindowTest, RandomColourDisablesTheColourEdit) {
  EXPECT_FALSE(colour_->isEnabled());  // on in a fresh form
  QTest::mouseClick(random_colour_, Qt::LeftButton);
  EXPECT_TRUE(colour_->isEnabled());
  EXPECT_FALSE(form_.random_colour);
  QTest::mouseClick(random_colour_, Qt::LeftButton);
  EXPECT_FALSE(colour_->isEnabled());
  EXPECT_TRUE(form_.random_colour);

  // Stored settings: the edit follows the loaded switch when the window is shown again.
  for (const bool stored : {false, true}) {
    // Hidden first so that show() reloads the controls from the changed form, as happens with
    // stored settings.
    window_.hide();
    form_.random_colour = stored;
    window_.show();
    EXPECT_EQ(random_colour_->isChecked(), stored);
    EXPECT_EQ(colour_->isEnabled(), !stored);
  }
}

TEST_F(SettingsWindowTest, BlacklistLineBreaksBecomeCommasOnLeaving) {
  window_.tabs().setCurrentIndex(0);
  focus(blacklist_);
  blacklist_->selectAll();
  QTest::keyClick(blacklist_, Qt::Key_Delete);
  for (const char* line : {"10001", "10002", "10003"}) {
    type_text(blacklist_, q(line));
    QTest::keyClick(blacklist_, Qt::Key_Return);
  }
  type_text(blacklist_, q("坏人"));
  // While typing, the form already holds the text with CR LF line breaks between lines.
  EXPECT_EQ(form_.blacklist, gbk("10001\r\n10002\r\n10003\r\n坏人"));  // the core's line breaks
  focus(name_);
  // Leaving the box turns each line break into a comma, in the box and in the form.
  EXPECT_EQ(blacklist_->toPlainText(), q("10001,10002,10003,坏人"));
  EXPECT_EQ(form_.blacklist, gbk("10001,10002,10003,坏人"));
}

TEST_F(SettingsWindowTest, AddingTwiceGivesTwoDefaultRows) {
  window_.tabs().setCurrentIndex(3);
  auto* add = child<QPushButton>(&window_, "按钮2");
  QTest::mouseClick(add, Qt::LeftButton);
  QTest::mouseClick(add, Qt::LeftButton);
  // Each add appends a row with these fixed GBK texts; adding twice gives two equal rows.
  const GroupAdminRow expected{gbk("群号"), gbk("成员"), gbk("理由")};
  ASSERT_EQ(rows().size(), 2u);
  EXPECT_EQ(rows()[0], expected);
  EXPECT_EQ(rows()[1], expected);
  EXPECT_EQ(window_.group_admin_page().model().rowCount(), 2);
  // A new row is not selected, so the page still has no current row.
  EXPECT_EQ(window_.group_admin_page().current_row(), -1);  // adding does not select
}

TEST_F(SettingsWindowTest, TypingEditsTheCurrentGroupRow) {
  form_.group_admin_rows = {{"1", "a", "x"}, {"2", "b", "y"}};
  window_.show_form();
  struct Case {
    int row;
    const char* edit;
    int column;
    const char* typed;
    std::vector<GroupAdminRow> after;
  };
  // The cases run in order on one window, so each "after" builds on the rows left by the case
  // before it; the last case has no current row, and typing then changes nothing.
  const std::vector<Case> cases = {
      {1, "编辑框9", 0, "345", {{"1", "a", "x"}, {"345", "b", "y"}}},
      {0, "编辑框8", 1, "[t*]", {{"1", "[t*]", "x"}, {"345", "b", "y"}}},
      {0, "编辑框10", 2, "不欢迎", {{"1", "[t*]", gbk("不欢迎")}, {"345", "b", "y"}}},
      {-1, "编辑框9", 0, "999", {{"1", "[t*]", gbk("不欢迎")}, {"345", "b", "y"}}},
  };
  window_.tabs().setCurrentIndex(3);
  for (const Case& c : cases) {
    select_group_row(c.row);
    auto* edit = child<QLineEdit>(&window_, c.edit);
    // Selecting a row shows its cell in the edit.
    EXPECT_EQ(edit->text(), window_.group_admin_page().model().cell(c.row, c.column));
    focus(edit);
    // Cleared and then typed without leaving: each keystroke is written to the current row, since
    // rows() is read at once.
    edit->clear();
    type_text(edit, q(c.typed));
    EXPECT_EQ(rows(), c.after) << c.edit << " row " << c.row;
  }
}

TEST_F(SettingsWindowTest, DeletingMakesThePreviousRowCurrent) {
  const std::vector<GroupAdminRow> three = {{"1", "a", "x"}, {"2", "b", "y"}, {"3", "c", "z"}};
  struct Case {
    std::vector<GroupAdminRow> before;
    int current;
    std::vector<GroupAdminRow> after;
    int new_current;
  };
  // The row before the deleted one becomes current, or row 0 when the first row goes, or no row
  // (-1) when the list becomes empty; with no current row nothing is deleted.
  const std::vector<Case> cases = {
      {three, 0, {three[1], three[2]}, 0},
      {three, 1, {three[0], three[2]}, 0},
      {three, 2, {three[0], three[1]}, 1},
      {{three[0]}, 0, {}, -1},
      {three, -1, three, -1},  // no current row: nothing happens
  };
  window_.tabs().setCurrentIndex(3);
  for (const Case& c : cases) {
    form_.group_admin_rows = c.before;
    // show_form reloads the page from form_, so each case starts from its own rows.
    window_.show_form();
    select_group_row(c.current);
    QTest::mouseClick(child<QPushButton>(&window_, "按钮3"), Qt::LeftButton);
    EXPECT_EQ(rows(), c.after) << "deleting " << c.current;
    EXPECT_EQ(window_.group_admin_page().current_row(), c.new_current) << "deleting " << c.current;
    const GroupAdminRow shown =
        c.new_current >= 0 ? c.after[static_cast<std::size_t>(c.new_current)] : GroupAdminRow{};
    // The edits show text, while the row holds GBK, so the text is converted before comparing.
    EXPECT_EQ(to_gbk(edit_text("编辑框9")), shown.group);
    EXPECT_EQ(to_gbk(edit_text("编辑框8")), shown.members);
    EXPECT_EQ(to_gbk(edit_text("编辑框10")), shown.reason);
  }
}

TEST_F(SettingsWindowTest, WordEditorButtonShowsTheEditor) {
  window_.tabs().setCurrentIndex(2);
  QTest::mouseClick(child<QPushButton>(&window_, "按钮4"), Qt::LeftButton);
  EXPECT_EQ(editor_requests_, 1);
}

// Closing stores every file, then publishes the values as stored, and only hides the window.
TEST_F(SettingsWindowTest, ClosingSavesThenTakesTheSnapshot) {
  type_and_leave(name_, q("小诺"), percentage_);
  type_and_leave(percentage_, q("30%"), name_);
  // "选择框2" is the auto-reply switch, as ClosingPublishesTheRobotsSettings shows; "选择框8" turns the
  // group-admin system on.
  child<QCheckBox>(&window_, "选择框2")->setChecked(true);
  child<QCheckBox>(&window_, "选择框8")->setChecked(true);
  // Adds one default group-admin row, which is why group.ini later holds "群号", "成员" and "理由" and
  // the hub holds one rule.
  QTest::mouseClick(child<QPushButton>(&window_, "按钮2"), Qt::LeftButton);
  // Still typing in the blacklist when the window closes: the line break must not be stored.
  window_.tabs().setCurrentIndex(0);
  focus(blacklist_);
  blacklist_->setPlainText(q("111\n222"));

  // close() returns false because closing is refused: the window is only hidden and keeps its
  // loaded state.
  EXPECT_FALSE(window_.close());  // refused: the window stays loaded
  EXPECT_FALSE(window_.isVisible());
  EXPECT_TRUE(prompt_.messages().empty());

  const std::string settings = read_bytes(folder_.config() / "vxset.ini");
  for (const char* line : {"[号码设置]\r\n不回复的号码=111,222\r\n", "机器人姓名=小诺\r\n",
                           "回复几率=30\r\n", "[群管系统]\r\n启用=真\r\n"}) {
    EXPECT_NE(settings.find(gbk(line)), std::string::npos) << line;
  }
  // The one row's three fields are written one per line, joined by CR LF, with no trailing break.
  EXPECT_EQ(read_bytes(folder_.config() / "group.ini"), gbk("群号\r\n成员\r\n理由"));

  const auto robot = hub_.robot.get();
  EXPECT_EQ(robot->robot_name, gbk("小诺"));
  EXPECT_EQ(robot->reply_probability, "30");
  EXPECT_EQ(robot->blacklist, "111,222");
  // The switch is published to the hub even though it is not written to the file, as the reload
  // below shows.
  EXPECT_TRUE(robot->auto_reply);
  EXPECT_TRUE(robot->group_admin);
  // The font size that was never touched is published at its default of "10".
  EXPECT_EQ(robot->font_size, "10");
  ASSERT_EQ(hub_.group_admin.get()->size(), 1u);

  // What was stored comes back into a fresh form.
  SettingsForm reloaded = SettingsForm::initial();
  store_.load_settings(reloaded);
  EXPECT_EQ(reloaded.robot_name, gbk("小诺"));
  EXPECT_EQ(reloaded.blacklist, "111,222");
  EXPECT_FALSE(reloaded.auto_reply);  // never stored
}

TEST_F(SettingsWindowTest, FailedSaveIsShownAndTheSnapshotStillTaken) {
  std::filesystem::remove_all(folder_.config());
  // A file where the config folder should be makes every write into it fail.
  write_bytes(folder_.config(), "not a folder");
  type_and_leave(name_, q("小诺"), percentage_);
  window_.close();
  ASSERT_EQ(prompt_.messages().size(), 1u);
  EXPECT_NE(prompt_.messages()[0].find("设置保存失败"), std::string::npos);
  // The failure is reported, but the typed name is still published to the hub.
  EXPECT_EQ(hub_.robot.get()->robot_name, gbk("小诺"));
  EXPECT_FALSE(window_.isVisible());
}

#ifdef SAMPLE_PLUGIN_DIR
TEST_F(SettingsWindowTest, TickingAPluginSwitchesItAtOnce) {
  std::filesystem::copy_file(std::filesystem::path(SAMPLE_PLUGIN_DIR) / "echo.vxp.so",
                             folder_.plugin() / "echo.vxp.so");
  window_.tabs().setCurrentIndex(1);
  QTest::mouseClick(child<QLabel>(&window_, "标签23"), Qt::LeftButton);  // "刷新"
  PluginListModel& model = window_.plugin_page().model();
  // The list fills after the click without blocking, so its row count is polled.
  WAIT_EQ(model.rowCount(), 1);
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), q("echo.vxp.so"));
  for (const bool on : {true, false}) {
    ASSERT_TRUE(
        model.setData(model.index(0, 0), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
    // Each tick changes the host's entry at once, without waiting for a save.
    EXPECT_EQ(plugins_.entries()[0].enabled, on);
  }
  // The switch reaches its file with the next save, when the window closes.
  model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole);
  // Before the close, the plug-in's settings file has not been written.
  EXPECT_FALSE(std::filesystem::exists(folder_.plugin() / "echo.vxp.so.ini"));
  window_.close();
  // The save on close writes the enabled state as "1".
  EXPECT_EQ(read_bytes(folder_.plugin() / "echo.vxp.so.ini"), "1");
}
#endif

#ifdef TEST_PLUGIN_DIR
// "刷新" while a plug-in is stuck in a call: the window keeps handling events and the list
// shows the refreshed plug-ins, all before the stuck call returns.
TEST_F(SettingsWindowTest, RefreshNeverWaitsForAPluginCall) {
  std::filesystem::copy_file(std::filesystem::path(TEST_PLUGIN_DIR) / "blocking.vxp.so",
                             folder_.plugin() / "blocking.vxp.so");
  plugins_.refresh_plugins();
  ASSERT_EQ(plugins_.entries().size(), 1u);
  novrel::testing::BlockingPlugin blocking(folder_.plugin() / "blocking.vxp.so");
  const PluginEntry stuck = plugins_.entries()[0];
  // The stuck call runs on its own thread, so the test thread stays free to drive the window.
  std::thread poll([&] { plugins_.invoke_plugin(stuck, "x"); });
  // Makes sure the plug-in is really inside its call before the refresh starts.
  ASSERT_TRUE(blocking.wait_blocked());

  std::filesystem::copy_file(std::filesystem::path(TEST_PLUGIN_DIR) / "counter.vxp.so",
                             folder_.plugin() / "counter.vxp.so");
  window_.tabs().setCurrentIndex(1);
  QTest::mouseClick(child<QLabel>(&window_, "标签23"), Qt::LeftButton);  // "刷新"
  PluginListModel& model = window_.plugin_page().model();
  // Both plug-ins must show within half the blocking plug-in's limit, well before that limit can
  // free the stuck call.
  WAIT_EQ_WITHIN(model.rowCount(), 2, novrel::testing::BlockingPlugin::kLimitMs / 2);
  EXPECT_EQ(blocking.blocked_calls(), 1) << "the window waited for the plug-in";

  blocking.release();
  poll.join();
  // The call ended by the test's release rather than by the plug-in's watchdog, so it was still
  // stuck for the whole refresh.
  EXPECT_FALSE(blocking.released_by_watchdog());
}
#endif

// The window as the main window makes it: over the robot's own form, store and words.
class SettingsWindowInRobotTest : public ::testing::Test {
 protected:
  // The observer is added for the length of each test and removed in TearDown, before the members
  // are destroyed.
  void SetUp() override { app_.observers().add(&events_); }
  void TearDown() override { app_.observers().remove(&events_); }

  TempFolder folder_;
  FakeWebClient web_;
  ServerSettings servers_ = ServerSettings::defaults();
  SessionState session_;
  CoreEvents events_;
  // The app works in the temporary root, so its settings files land in folder_.config().
  RobotApp app_{WorkingFolder(folder_.root()), Services{web_, servers_, session_}};
  ScriptedPrompt prompt_;
  std::unique_ptr<SettingsWindow> window_{make_settings_window(
      {app_.settings_form(), app_.settings_store(), app_.plugins(), prompt_}, app_.words(), events_,
      nullptr)};
};

TEST_F(SettingsWindowInRobotTest, WordEditorShowsPairsLearnedByChat) {
  ASSERT_TRUE(show_active(window_.get()));
  window_->tabs().setCurrentIndex(2);
  QTest::mouseClick(child<QPushButton>(window_.get(), "按钮4"), Qt::LeftButton);
  // The editor is looked up as a child of the settings window, where the click creates it.
  auto* editor = window_->findChild<ReplyEditorWindow*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());

  // The pair is learned off the UI thread and the thread is joined, so the editor's model only
  // changes once queued calls are run.
  std::thread poll_thread([&] { app_.words().learn_pair(gbk("你是谁"), gbk("机器人")); });
  poll_thread.join();
  // Runs queued calls until the learned pair reaches the model, or fails after five seconds.
  ASSERT_TRUE(process_until([&] { return editor->model().rowCount() == 1; }));
  EXPECT_EQ(editor->model().cell(0, 0), q("你是谁"));
  EXPECT_EQ(editor->model().cell(0, 1), q("机器人"));
}

TEST_F(SettingsWindowInRobotTest, ClosingPublishesTheRobotsSettings) {
  ASSERT_TRUE(show_active(window_.get()));
  child<QCheckBox>(window_.get(), "选择框2")->setChecked(true);
  window_->close();
  // Closing publishes into the app's own hub and writes vxset.ini under the app's config folder.
  EXPECT_TRUE(app_.settings_hub().robot.get()->auto_reply);
  EXPECT_TRUE(std::filesystem::exists(folder_.config() / "vxset.ini"));
}

}  // namespace
}  // namespace novrel::ui::test
