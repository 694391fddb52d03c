/*
 * Drives the login window through its child widgets, looked up by object name, with a
 * ScriptedPrompt that records each message the window would show. The fixture builds one window
 * over that prompt, switches effects off, shows it and then fetches the account box, the password
 * box and the sign-in button. The tests cover the input checks reached by the button and by Enter,
 * the SignInInput carried by signInRequested, where the cursor lands when a window is shown, and
 * the limits put on the boxes.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "ui/desktop_test_support.h"
#include "ui/login_window.h"

namespace novrel::ui::test {
namespace {

class LoginWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.set_effects_enabled(false);
    window_.show();
    account_ = child<QLineEdit>(&window_, "编辑框1");
    password_ = child<QLineEdit>(&window_, "编辑框2");
    button_ = child<QPushButton>(&window_, "按钮1");
  }

  // Declared before window_, so the prompt is built before the window that takes it at
  // construction and is destroyed after it.
  ScriptedPrompt prompt_;
  LoginWindow window_{prompt_};
  QLineEdit* account_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* button_ = nullptr;
};

// Both ways of signing in take the same checks; a refused attempt leaves the window as it was.
TEST_F(LoginWindowTest, InputChecksRefuseByButtonAndByEnter) {
  // Each case runs once per trigger, so the five cases give ten attempts and ten messages in all.
  struct Case {
    const char* account;
    const char* password;
    const char* message;
  };
  const Case cases[] = {
      {"", "", "请输入帐号密码！"},
      {"", "secret", "请输入帐号！"},
      {"12345", "", "请输入密码！"},
      {"12345", "　 ", "请输入密码！"},  // spaces alone, the full-width one too
      {"1234", "secret", "帐号错误！"},
  };
  const std::function<void()> triggers[] = {
      [&] { QTest::mouseClick(button_, Qt::LeftButton); },
      [&] { QTest::keyClick(password_, Qt::Key_Return); },
  };
  QSignalSpy requested(&window_, &LoginWindow::signInRequested);
  // Counts one message per attempt, so a trigger that says nothing, or says two things, fails the
  // size check below.
  int expected_messages = 0;
  for (const Case& c : cases) {
    for (const auto& trigger : triggers) {
      account_->setText(q(c.account));
      password_->setText(q(c.password));
      trigger();
      ++expected_messages;
      ASSERT_EQ(prompt_.messages().size(), static_cast<std::size_t>(expected_messages));
      EXPECT_EQ(prompt_.messages().back(), c.message) << c.account << "/" << c.password;
      EXPECT_TRUE(window_.isVisible());
      // The account text is left exactly as typed after a refusal: not trimmed, not cleared.
      EXPECT_EQ(account_->text(), q(c.account));
    }
  }
  // None of the ten refused attempts may emit the signal.
  EXPECT_EQ(requested.count(), 0);
}

TEST_F(LoginWindowTest, EnterInThePasswordBoxSignsInLikeTheButton) {
  // Lets QSignalSpy store the SignInInput argument so value<SignInInput>() can read it back below.
  qRegisterMetaType<novrel::ui::SignInInput>();
  QSignalSpy requested(&window_, &LoginWindow::signInRequested);
  QTest::keyClicks(account_, "2735534596");
  // Leading and trailing spaces are typed on purpose: only the outer ones are dropped, so "pass
  // word" arrives with its inner space.
  QTest::keyClicks(password_, " pass word ");
  window_.set_notes_text(q("line 1\r\nline 2"));
  child<QComboBox>(&window_, "组合框1")->setCurrentIndex(3);

  QTest::keyClick(account_, Qt::Key_Return);  // Enter in the number box does nothing
  EXPECT_EQ(requested.count(), 0);
  EXPECT_TRUE(prompt_.messages().empty());

  QTest::keyClick(password_, Qt::Key_Return);
  // Exactly one request: the earlier Enter in the account box added none.
  ASSERT_EQ(requested.count(), 1);
  const auto input = requested.at(0).at(0).value<SignInInput>();
  EXPECT_EQ(input.account, "2735534596");
  EXPECT_EQ(input.password, "pass word");
  EXPECT_EQ(input.status_index, 3);
  EXPECT_EQ(input.notes, "line 1\r\nline 2") << "notes go back to their file as they came";
  EXPECT_FALSE(window_.isVisible()) << "hidden during the attempt";

  // A failed attempt brings it back with the boxes trimmed; the button then works again.
  window_.attempt_failed();
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(password_->text(), "pass word");
  QTest::mouseClick(button_, Qt::LeftButton);
  // The count rising to 2 shows the button accepts a click again after attempt_failed().
  EXPECT_EQ(requested.count(), 2);
}

// Shown, the window puts the cursor where typing starts: Enter then signs in with what is filled.
TEST_F(LoginWindowTest, ShownItPutsTheCursorInTheFirstEmptyBox) {
  struct Case {
    int network;
    const char* first_box_text;
    const char* focused;
  };
  const Case cases[] = {
      {0, "", "编辑框1"},
      {0, "2735534596", "编辑框2"},
      {1, "", "OneBot地址"},
      {1, "ws://127.0.0.1:6700/", "OneBot令牌"},
  };
  // A fresh window per case, so focus is chosen by that window's first show. Network 0 uses the
  // account box, network 1 the OneBot boxes; for example, network 1 with an address already filled
  // puts the cursor in the token box.
  for (const Case& c : cases) {
    LoginWindow window(prompt_);
    window.set_effects_enabled(false);
    window.set_network_index(c.network);
    child<QLineEdit>(&window, c.network == 0 ? "编辑框1" : "OneBot地址")
        ->setText(q(c.first_box_text));
    window.show();
    ASSERT_NE(window.focusWidget(), nullptr);
    EXPECT_EQ(window.focusWidget()->objectName(), q(c.focused))
        << c.network << " " << c.first_box_text;
  }
}

TEST_F(LoginWindowTest, NumberBoxTakesDigitsOnlyAndPasswordBoxIsLimited) {
  // The text holds 14 digits; the letter, space and dash are refused and only the first 11 digits
  // are kept, giving "12345678901".
  QTest::keyClicks(account_, "12a3 4-5678901234");
  EXPECT_EQ(account_->text(), "12345678901");
  QTest::keyClicks(password_, QString(25, QChar('x')));
  // Of 25 characters typed, 18 are kept.
  EXPECT_EQ(password_->text().size(), 18);
  EXPECT_EQ(password_->echoMode(), QLineEdit::Password);
  auto* status = child<QComboBox>(&window_, "组合框1");
  EXPECT_EQ(status->count(), 6);
  // Six statuses, with the one at index 1 chosen by default.
  EXPECT_EQ(status->currentIndex(), 1);
  EXPECT_EQ(status->currentText(), q("我在线上"));
}

}  // namespace
}  // namespace novrel::ui::test
