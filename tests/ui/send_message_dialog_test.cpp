/*
 * Tests for the send-message dialog, driven through its text box and send button and checked by
 * what lands in a RecordingQueue, what the ScriptedPrompt shows, and the caption and auto-reply
 * note. The fixture publishes RobotSettings into a Snapshot that the dialog is given, so calling
 * set_auto_reply between clicks changes what the next send does. Each test opens the dialog on a
 * target (GBK name, number, kind, extra), types and clicks, then reads the queued items, whose
 * text is GBK.
 */
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include "ui/desktop_test_support.h"
#include "ui/send_message_dialog.h"

namespace novrel::ui::test {
namespace {

// The dialog with the auto-reply switch on unless a test turns it off.
class SendMessageDialogTest : public ::testing::Test {
 protected:
  // Runs after every member, the dialog included, is built, so the dialog only sees this value if
  // it reads the snapshot later, at open or at send.
  SendMessageDialogTest() { set_auto_reply(true); }

  // Publishes a whole RobotSettings in which only auto_reply is set; every other field keeps its
  // default.
  void set_auto_reply(bool on) {
    RobotSettings robot;
    robot.auto_reply = on;
    settings_.publish(robot);
  }
  // insertPlainText adds at the cursor rather than replacing, so callers rely on the box being
  // empty beforehand.
  void type_and_send(const char* text) {
    edit_->insertPlainText(q(text));
    QTest::mouseClick(send_, Qt::LeftButton);
  }

  ScriptedPrompt prompt_;
  RecordingQueue queue_;
  Snapshot<RobotSettings> settings_;
  // Takes the queue, snapshot and prompt declared above, which are therefore built before it.
  SendMessageDialog dialog_{queue_, settings_, prompt_};
  // Declared after dialog_, so these lookups by object name run on a built dialog.
  QPlainTextEdit* edit_ = child<QPlainTextEdit>(&dialog_, "编辑框1");
  QPushButton* send_ = child<QPushButton>(&dialog_, "按钮8");
  QLabel* caption_ = child<QLabel>(&dialog_, "标签1");
};

TEST_F(SendMessageDialogTest, EmptyTextIsRefusedAndQueuesNothing) {
  // Before any target is opened, the caption carries no name.
  EXPECT_EQ(caption_->text(), q("与 对话中"));
  dialog_.open_send_dialog({utf8_to_gbk("小明"), "111", kSendFriend, {}});
  QTest::mouseClick(send_, Qt::LeftButton);
  // An empty box gives exactly one prompt and queues nothing.
  EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"请输入内容！"});
  EXPECT_TRUE(queue_.items().empty());
}

TEST_F(SendMessageDialogTest, GroupThenFriendWithoutClosingGoesToTheFriendWithoutExtra) {
  // The name holds tags on purpose: the caption must show them as written.
  dialog_.open_send_dialog({utf8_to_gbk("<b>测试群</b>"), "9001", kSendGroup, "7001"});
  EXPECT_TRUE(dialog_.isVisible());
  EXPECT_EQ(caption_->text(), q("与 <b>测试群</b> 聊天中"));
  // Plain text format keeps "<b>" literal instead of turning it into bold.
  EXPECT_EQ(caption_->textFormat(), Qt::PlainText);
  type_and_send("大家好");
  // A send that goes through empties the box.
  EXPECT_TRUE(edit_->toPlainText().isEmpty());

  // Opening again without closing replaces the target; the friend item must not inherit the
  // group's extra "7001".
  dialog_.open_send_dialog({utf8_to_gbk("小明"), "111", kSendFriend, {}});
  type_and_send("你好");

  const auto items = queue_.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, kSendGroup);
  EXPECT_EQ(items[0].target, "9001");
  EXPECT_EQ(gbk_to_utf8(items[0].text), "大家好");
  EXPECT_EQ(items[0].extra, "7001");
  EXPECT_EQ(items[1].kind, kSendFriend);
  EXPECT_EQ(items[1].target, "111");
  EXPECT_EQ(gbk_to_utf8(items[1].text), "你好");
  EXPECT_EQ(items[1].extra, "");
  EXPECT_TRUE(dialog_.isVisible()) << "stays open for the next message";
}

TEST_F(SendMessageDialogTest, WithAutoReplyOffTheTextStaysAndTheOperatorIsTold) {
  set_auto_reply(false);
  dialog_.open_send_dialog({utf8_to_gbk("小明"), "111", kSendFriend, {}});
  type_and_send("你好");
  // The same box text is kept, so the operator can send it later without typing it again.
  EXPECT_EQ(prompt_.messages(), std::vector<std::string>{"自动回复已关闭，消息未发送。"});
  EXPECT_TRUE(queue_.items().empty());
  EXPECT_EQ(edit_->toPlainText(), q("你好"));
  EXPECT_TRUE(dialog_.isVisible());

  // The switch is read at each send: once it is on, the same text goes.
  set_auto_reply(true);
  QTest::mouseClick(send_, Qt::LeftButton);
  ASSERT_EQ(queue_.items().size(), 1u);
  EXPECT_EQ(gbk_to_utf8(queue_.items()[0].text), "你好");
  EXPECT_TRUE(edit_->toPlainText().isEmpty());
  // The successful second send adds no prompt, so the count is still the one from the refused
  // send.
  EXPECT_EQ(prompt_.messages().size(), 1u);
}

// The dialog says beforehand that nothing goes while the switch is off, reading the switch
// again whenever it opens, comes back to the front or sends.
TEST_F(SendMessageDialogTest, SaysWhileAutoReplyIsOffThatMessagesDoNotGo) {
  // The note is looked up by its object name; a null here means the dialog has no such label.
  auto* note = child<QLabel>(&dialog_, "自动回复提示");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), q("自动回复已关闭，消息不会发出。"));
  const auto activate = [&] {
    QEvent event(QEvent::WindowActivate);
    QApplication::sendEvent(&dialog_, &event);
  };
  const auto send = [&] { QTest::mouseClick(send_, Qt::LeftButton); };
  const auto open = [&] { dialog_.open_send_dialog({"a", "111", kSendFriend, {}}); };
  struct Step {
    bool auto_reply;
    std::function<void()> then;
    const char* what;
  };
  // The switch changes before every step, so a note that the step's action does not refresh keeps
  // the previous step's state and fails the check.
  const Step steps[] = {
      {false, open, "opened"},      {true, activate, "activated"},        {false, send, "sent"},
      {true, open, "opened again"}, {false, activate, "activated again"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    set_auto_reply(step.auto_reply);
    step.then();
    EXPECT_EQ(note->isVisible(), !step.auto_reply);
  }
}

TEST_F(SendMessageDialogTest, ClosingHidesAndEmptiesButKeepsTheTarget) {
  dialog_.open_send_dialog({utf8_to_gbk("小明"), "111", kSendFriend, {}});
  QTest::keyClicks(edit_, "draft");
  dialog_.close();
  EXPECT_FALSE(dialog_.isVisible());
  EXPECT_TRUE(edit_->toPlainText().isEmpty());
  EXPECT_EQ(dialog_.target().target, "111");
  // A line break goes to the core as CR LF.
  dialog_.open_send_dialog(dialog_.target());
  // setPlainText replaces the box, so no "draft" text is left over from before the close.
  edit_->setPlainText(q("a\nb"));
  QTest::mouseClick(send_, Qt::LeftButton);
  ASSERT_EQ(queue_.items().size(), 1u);
  // The ASCII text is the same in GBK, so the raw bytes can be compared directly: "\n" becomes
  // "\r\n".
  EXPECT_EQ(queue_.items()[0].text, "a\r\nb");
}

}  // namespace
}  // namespace novrel::ui::test
