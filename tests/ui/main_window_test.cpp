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
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <memory>

#include "core/runtime/robot_app.h"
#include "core/session/status_names.h"
#include "support/temp_folder.h"
#include "ui/core_events.h"
#include "ui/desktop_test_support.h"
#include "ui/desktop_shell.h"
#include "ui/main_window.h"
#include "ui/message_box_window.h"
#include "ui/pictures_window.h"
#include "ui/send_message_dialog.h"
#include "ui/signature_box.h"
#include "ui/tray_handler.h"

namespace novrel::ui::test {
namespace {

// The main window over a robot whose servers never answer; nothing is started.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    app_ = std::make_unique<RobotApp>(WorkingFolder(folder_.path().toStdString()),
                                      Services{web_, servers_, session_});
    app_->observers().add(&events_);
    window_ = std::make_unique<MainWindow>(main_window_links(*app_, prompt_, events_));
    window_->set_effects_enabled(false);
    window_->show();
  }
  void TearDown() override {
    WAIT_EQ_WITHIN(window_->background_calls(), 0, 5000);
    window_.reset();
    app_->observers().remove(&events_);
    app_.reset();
  }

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
    const QRect cell = view.visualRect(view.model()->index(row, 1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, cell.center());
  }
  static void right_click(QTreeView& view, QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
  }
  QPushButton* message_box_button() { return child<QPushButton>(window_.get(), "按钮2"); }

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
  WAIT_EQ(message_box_button()->text(), q("消息盒子 99+"));

  QTest::mouseClick(message_box_button(), Qt::LeftButton);
  EXPECT_EQ(message_box_button()->text(), q("消息盒子"));
  EXPECT_EQ(app_->message_box().unseen(), 0);
  EXPECT_TRUE(window_->message_box_window().isVisible());

  // While the message box is open, new entries show up there but are not counted.
  add_entries(1);
  auto* list = child<QTreeView>(&window_->message_box_window(), "超级列表框1");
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

  double_click_row(window_->group_view(), 0);
  EXPECT_EQ(dialog.target().target, "9001");
  EXPECT_EQ(dialog.target().kind, kSendGroup);
  EXPECT_EQ(dialog.target().group_code, "7001");
  EXPECT_EQ(gbk_to_utf8(dialog.target().name), "测试群");
}

TEST_F(MainWindowTest, ListsFollowTheTablesAsRowsAreFilled) {
  put_friends({{"3000001", "", "a"}, {"3000002", "", "b"}});
  const auto generation = app_->contacts().friends().generation();
  app_->contacts().friends().change_row(generation, 2, [](FriendRow& row) { row.qq = "10002"; });
  WAIT_EQ(window_->friend_view().model()->index(1, 1).data().toString(), q("10002"));
  EXPECT_EQ(window_->friend_view().model()->index(1, 0).data().toString(), q("2"));
  EXPECT_EQ(window_->friend_view().model()->index(0, 1).data().toString(), q(""));
}

TEST_F(MainWindowTest, MenusShowOnlyWithASelectedRowInTheirOwnList) {
  put_friends({{"3000001", "10001", "a"}});
  put_groups({{"9001", "7001", "249818602", "g"}});
  QTreeView& friends = window_->friend_view();
  QTreeView& groups = window_->group_view();
  const QPoint on_row = friends.visualRect(friends.model()->index(0, 0)).center();

  right_click(friends, on_row);
  EXPECT_FALSE(window_->friend_menu().isVisible()) << "nothing selected";

  select_row(groups, 0);
  right_click(friends, on_row);
  EXPECT_FALSE(window_->friend_menu().isVisible()) << "a group row does not count";

  select_row(friends, 0);
  right_click(friends, on_row);
  EXPECT_TRUE(window_->friend_menu().isVisible());
  window_->friend_menu().hide();

  groups.clearSelection();
  right_click(groups, on_row);
  EXPECT_FALSE(window_->group_menu().isVisible());
  select_row(groups, 0);
  right_click(groups, on_row);
  EXPECT_TRUE(window_->group_menu().isVisible());
  window_->group_menu().hide();

  QStringList items;
  for (QAction* action : window_->group_menu().actions()) items << action->text();
  EXPECT_EQ(items, QStringList({q("查看群资料"), q("成员列表"), q("退出该群")}));
  EXPECT_EQ(window_->friend_menu().objectName(), q("-好友菜单"));
}

TEST_F(MainWindowTest, KickShowsTheNoticeAndOfflineWithoutAStatusRequest) {
  auto* status = child<QComboBox>(window_.get(), "组合框1");
  window_->set_status_index(3);
  std::thread poll([&] { app_->observers().kicked_offline(); });
  poll.join();
  WAIT_EQ(status->currentIndex(), 6);
  WAIT_EQ(prompt_.messages().size(), std::size_t{1});
  EXPECT_EQ(prompt_.messages()[0], "Err0001：您的账号在另一地点登录，您已被迫下线。");
  EXPECT_EQ(web_.count("/channel/"), 0) << "setting the selector from code sends nothing";
}

TEST_F(MainWindowTest, RefusedPluginIsShownInAMessageBox) {
  std::thread refresh(
      [&] { app_->observers().plugin_refused(utf8_to_gbk("插件 newer.vxp.so 被跳过")); });
  refresh.join();
  WAIT_EQ(prompt_.messages().size(), std::size_t{1});
  EXPECT_EQ(prompt_.messages()[0], "插件 newer.vxp.so 被跳过");
}

TEST_F(MainWindowTest, PickingAStatusSendsItOffTheUiThread) {
  window_->status_picked(3);
  WAIT_EQ(web_.count("newstatus=busy"), 1);
}

TEST_F(MainWindowTest, ComingBackFromOfflineSaysSoWhenTheServerRefuses) {
  auto* status = child<QComboBox>(window_.get(), "组合框1");
  struct Case {
    const char* login_reply;
    bool back_online;
  };
  const Case cases[] = {
      {"", false},                                // no answer
      {R"({"retcode":103,"errmsg":""})", false},  // refused
      {R"({"retcode":0,"result":{"uin":2735534596,"vfwebqq":"v2","psessionid":"p2"}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login_reply);
    web_.forget_answers();
    web_.answer("/channel/login2", c.login_reply);
    web_.forget_requests();
    prompt_.forget_what_was_said();
    session_.set_channel_offline(true);
    window_->set_status_index(kOfflineStatusIndex);

    // The operator picks "忙碌" while offline.
    status->setCurrentIndex(3);
    emit status->activated(3);
    WAIT_EQ(web_.count("/channel/login2"), 1);
    WAIT_EQ(window_->background_calls(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the call's result

    EXPECT_EQ(session_.channel_offline(), !c.back_online);
    EXPECT_EQ(status->currentIndex(), c.back_online ? 3 : kOfflineStatusIndex);
    EXPECT_EQ(prompt_.messages(), c.back_online
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{"服务器拒绝了登录，仍为离线。"});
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
  EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"自动回复已关闭，消息未发送。"});
  EXPECT_EQ(edit->toPlainText(), q("你好"));

  RobotSettings on;
  on.auto_reply = true;
  app_->settings_hub().robot.publish(on);
  QTest::mouseClick(send, Qt::LeftButton);
  EXPECT_TRUE(edit->toPlainText().isEmpty());
  EXPECT_EQ(prompt_.messages().size(), 1u);
}

TEST_F(MainWindowTest, CancelAtTheClosingQuestionKeepsEverythingRunning) {
  bool ended = false;
  window_->set_end_program([&] { ended = true; });
  prompt_.answer(false);
  window_->close();
  WAIT_EQ(prompt_.questions().size(), std::size_t{1});
  WAIT_EQ(window_->background_calls(), 0);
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

// OK at both questions with pairs learned by chat: the pairs are stored, and a save that
// fails is told like every other failed save before the program ends.
TEST_F(MainWindowTest, SaveAtCloseStoresLearnedPairsOrTellsWhyNot) {
  const std::filesystem::path config = folder_.path().toStdString() + "/config";
  struct Case {
    const char* name;
    bool config_folder;  // without it nothing can be written
    bool told;
  };
  for (const Case& c : {Case{"no config folder", false, true}, Case{"config folder", true, false}}) {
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
      EXPECT_TRUE(app_->words().unsaved_learning()) << c.name;
    } else {
      EXPECT_FALSE(app_->words().unsaved_learning()) << c.name;
      EXPECT_EQ(parse_word_pairs(novrel::testing::read_bytes(config / "reply.ini")).size(), 2u);
    }
  }
}

TEST_F(MainWindowTest, SignatureIsStoredOnlyWhenLeftChanged) {
  auto* box = child<SignatureBox>(window_.get(), "签名框");
  window_->show_account({}, "nick", utf8_to_gbk("旧签名"));
  auto focus = [&](QEvent::Type type) {
    QFocusEvent event(type, Qt::OtherFocusReason);
    QApplication::sendEvent(box, &event);
  };

  focus(QEvent::FocusIn);
  EXPECT_TRUE(box->editing_look());
  focus(QEvent::FocusOut);
  EXPECT_FALSE(box->editing_look());
  EXPECT_EQ(box->palette().color(QPalette::Base), QColor(248, 251, 253));

  focus(QEvent::FocusIn);
  box->setText(q("新签名"));
  focus(QEvent::FocusOut);
  WAIT_EQ(web_.count("/api/get_single_long_nick2"), 1);
  EXPECT_EQ(web_.count("/api/set_long_nick2"), 1);
  // The box shows what the server holds now: nothing, from this server.
  WAIT_EQ(box->text(), QString());
  EXPECT_EQ(web_.count("/api/set_long_nick2"), 1) << "the unchanged visits sent nothing";
}

TEST_F(MainWindowTest, SignatureBoxHoldsAtMost450GbkBytes) {
  auto* box = child<SignatureBox>(window_.get(), "签名框");
  box->clear();
  QTest::keyClicks(box, QString(449, QChar('a')));
  box->insert(q("汉"));  // two bytes: one too many
  EXPECT_EQ(box->text().size(), 449);
  QTest::keyClick(box, Qt::Key_B);
  EXPECT_EQ(box->text().size(), 450);
}

TEST_F(MainWindowTest, MessageBoxExportsAndClearsWithoutTouchingTheCounter) {
  app_->message_box().add_message_box_entry(utf8_to_gbk("好友"),
                                            utf8_to_gbk("来自好友：1的消息：你好"));
  WAIT_EQ(message_box_button()->text(), q("消息盒子 1"));
  MessageBoxWindow& box = window_->message_box_window();
  auto* list = child<QTreeView>(&box, "超级列表框1");
  WAIT_EQ(list->model()->rowCount(), 1);
  list->setCurrentIndex(list->model()->index(0, 0));
  EXPECT_EQ(child<QPlainTextEdit>(&box, "编辑框1")->toPlainText(), q("来自好友：1的消息：你好"));

  QTest::mouseClick(child<QPushButton>(&box, "按钮1"), Qt::LeftButton);
  ASSERT_EQ(prompt_.messages().size(), 1u);
  const std::string notice = prompt_.messages()[0];
  const std::string prefix = "导出完毕，文件名为\r\n";
  ASSERT_EQ(notice.rfind(prefix, 0), 0u) << notice;
  EXPECT_TRUE(
      QFile::exists(folder_.filePath(QString::fromStdString(notice.substr(prefix.size())))));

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
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    QCoreApplication::processEvents();  // the deferred hide would run now
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(tray->icon_shown());
    return;
  }
  WAIT_TRUE(!window_->isVisible());
  EXPECT_TRUE(tray->icon_shown());
  tray->restore_window();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_FALSE(tray->icon_shown());
}

TEST_F(MainWindowTest, ButtonsShowTheirWindows) {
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
    EXPECT_FALSE(target().isVisible()) << button << ": closing hides";
  }
}

TEST_F(MainWindowTest, DroppedFilesAreUploadedAndAnUnreadableOneIsReported) {
  const QString picture = folder_.filePath("photo.png");
  {
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a png");
  }
  const QString missing = folder_.filePath("gone.png");
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(picture), QUrl::fromLocalFile(missing)});
  auto* area = child<QGroupBox>(&window_->pictures_window(), "分组框1");
  window_->pictures_window().show();
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &drop);

  WAIT_EQ(prompt_.messages().size(), std::size_t{1});
  EXPECT_NE(prompt_.messages()[0].find("gone.png"), std::string::npos) << prompt_.messages()[0];
  EXPECT_EQ(web_.count("/cgi-bin/cface_upload"), 1) << "only the readable file goes up";
  // Each upload reloads the list (once more than the load at creation).
  WAIT_EQ(web_.count("cmd=1?"), 2);
}

}  // namespace
}  // namespace novrel::ui::test
