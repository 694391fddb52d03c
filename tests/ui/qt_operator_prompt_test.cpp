// The desktop operator's message boxes: their buttons, titles and what each answer returns.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <future>
#include <optional>

#include "ui/desktop_test_support.h"
#include "ui/qt_operator_prompt.h"
#include "ui/qt_translations.h"
#include "ui/verify_code_window.h"

namespace novrel::ui::test {
namespace {

// One message box as the operator saw it.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::StandardButtons buttons;
  QStringList button_texts;  // in the box's order
  Qt::TextFormat format = Qt::AutoText;
};

// Waits for the next modal message box, remembers it and presses `press` (or Escape when
// there is no button to press). The box is modal: the watch runs from the event loop it spins.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::optional<QMessageBox::StandardButton> press) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this, press] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      timer_.stop();
      seen_ =
          SeenBox{box->windowTitle(), box->text(), box->standardButtons(), {}, box->textFormat()};
      for (QAbstractButton* button : box->buttons()) seen_->button_texts << button->text();
      if (press) {
        box->button(*press)->click();
      } else {
        QTest::keyClick(box, Qt::Key_Escape);
      }
    });
    timer_.start();
  }
  const std::optional<SeenBox>& seen() const { return seen_; }

 private:
  QTimer timer_;
  std::optional<SeenBox> seen_;
};

const std::string kQuestion = utf8_to_gbk("已有最新版本，请立即更新");

TEST(QtOperatorPrompt, YesNoQuestionHasYesAndNoAndOnlyYesGoesOn) {
  struct Case {
    std::optional<QMessageBox::StandardButton> press;
    bool expected;
  };
  const Case cases[] = {
      {QMessageBox::Yes, true},
      {QMessageBox::No, false},
      {std::nullopt, false},  // Escape or the title bar's close button
  };
  for (const Case& c : cases) {
    QtOperatorPrompt prompt;
    BoxAnswerer answerer(c.press);
    EXPECT_EQ(prompt.ask_yes_no(kQuestion), c.expected);
    ASSERT_TRUE(answerer.seen().has_value());
    EXPECT_EQ(answerer.seen()->buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(answerer.seen()->button_texts.size(), 2);
    EXPECT_TRUE(answerer.seen()->button_texts.contains(q("是")));
    EXPECT_TRUE(answerer.seen()->button_texts.contains(q("否")));
    EXPECT_EQ(answerer.seen()->text, q("已有最新版本，请立即更新"));
    EXPECT_EQ(answerer.seen()->title, q("NovrelQQ机器人"));
  }
}

TEST(QtOperatorPrompt, OkCancelQuestionStaysOkAndCancel) {
  for (const auto& [press, expected] :
       {std::pair{QMessageBox::Ok, true}, std::pair{QMessageBox::Cancel, false}}) {
    QtOperatorPrompt prompt;
    BoxAnswerer answerer(press);
    EXPECT_EQ(prompt.confirm(utf8_to_gbk("您确定要关闭NovrelQQ机器人吗？")), expected);
    ASSERT_TRUE(answerer.seen().has_value());
    EXPECT_EQ(answerer.seen()->buttons, QMessageBox::Ok | QMessageBox::Cancel);
  }
}

// With Qt's translation installed, as the desktop program does at start, OK and Cancel read
// 确定 and 取消; Yes and No keep the program's own 是 and 否.
TEST(QtOperatorPrompt, StandardButtonsReadChineseWithQtsTranslation) {
  const std::unique_ptr<QTranslator> translation = install_qt_translations();
  if (!translation) {
    GTEST_SKIP() << "qtbase_zh_CN.qm is not installed (Debian package qt6-translations-l10n)";
  }
  QtOperatorPrompt prompt;
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    prompt.confirm(utf8_to_gbk("您确定要关闭NovrelQQ机器人吗？"));
    ASSERT_TRUE(answerer.seen().has_value());
    QStringList texts = answerer.seen()->button_texts;
    texts.sort();
    EXPECT_EQ(texts, QStringList({q("取消"), q("确定")}));
  }
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    prompt.show_message(utf8_to_gbk("请输入内容！"));
    ASSERT_TRUE(answerer.seen().has_value());
    EXPECT_EQ(answerer.seen()->button_texts, QStringList({q("确定")}));
  }
  {
    BoxAnswerer answerer(QMessageBox::No);
    prompt.ask_yes_no(kQuestion);
    ASSERT_TRUE(answerer.seen().has_value());
    QStringList texts = answerer.seen()->button_texts;
    texts.sort();
    EXPECT_EQ(texts, QStringList({q("否"), q("是")}));
  }
}

TEST(QtOperatorPrompt, MessagesCarryTheirOwnTitleOrTheProgramName) {
  QtOperatorPrompt prompt;
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    prompt.show_titled_message(utf8_to_gbk("警告："),
                               utf8_to_gbk("如果继续使用旧版本可能导致非法"));
    ASSERT_TRUE(answerer.seen().has_value());
    EXPECT_EQ(answerer.seen()->title, q("警告："));
    EXPECT_EQ(answerer.seen()->text, q("如果继续使用旧版本可能导致非法"));
    EXPECT_EQ(answerer.seen()->buttons, QMessageBox::Ok);
    EXPECT_EQ(answerer.seen()->format, Qt::PlainText);
  }
  {
    BoxAnswerer answerer(QMessageBox::Ok);
    prompt.show_message("<b>hi</b>");
    ASSERT_TRUE(answerer.seen().has_value());
    EXPECT_EQ(answerer.seen()->title, q("NovrelQQ机器人"));
    EXPECT_EQ(answerer.seen()->format, Qt::PlainText);
  }
}

// A robot thread waiting for a picture code must not hold the program's end: the shutdown
// answers the open window, and a question asked after it is answered at once.
TEST(QtOperatorPrompt, ShutdownCancelsTheVerifyCodeWindow) {
  AbortSignal shutdown;
  QtOperatorPrompt prompt(nullptr, &shutdown);
  std::string code;
  std::future<bool> asked = std::async(std::launch::async, [&] {
    return prompt.ask_verify_code(
        "", [] { return std::string(); }, code);
  });
  // The window runs its own event loop; the shutdown comes from a timer inside it. Should the
  // window outlive it by 5 s, the test closes it to fail rather than hang.
  bool outlived_the_shutdown = false;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* window = qobject_cast<VerifyCodeWindow*>(QApplication::activeModalWidget());
    if (window == nullptr) return;
    watch.stop();
    shutdown.raise();
    QTimer::singleShot(5000, window, [&outlived_the_shutdown, window] {
      outlived_the_shutdown = true;
      window->reject();
    });
  });
  watch.start();
  WAIT_TRUE(asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  EXPECT_FALSE(asked.get());
  EXPECT_FALSE(outlived_the_shutdown);

  EXPECT_FALSE(prompt.ask_verify_code(
      "", [] { return std::string(); }, code));
}

}  // namespace
}  // namespace novrel::ui::test
