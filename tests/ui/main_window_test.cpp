/*
 * Tests the main window built over a RobotApp whose fake web client answers only what a test sets,
 * with a CoreEvents observer carrying the core's reports to the window and a ScriptedPrompt
 * recording its messages and questions. Many reports are raised from a separate std::thread and
 * the tests wait for the window to show them; where the result must be seen at once, posted
 * MetaCall events are delivered by hand first. Work the window runs in the background is counted
 * by background_calls(). TearDown waits for that count to reach zero, then takes the window, the
 * observer and the app down in the reverse of SetUp's order.
 */
#include <QAbstractButton>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <future>
#include <memory>

#include "core/runtime/robot_app.h"
#include "core/session/status_names.h"
#include "support/temp_folder.h"
#include "ui/contact_list_model.h"
#include "ui/core_events.h"
#include "ui/desktop_shell.h"
#include "ui/desktop_test_support.h"
#include "ui/loading_popup.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/message_box_window.h"
#include "ui/pictures_window.h"
#include "ui/send_message_dialog.h"
#include "ui/signature_box.h"
#include "ui/splash_window.h"
#include "ui/tray_handler.h"

namespace novrel::ui::test {
namespace {

// The main window over a robot whose servers never answer; nothing is started.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder is the app's working folder; without it nothing below can be written.
    ASSERT_TRUE(folder_.isValid());
    app_ = std::make_unique<RobotApp>(WorkingFolder(folder_.path().toStdString()),
                                      Services{web_, servers_, session_});
    app_->observers().add(&events_);
    window_ = std::make_unique<MainWindow>(main_window_links(*app_, prompt_, events_));
    window_->set_effects_enabled(false);
    window_->show();
  }
  void TearDown() override {
    // Waits up to 5000 ms so that no background call is still running when the window and then the
    // app are destroyed.
    WAIT_EQ_WITHIN(window_->background_calls(), 0, 5000);
    window_.reset();
    // events_ is declared after app_, so without these explicit steps it would be destroyed while
    // the app still listed it as an observer.
    app_->observers().remove(&events_);
    app_.reset();
  }

  // The view follows the table later, not at once, so this waits until the model shows as many
  // rows as the table now holds.
  void put_friends(std::vector<FriendRow> rows) {
    app_->contacts().friends().reset(std::move(rows));
    WAIT_EQ(window_->friend_view().model()->rowCount(),
            static_cast<int>(app_->contacts().friends().rows().size()));
  }
  void put_groups(std::vector<GroupRow> rows) {
    app_->contacts().groups().reset(std::move(rows));
    WAIT_EQ(window_->group_view().model()->rowCount(),
            static_cast<int>(app_->contacts().groups().rows().size()));
  }
  static void select_row(QTreeView& view, int row) {
    view.setCurrentIndex(view.model()->index(row, 0));
  }
  static void double_click_row(QTreeView& view, int row) {
    // Aims at column 1 of the row; a single click comes first so the row is current before the
    // double click.
    const QRect cell = view.visualRect(view.model()->index(row, 1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell.center());
  }
  static void right_click(QTreeView& view, QPoint at) {
    // Builds the context-menu event by hand at a viewport point, with its global position mapped
    // from that point, and delivers it straight to the viewport.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
  }
  QPushButton* message_box_button() { return child<QPushButton>(window_.get(), "按钮2"); }

  // Member order matters: the folder and fakes outlive app_, and window_, declared last, goes
  // first.
  QTemporaryDir folder_;
  FakeWebClient web_;
  ServerSettings servers_ = ServerSettings::defaults();
  SessionState session_;
  std::unique_ptr<RobotApp> app_;
  CoreEvents events_;
  ScriptedPrompt prompt_;
  std::unique_ptr<MainWindow> window_;
};

// WebQQ offers every presence control; OneBot's lack of them is shown in the desktop sign-in.
TEST_F(MainWindowTest, WebQqPresenceControlsAreEnabled) {
  EXPECT_TRUE(child<QComboBox>(window_.get(), "组合框1")->isEnabled());
  EXPECT_TRUE(child<SignatureBox>(window_.get(), "签名框")->isEnabled());
  for (QMenu* menu : {&window_->friend_menu(), &window_->group_menu()}) {
    for (QAction* action : menu->actions()) {
      EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    }
  }
}

TEST_F(MainWindowTest, MessageBoxButtonCountsUnseenEntriesUntilClicked) {
  auto add_entries = [&](int n) {
    // The decoder logs from the poll thread.
    std::thread poll([&] {
      for (int i = 0; i < n; ++i) {
        app_->message_box().add_message_box_entry(utf8_to_gbk("好友"), "hello");
      }
    });
    poll.join();
  };
  EXPECT_EQ(message_box_button()->text(), q("消息盒子"));
  add_entries(1);
  WAIT_EQ(message_box_button()->text(), q("消息盒子 1"));
  add_entries(98);
  WAIT_EQ(message_box_button()->text(), q("消息盒子 99"));
  add_entries(1);
  // 1 + 98 + 1 = 100 unseen entries: from 100 on, the label shows "99+" rather than the number.
  WAIT_EQ(message_box_button()->text(), q("消息盒子 99+"));

  // Clicking opens the message box window, sets unseen to zero and drops the number from the
  // label.
  QTest::mouseClick(message_box_button(), Qt::LeftButton);
  EXPECT_EQ(message_box_button()->text(), q("消息盒子"));
  EXPECT_EQ(app_->message_box().unseen(), 0);
  EXPECT_TRUE(window_->message_box_window().isVisible());

  // While the message box is open, new entries show up there but are not counted.
  add_entries(1);
  auto* list = child<QTreeView>(&window_->message_box_window(), "超级列表框1");
  // 101 rows: the 100 entries added before the click plus the one added while the window is open.
  WAIT_EQ(list->model()->rowCount(), 101);
  EXPECT_EQ(message_box_button()->text(), q("消息盒子"));
  EXPECT_EQ(app_->message_box().unseen(), 0);

  // Hidden again: counting starts over from zero.
  window_->message_box_window().close();
  add_entries(1);
  WAIT_EQ(message_box_button()->text(), q("消息盒子 1"));
}

TEST_F(MainWindowTest, DoubleClickOpensTheSendDialogOnTheTableIdentifiers) {
  // The QQ cell is still empty: its list-fill item has not been served.
  put_friends({{"3000001", "", utf8_to_gbk("阿明")}, {"3000002", "10002", "<i>Bob</i>"}});
  put_groups({{"9001", "7001", "", utf8_to_gbk("测试群")}});

  double_click_row(window_->friend_view(), 0);
  SendMessageDialog& dialog = window_->send_dialog();
  ASSERT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.target().target, "3000001");
  EXPECT_EQ(dialog.target().kind, kSendFriend);
  EXPECT_EQ(gbk_to_utf8(dialog.target().name), "阿明");
  EXPECT_EQ(child<QLabel>(&dialog, "标签1")->text(), q("与 阿明 聊天中"));

  // The groups' page, as the operator would open it before double-clicking a group.
  child<QTabWidget>(window_.get(), "选择夹1")->setCurrentIndex(1);
  // Only after the groups' page is shown does the double click reach the group row; the same
  // dialog then takes the group's identifier and group code.
  double_click_row(window_->group_view(), 0);
  EXPECT_EQ(dialog.target().target, "9001");
  EXPECT_EQ(dialog.target().kind, kSendGroup);
  EXPECT_EQ(dialog.target().group_code, "7001");
  EXPECT_EQ(gbk_to_utf8(dialog.target().name), "测试群");
}

TEST_F(MainWindowTest, ListsFollowTheTablesAsRowsAreFilled) {
  put_friends({{"3000001", "", "a"}, {"3000002", "", "b"}});
  const auto generation = app_->contacts().friends().generation();
  // change_row counts rows from 1: row 2 is the second row, shown at model row 1 with "2" in
  // column 0. Only that row's QQ cell changes, and the first row's stays empty.
  app_->contacts().friends().change_row(generation, 2, [](FriendRow& row) { row.qq = "10002"; });
  WAIT_EQ(window_->friend_view().model()->index(1, 1).data().toString(), q("10002"));
  EXPECT_EQ(window_->friend_view().model()->index(1, 0).data().toString(), q("2"));
  EXPECT_EQ(window_->friend_view().model()->index(0, 1).data().toString(), q(""));
}

// A refresh keeps the rows on screen while the list request runs; the new rows replace them
// when they come, showing a contact's known cells until its own are filled.
TEST_F(MainWindowTest, RefreshKeepsTheRowsUntilTheNewListComes) {
  struct Case {
    // Each case is one list (friends, then groups) with its refresh label, request path, held
    // reply, view, and the identifier and cell that must survive the refresh.
    const char* label;
    const char* path;
    const char* reply;  // 803280493 stays, 666761292 is new (groups: 1914297267, 997133412)
    QTreeView& view;
    std::function<void()> put_rows;
    std::function<bool()> table_emptied;
    const char* kept_id;
    const char* kept_cell;
  };
  const Case cases[] = {
      {"标签3", "/api/get_user_friends2",
       R"({"retcode":0,"result":{"friends":[{"flag":4,"uin":803280493,"categories":1},{"flag":4,"uin":666761292,"categories":1}],"info":[{"face":0,"flag":0,"nick":"承诺","uin":803280493},{"face":0,"flag":0,"nick":"梧桐","uin":666761292}]}})",
       window_->friend_view(),
       [&] {
         put_friends({{"803280493", "10001", utf8_to_gbk("阿明")}, {"2803938218", "10002", "b"}});
       },
       [&] { return app_->contacts().friends().rows().empty(); }, "803280493", "阿明"},
      {"标签4", "/api/get_group_name_list_mask2",
       R"({"retcode":0,"result":{"gnamelist":[{"flag":1,"name":"iQQ核心开发区","gid":1914297267,"code":1583772009},{"flag":1,"name":"iQQ","gid":997133412,"code":3990821786}]}})",
       window_->group_view(),
       [&] {
         put_groups({{"1914297267", "1583772009", "249818602", utf8_to_gbk("测试群")},
                     {"1000", "2000", "3000", "g"}});
       },
       [&] { return app_->contacts().groups().rows().empty(); }, "1914297267", "测试群"},
  };
  // For each list: fill the table, hold the server's answer open on a promise, press refresh, see
  // the table emptied while the view keeps its rows, then release the answer and check the rows
  // that replace them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.put_rows();
    QAbstractItemModel& shown = *c.view.model();
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    // The handler blocks its worker on the shared future until set_value() below, so the request
    // stays in flight while the checks in between run.
    web_.answer_with(c.path, [&, answered](const novrel::testing::RecordedRequest&) {
      answered.wait();
      return novrel::testing::reply(c.reply);
    });
    auto* refresh = child<QLabel>(window_.get(), c.label);
    QTest::mousePress(refresh, Qt::LeftButton);
    QTest::mousePress(refresh, Qt::LeftButton);  // a second press while it runs adds nothing
    // The refresh empties the table as soon as the request starts.
    WAIT_TRUE(c.table_emptied());
    WAIT_EQ(web_.count(c.path), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the emptied table's news
    // The view still shows the two old rows even though its table is empty.
    EXPECT_EQ(shown.rowCount(), 2) << "the list went blank while the request ran";
    EXPECT_EQ(shown.index(0, 2).data().toString(), q(c.kept_cell));

    answer.set_value();
    // Waits for the refresh call itself to finish before the new rows are checked.
    WAIT_EQ(window_->background_calls(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // Two rows, as in the reply: one known identifier and one new one.
    ASSERT_EQ(shown.rowCount(), 2);
    // The cells of the new rows are filled later by the send workers (not running here).
    EXPECT_EQ(shown.index(0, 2).data().toString(), q(c.kept_cell)) << "known contact";
    EXPECT_EQ(shown.index(1, 1).data().toString(), QString()) << "new contact";
    EXPECT_EQ(shown.index(1, 2).data().toString(), QString());
    // Still one request: the second press made while the first was running was not queued.
    EXPECT_EQ(web_.count(c.path), 1);
  }
  ASSERT_TRUE(window_->friend_view().model());
  // After both cases the friend view's row 1 holds the reply's second friend, not the second
  // friend put in before the refresh.
  const auto buddy = dynamic_cast<ContactListModel&>(*window_->friend_view().model()).friend_at(1);
  ASSERT_TRUE(buddy);
  EXPECT_EQ(buddy->uin, "666761292") << "the identifiers are the new list's";
}

TEST_F(MainWindowTest, MenusShowOnlyWithASelectedRowInTheirOwnList) {
  // One friend row and one group row, so row 0 of each view is the only possible selection.
  put_friends({{"3000001", "10001", "a"}});
  put_groups({{"9001", "7001", "249818602", "g"}});
  QTreeView& friends = window_->friend_view();
  QTreeView& groups = window_->group_view();
  // The same point is used for both views, since each holds a single row in the same place.
  const QPoint on_row = friends.visualRect(friends.model()->index(0, 0)).center();

  right_click(friends, on_row);
  EXPECT_FALSE(window_->friend_menu().isVisible()) << "nothing selected";

  select_row(groups, 0);
  right_click(friends, on_row);
  // A selected group row does not open the friend menu.
  EXPECT_FALSE(window_->friend_menu().isVisible()) << "a group row does not count";

  select_row(friends, 0);
  right_click(friends, on_row);
  EXPECT_TRUE(window_->friend_menu().isVisible());
  window_->friend_menu().hide();

  // Clearing the selection alone is enough to keep the group menu from showing.
  groups.clearSelection();
  right_click(groups, on_row);
  EXPECT_FALSE(window_->group_menu().isVisible());
  select_row(groups, 0);
  right_click(groups, on_row);
  EXPECT_TRUE(window_->group_menu().isVisible());
  window_->group_menu().hide();

  QStringList items;
  for (QAction* action : window_->group_menu().actions()) items << action->text();
  // The group menu holds exactly three actions, in this order.
  EXPECT_EQ(items, QStringList({q("查看群资料"), q("成员列表"), q("退出该群")}));
  EXPECT_EQ(window_->friend_menu().objectName(), q("-好友菜单"));
}

TEST_F(MainWindowTest, KickShowsTheNoticeAndOfflineWithoutAStatusRequest) {
  auto* status = child<QComboBox>(window_.get(), "组合框1");
  window_->set_status_index(3);
  // The kick is reported from another thread, as the poll thread would do.
  std::thread poll([&] { app_->observers().kicked_offline(); });
  poll.join();
  // The selector moves to index 6 from the status 3 that was set before the kick.
  WAIT_EQ(status->currentIndex(), 6);
  WAIT_EQ(prompt_.messages().size(), std::size_t{1});
  EXPECT_EQ(prompt_.messages()[0], "Err0001：您的账号在另一地点登录，您已被迫下线。");
  // The selector is changed in code, not picked by the user, so no status request goes out.
  EXPECT_EQ(web_.count("/channel/"), 0) << "setting the selector from code sends nothing";
}

// The link's state as the core reports it from its own threads: the selector, the status line
// and the tray tooltip follow; only a reconnect that worked leaves a line in the message box.
TEST_F(MainWindowTest, ConnectionStateShowsInTheSelectorTheStatusLineAndTheTray) {
  auto* status = child<QComboBox>(window_.get(), "组合框1");
  auto* line = child<QLabel>(window_.get(), "连接状态");
  auto* tray = window_->findChild<TrayHandler*>();
  ASSERT_TRUE(status && line && tray);
  // The selector follows the session as the core left it when the report came.
  session_.set_status_index(3);  // 忙碌
  window_->set_status_index(3);
  struct Step {
    ConnectionState state;
    const char* reason;
    int session_status;  // the status of the session's last channel login or change
    bool channel_offline;
    const char* selector;
    const char* shown;
    std::size_t message_box_entries;
  };
  // The Online step that follows a reconnect adds the message box's first entry; Offline and the
  // later Online, reached by a status pick rather than a reconnect, leave the count at 1.
  const Step steps[] = {
      {ConnectionState::Reconnecting, "登录已失效（121）", 3, false, "正在重连…",
       "正在重连…（登录已失效（121））", 0},
      {ConnectionState::Reconnecting, "", 3, false, "正在重连…", "正在重连…", 0},
      {ConnectionState::Online, "", 3, false, "忙碌", "在线", 1},
      {ConnectionState::Offline, "重新登录失败", 3, true, "离线", "离线（重新登录失败）", 1},
      // Back from offline by the operator's pick of 离开: not a reconnect.
      {ConnectionState::Online, "", 2, false, "离开", "在线", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.shown);
    // The session is set before each report, because the selector takes its text from the session
    // at the moment the report arrives.
    session_.set_status_index(step.session_status);
    session_.set_channel_offline(step.channel_offline);
    // The report comes from a thread of its own and is joined; the checks then wait for the status
    // line to change.
    std::thread poll([&] {
      app_->observers().connection_changed({step.state, utf8_to_gbk(step.reason)});
    });
    poll.join();
    WAIT_EQ(line->text(), q(step.shown));
    EXPECT_EQ(status->currentText(), q(step.selector));
    EXPECT_EQ(status->toolTip(), q(step.shown));
    // The tray tooltip is the status line's text after a fixed prefix.
    EXPECT_EQ(tray->tool_tip(), q("NovrelQQ机器人 - ") + q(step.shown));
    // "正在重连…" is in the selector only while reconnecting, and never to be picked.
    const bool reconnecting = step.state == ConnectionState::Reconnecting;
    // Seven entries normally; while reconnecting an eighth is added at index 7 and stays disabled,
    // so it cannot be picked.
    ASSERT_EQ(status->count(), reconnecting ? 8 : 7);
    if (reconnecting) {
      EXPECT_FALSE(status->model()->flags(status->model()->index(7, 0)) & Qt::ItemIsEnabled);
    }
    const auto entries = app_->message_box().entries();
    ASSERT_EQ(entries.size(), step.message_box_entries);
    if (!entries.empty()) {
      EXPECT_EQ(gbk_to_utf8(entries[0].category), "系统");
      EXPECT_EQ(gbk_to_utf8(entries[0].text), "已重新连接，恢复在线。");
    }
  }
  EXPECT_EQ(web_.count("/channel/"), 0) << "the selector changed from code sends nothing";
}

TEST_F(MainWindowTest, RefusedPluginIsShownInAMessageBox) {
  // The refusal is reported from a thread of its own; the window passes the text, converted from
  // GBK, to the prompt unchanged.
  std::thread refresh(
      [&] { app_->observers().plugin_refused(utf8_to_gbk("插件 newer.vxp.so 被跳过")); });
  refresh.join();
  WAIT_EQ(prompt_.messages().size(), std::size_t{1});
  EXPECT_EQ(prompt_.messages()[0], "插件 newer.vxp.so 被跳过");
}

TEST_F(MainWindowTest, PickingAStatusSendsItOffTheUiThread) {
  window_->status_picked(3);
  // The request goes out from a background call, so the test waits for it; status 3 goes out as
  // busy.
  WAIT_EQ(web_.count("newstatus=busy"), 1);
}

TEST_F(MainWindowTest, ComingBackFromOfflineSaysSoWhenTheServerRefuses) {
  auto* status = child<QComboBox>(window_.get(), "组合框1");
  struct Case {
    const char* login_reply;
    bool back_online;
  };
  // Three login replies to the same pick: none, a refusal with retcode 103, and a success carrying
  // a new session.
  const Case cases[] = {
      {"", false},                                // no answer
      {R"({"retcode":103,"errmsg":""})", false},  // refused
      {R"({"retcode":0,"result":{"uin":2735534596,"vfwebqq":"v2","psessionid":"p2"}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login_reply);
    // Answers, requests and prompt messages are cleared for each case, so the counts below cover
    // only this case.
    web_.forget_answers();
    web_.answer("/channel/login2", c.login_reply);
    web_.forget_requests();
    prompt_.forget_what_was_said();
    session_.set_channel_offline(true);
    window_->set_status_index(kOfflineStatusIndex);

    // The operator picks "忙碌" while offline.
    status->setCurrentIndex(3);
    // Emitting activated stands in for the user's pick; setCurrentIndex alone is a change from
    // code and sends nothing.
    emit status->activated(3);
    WAIT_EQ(web_.count("/channel/login2"), 1);
    WAIT_EQ(window_->background_calls(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the call's result

    EXPECT_EQ(session_.channel_offline(), !c.back_online);
    // Only a successful login keeps the picked status; otherwise the selector goes back to the
    // offline index.
    EXPECT_EQ(status->currentIndex(), c.back_online ? 3 : kOfflineStatusIndex);
    EXPECT_EQ(prompt_.messages(), c.back_online
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{"服务器拒绝了登录，仍为离线。"});
    // From offline, the pick is sent as a channel login, never as a status change.
    EXPECT_EQ(web_.count("/channel/change_status2"), 0);
  }
}

TEST_F(MainWindowTest, SendDialogReadsTheRobotsAutoReplySwitch) {
  put_friends({{"3000001", "10001", utf8_to_gbk("阿明")}});
  double_click_row(window_->friend_view(), 0);
  SendMessageDialog& dialog = window_->send_dialog();
  ASSERT_TRUE(dialog.isVisible());
  auto* edit = child<QPlainTextEdit>(&dialog, "编辑框1");
  auto* send = child<QPushButton>(&dialog, "按钮8");

  // Off, as at every start without the switch: nothing goes and the text stays.
  edit->setPlainText(q("你好"));
  QTest::mouseClick(send, Qt::LeftButton);
  // With auto-reply off, a send is refused with a message and the typed text is kept.
  EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"自动回复已关闭，消息未发送。"});
  EXPECT_EQ(edit->toPlainText(), q("你好"));

  RobotSettings on;
  on.auto_reply = true;
  // Published through the settings hub; the dialog picks up the new value without being reopened.
  app_->settings_hub().robot.publish(on);
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_TRUE(edit->toPlainText().isEmpty());
  // Still one message: the send went through, cleared the box and said nothing.
  EXPECT_EQ(prompt_.messages().size(), 1u);
}

TEST_F(MainWindowTest, CancelAtTheClosingQuestionKeepsEverythingRunning) {
  bool ended = false;
  window_->set_end_program([&] { ended = true; });
  // Queues the answer to the next question: here, Cancel.
  prompt_.answer(false);
  window_->close();
  WAIT_EQ(prompt_.questions().size(), std::size_t{1});
  WAIT_EQ(window_->background_calls(), 0);
  // Delivers whatever the finished background work posted, so a late end or logout would show up
  // in the checks below.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ended);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(session_.shutting_down());
  EXPECT_EQ(web_.count("/channel/logout2"), 0);

  prompt_.answer(true);
  window_->close();
  WAIT_TRUE(ended);
  EXPECT_TRUE(session_.shutting_down());
  EXPECT_EQ(web_.count("/channel/logout2"), 1);
}

// Both ways to end sign out under the busy popup and keep what was learned by chat when told
// to; the stop signal asks nothing and keeps it (the save question's default answer). The
// signal goes first: it is ignored once a close has signed out.
TEST_F(MainWindowTest, EndingSignsOutUnderTheBusyPopup) {
  // A config folder exists, so the save at close can succeed.
  std::filesystem::create_directories(folder_.path().toStdString() + "/config");
  std::atomic<int> busy_at_sign_out{-1};
  // Records whether the busy popup was up while the sign-out request was being served.
  web_.answer_with("/channel/logout2", [&](const novrel::testing::RecordedRequest&) {
    busy_at_sign_out = prompt_.busy() ? 1 : 0;
    return novrel::testing::reply("");
  });
  struct Case {
    const char* name;
    bool by_signal;
    std::size_t questions;
  };
  // The stop signal asks no questions; a close asks two, one to close and one to store what was
  // learned.
  for (const Case& c : {Case{"stop signal", true, 0}, Case{"close", false, 2}}) {
    SCOPED_TRACE(c.name);
    busy_at_sign_out = -1;
    web_.forget_requests();
    prompt_.forget_what_was_said();
    // A pair learned by chat, so each ending has unsaved learning to store.
    ASSERT_TRUE(app_->words().learn_pair("q", std::string("a ") + c.name));
    bool ended = false;
    window_->set_end_program([&] { ended = true; });
    if (c.by_signal) {
      window_->close_on_stop_signal();
      // A second signal makes no second request or end.
      window_->close_on_stop_signal();  // a second signal adds nothing
    } else {
      prompt_.answer(true);  // close
      prompt_.answer(true);  // store the learned pairs
      window_->close();
    }
    WAIT_TRUE(ended);
    EXPECT_EQ(prompt_.questions().size(), c.questions) << prompt_.transcript();
    EXPECT_EQ(web_.count("/channel/logout2"), 1);
    EXPECT_EQ(busy_at_sign_out.load(), 1);
    EXPECT_FALSE(prompt_.busy());
    EXPECT_TRUE(session_.shutting_down());
    // In both ways of ending the learned pair was stored.
    EXPECT_FALSE(app_->words().unsaved_learning());
  }
}

// OK at both questions with pairs learned by chat: the pairs are stored, and a save that
// fails is told like every other failed save before the program ends.
TEST_F(MainWindowTest, SaveAtCloseStoresLearnedPairsOrTellsWhyNot) {
  const std::filesystem::path config = folder_.path().toStdString() + "/config";
  struct Case {
    const char* name;
    bool config_folder;  // without it nothing can be written
    bool told;
  };
  // Order matters: the first case fails and leaves its pair unsaved, so the second case stores
  // both pairs and reply.ini holds 2.
  for (const Case& c :
       {Case{"no config folder", false, true}, Case{"config folder", true, false}}) {
    if (c.config_folder) std::filesystem::create_directories(config);
    ASSERT_TRUE(app_->words().learn_pair("q", std::string("a") + c.name));
    ASSERT_TRUE(app_->words().unsaved_learning());
    const std::size_t told_before = prompt_.messages().size();
    bool ended = false;
    window_->set_end_program([&] { ended = true; });
    prompt_.answer(true);  // close
    prompt_.answer(true);  // store the learned pairs
    window_->close();
    WAIT_TRUE(ended);
    EXPECT_EQ(prompt_.messages().size(), told_before + (c.told ? 1 : 0)) << c.name;
    if (c.told) {
      EXPECT_NE(prompt_.messages().back().find("词库保存失败"), std::string::npos)
          << prompt_.messages().back();
      // After a failed save the learning stays marked unsaved.
      EXPECT_TRUE(app_->words().unsaved_learning()) << c.name;
    } else {
      EXPECT_FALSE(app_->words().unsaved_learning()) << c.name;
      EXPECT_EQ(parse_word_pairs(novrel::testing::read_bytes(config / "reply.ini")).size(), 2u);
    }
  }
}

TEST_F(MainWindowTest, SignatureIsStoredOnlyWhenLeftChanged) {
  auto* box = child<SignatureBox>(window_.get(), "签名框");
  // Sets the signature the box shows, stored as GBK.
  window_->show_account({}, "nick", utf8_to_gbk("旧签名"));
  auto focus = [&](QEvent::Type type) {
    QFocusEvent event(type, Qt::OtherFocusReason);
    QApplication::sendEvent(box, &event);
  };

  focus(QEvent::FocusIn);
  EXPECT_TRUE(box->editing_look());
  focus(QEvent::FocusOut);
  EXPECT_FALSE(box->editing_look());
  // On leaving, the box takes this background colour again.
  EXPECT_EQ(box->palette().color(QPalette::Base), QColor(248, 251, 253));

  focus(QEvent::FocusIn);
  box->setText(q("新签名"));
  focus(QEvent::FocusOut);
  // Leaving with changed text stores it, and the box then reads the signature back from the
  // server.
  WAIT_EQ(web_.count("/api/get_single_long_nick2"), 1);
  EXPECT_EQ(web_.count("/api/set_long_nick2"), 1);
  // The box shows what the server holds now: nothing, from this server.
  WAIT_EQ(box->text(), QString());
  EXPECT_EQ(web_.count("/api/set_long_nick2"), 1) << "the unchanged visits sent nothing";
}

TEST_F(MainWindowTest, SignatureBoxHoldsAtMost450GbkBytes) {
  auto* box = child<SignatureBox>(window_.get(), "签名框");
  box->clear();
  // 449 ASCII characters take 449 GBK bytes.
  QTest::keyClicks(box, QString(449, QChar('a')));
  // 449 + 2 = 451 bytes, over the 450 limit, so the insert is refused whole.
  box->insert(q("汉"));  // two bytes: one too many
  EXPECT_EQ(box->text().size(), 449);
  QTest::keyClick(box, Qt::Key_B);
  // A one-byte character fits, giving exactly 450.
  EXPECT_EQ(box->text().size(), 450);
}

TEST_F(MainWindowTest, MessageBoxExportsAndClearsWithoutTouchingTheCounter) {
  app_->message_box().add_message_box_entry(utf8_to_gbk("好友"),
                                            utf8_to_gbk("来自好友：1的消息：你好"));
  // The message box window is hidden here, so the new entry is counted.
  WAIT_EQ(message_box_button()->text(), q("消息盒子 1"));
  MessageBoxWindow& box = window_->message_box_window();
  auto* list = child<QTreeView>(&box, "超级列表框1");
  WAIT_EQ(list->model()->rowCount(), 1);
  list->setCurrentIndex(list->model()->index(0, 0));
  EXPECT_EQ(child<QPlainTextEdit>(&box, "编辑框1")->toPlainText(), q("来自好友：1的消息：你好"));

  // The export button; the notice gives a file name relative to the working folder, after a fixed
  // first line.
  QTest::mouseClick(child<QPushButton>(&box, "按钮1"), Qt::LeftButton);
  ASSERT_EQ(prompt_.messages().size(), 1u);
  const std::string notice = prompt_.messages()[0];
  const std::string prefix = "导出完毕，文件名为\r\n";
  ASSERT_EQ(notice.rfind(prefix, 0), 0u) << notice;
  EXPECT_TRUE(
      QFile::exists(folder_.filePath(QString::fromStdString(notice.substr(prefix.size())))));

  // Clearing empties the list and the text box but leaves the button's unseen count at 1.
  QTest::mouseClick(child<QPushButton>(&box, "按钮2"), Qt::LeftButton);
  WAIT_EQ(list->model()->rowCount(), 0);
  EXPECT_TRUE(child<QPlainTextEdit>(&box, "编辑框1")->toPlainText().isEmpty());
  EXPECT_EQ(message_box_button()->text(), q("消息盒子 1"));

  // Nowhere to write: the failure is told.
  ASSERT_TRUE(folder_.remove());
  QTest::mouseClick(child<QPushButton>(&box, "按钮1"), Qt::LeftButton);
  ASSERT_EQ(prompt_.messages().size(), 2u);
  EXPECT_EQ(prompt_.messages()[1], "导出失败");
}

// Minimised, the window goes to the notification area only where there is one; elsewhere
// it stays minimised (hidden it could not be brought back).
TEST_F(MainWindowTest, MinimisingHidesOnlyWithANotificationArea) {
  auto* tray = window_->findChild<TrayHandler*>();
  ASSERT_NE(tray, nullptr);
  window_->showMinimized();
  // Without a notification area, minimising leaves the window visible and shows no tray icon.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    QCoreApplication::processEvents();  // the deferred hide would run now
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(tray->icon_shown());
    return;
  }
  WAIT_TRUE(!window_->isVisible());
  EXPECT_TRUE(tray->icon_shown());
  // Restoring from the tray shows the window un-minimised and removes the icon.
  tray->restore_window();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_FALSE(tray->icon_shown());
}

// Every text the windows show (the main window with the windows it owns, the login window,
// the splash and the loading popup) is GBK text, which the program's Chinese font has glyphs
// for; a symbol outside it (an hourglass "⌛") shows as a missing-glyph box. The loading
// popup's wait sign is a picture instead.
TEST_F(MainWindowTest, WindowsShowOnlyCharactersTheFontHas) {
  // Three extra windows are built here so that their texts are checked together with the main
  // window's.
  LoadingPopup popup;
  LoginWindow login(prompt_);
  SplashWindow splash;
  QStringList texts;
  bool popup_has_picture = false;
  // Each root is checked together with all of its child widgets, the root itself included.
  for (QWidget* root : std::initializer_list<QWidget*>{&popup, &login, &splash, window_.get()}) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
      texts << widget->windowTitle() << widget->toolTip();
      for (QAction* action : widget->actions()) texts << action->text();
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        texts << label->text();
        // The popup passes only if one of its labels holds a picture.
        if (root == &popup && !label->pixmap().isNull()) popup_has_picture = true;
      } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        texts << button->text();
      } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
        for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
      } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
      }
    }
  }
  for (const QString& text : texts) {
    const std::string utf8 = text.toStdString();
    // A text passes if it comes back unchanged after a round trip through GBK.
    EXPECT_EQ(gbk_to_utf8(utf8_to_gbk(utf8)), utf8) << "a character outside GBK: " << utf8;
  }
  EXPECT_TRUE(popup_has_picture);
}

TEST_F(MainWindowTest, ButtonsShowTheirWindows) {
  // Each button paired with the window it should show; each window starts out hidden.
  const std::pair<const char*, std::function<QWidget&()>> buttons[] = {
      {"按钮3", [&]() -> QWidget& { return window_->pictures_window(); }},
      {"按钮1", [&]() -> QWidget& { return window_->settings_window(); }},
      {"按钮2", [&]() -> QWidget& { return window_->message_box_window(); }},
  };
  for (const auto& [button, target] : buttons) {
    EXPECT_FALSE(target().isVisible()) << button << ": loaded hidden";
    QTest::mouseClick(child<QPushButton>(window_.get(), button), Qt::LeftButton);
    EXPECT_TRUE(target().isVisible()) << button;
    target().close();
    // Closing only hides the window, so the same instance is opened again on the next click.
    EXPECT_FALSE(target().isVisible()) << button << ": closing hides";
  }
}

TEST_F(MainWindowTest, DroppedFilesAreUploadedAndAnUnreadableOneIsReported) {
  const QString picture = folder_.filePath("photo.png");
  {
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists and can be read, though its content is not a real picture.
    file.write("not really a png");
  }
  const QString missing = folder_.filePath("gone.png");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(picture), QUrl::fromLocalFile(missing)});
  auto* area = child<QGroupBox>(&window_->pictures_window(), "分组框1");
  window_->pictures_window().show();
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &enter);
  // The group box must accept the drag before the drop can be delivered.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &drop);

  WAIT_EQ(prompt_.messages().size(), std::size_t{1});
  // A single message, which names the file that could not be read.
  EXPECT_NE(prompt_.messages()[0].find("gone.png"), std::string::npos) << prompt_.messages()[0];
  EXPECT_EQ(web_.count("/cgi-bin/cface_upload"), 1) << "only the readable file goes up";
  // Each upload reloads the list (once more than the load at creation).
  WAIT_EQ(web_.count("cmd=1?"), 2);
}

}  // namespace
}  // namespace novrel::ui::test
