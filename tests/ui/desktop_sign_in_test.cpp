// The desktop program against qqsim: the login window signs in, the main window fills its
// lists and counts the messages that arrive.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <sys/stat.h>

#include "core/onebot/onebot_config.h"
#include "core/runtime/program_records.h"
#include "core/web/web_engine.h"
#include "sim/testing/qqsim_fixture.h"
#include "ui/desktop_shell.h"
#include "ui/desktop_test_support.h"
#include "ui/login_window.h"
#include "ui/main_window.h"
#include "ui/member_list_window.h"
#include "ui/pictures_window.h"

namespace novrel::ui::test {
namespace {

using qqsim_test::DemoAccount;

// The desktop program started on a working folder of its own, at its login window.
class DesktopShellFixture : public ::testing::Test {
 protected:
  // `options` names the server and account; the working folder is filled in here.
  void start_shell(AppOptions options) {
    // A failed ASSERT here only leaves this helper, but the fatal failure it records makes
    // GoogleTest skip the test body once SetUp returns, so no test runs without a shell.
    ASSERT_TRUE(folder_.isValid());
    // Any workdir the caller set is replaced, so each test's stored files, such as
    // config/onebot.ini, land in its own temporary folder and never reach the next test.
    options.workdir = folder_.path().toStdString();
    // The records are built before the shell because the shell is constructed from *records_.
    records_ = std::make_unique<ProgramRecords>(options, std::make_unique<WebEngine>());
    DesktopOptions desktop;
    desktop.show_splash = false;
    desktop.effects = false;
    // Every message and verify-code request of the shell goes to prompt_, which the tests read
    // back through messages() and verify_code_requests().
    desktop.prompt = &prompt_;
    // The shell's request to end the program is only recorded; end_code_ stays -1 until it asks,
    // and one test waits for it to become 0.
    desktop.end_program = [this](int code) { end_code_ = code; };
    shell_ = std::make_unique<DesktopShell>(*records_, std::move(desktop));
    shell_->start();
  }
  // The shell is destroyed before the records it was built from, the reverse of start_shell's
  // order; both go before the derived fixture's qqsim process is destroyed.
  void TearDown() override {
    shell_.reset();
    records_.reset();
  }

  // Only valid while the shell still has a login window; the first test shows login_window()
  // turning to nullptr once the main window is up.
  LoginWindow& login() { return *shell_->login_window(); }

  // Declared first, so it is destroyed last and removes the working folder only after the records
  // and shell are gone.
  QTemporaryDir folder_;
  std::unique_ptr<ProgramRecords> records_;
  ScriptedPrompt prompt_;
  std::unique_ptr<DesktopShell> shell_;
  int end_code_ = -1;
};

class DesktopSignInTest : public DesktopShellFixture {
 protected:
  // The WebQQ path: the server is the simulator and the account is the demo one, which the login
  // window's account field is expected to show before anything is typed.
  void SetUp() override {
    AppOptions options;
    options.server = sim_.host_port();
    options.qq = DemoAccount::kQq;
    start_shell(std::move(options));
  }

  // The account field already holds the demo number from SetUp, so only the password is typed
  // before the sign-in button is clicked.
  void sign_in_with(const char* password) {
    child<QLineEdit>(&login(), "编辑框2")->setText(q(password));
    QTest::mouseClick(child<QPushButton>(&login(), "按钮1"), Qt::LeftButton);
  }
  // Counts rows whose cell in `column` is not empty; rows can appear before their numbers, so with
  // 10 friend rows this climbs from 0 to 10 as the lookups finish.
  static int filled_cells(QAbstractItemModel& model, int column) {
    int filled = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
      filled += model.index(row, column).data().toString().isEmpty() ? 0 : 1;
    }
    return filled;
  }

  // Members of this class are built before SetUp runs, so the simulator is listening by the time
  // start_shell points the options at host_port().
  qqsim_test::QqsimProcess sim_{QQSIM_PATH};
};

TEST_F(DesktopSignInTest, SignsInThroughTheLoginWindowAndFillsTheMainWindow) {
  ASSERT_NE(shell_->login_window(), nullptr);
  EXPECT_EQ(child<QLineEdit>(&login(), "编辑框1")->text(), q(DemoAccount::kQq));

  // A wrong password: the message, then the login window again.
  sign_in_with("wrong-password");
  // A refused password must produce exactly one operator message before the login window shows
  // again.
  WAIT_EQ_WITHIN(prompt_.messages().size(), std::size_t{1}, 30000);
  WAIT_TRUE_WITHIN(login().isVisible(), 5000);
  EXPECT_EQ(shell_->main_window(), nullptr);

  sign_in_with(DemoAccount::kPassword);
  WAIT_TRUE_WITHIN(shell_->main_window() && shell_->main_window()->isVisible(), 30000);
  MainWindow& window = *shell_->main_window();
  EXPECT_EQ(child<QLabel>(&window, "标签2")->text(), q("小诺机器人"));
  EXPECT_EQ(child<QLineEdit>(&window, "签名框")->text(), q("我是NovrelQQ机器人，有问题请@功能"));
  // From here on login() must not be called, since the login window is gone.
  WAIT_TRUE_WITHIN(shell_->login_window() == nullptr, 5000);

  // The lists: rows at once, numbers as the send workers look them up.
  QAbstractItemModel& friends = *window.friend_view().model();
  QAbstractItemModel& groups = *window.group_view().model();
  // Rows are waited for first with a short deadline, then the number column with a longer one,
  // because the numbers are filled after the rows.
  WAIT_EQ_WITHIN(friends.rowCount(), 10, 10000);
  WAIT_EQ_WITHIN(filled_cells(friends, 1), 10, 30000);
  WAIT_EQ_WITHIN(filled_cells(groups, 1), 3, 30000);
  EXPECT_EQ(friends.index(0, 2).data().toString(), q("承∮诺"));
  EXPECT_EQ(groups.index(0, 2).data().toString(), q("机器人测试群"));
  WAIT_EQ_WITHIN(window.pictures_window().model().rowCount(), 3, 10000);
  EXPECT_EQ(window.pictures_window().model().index(2, 1).data().toString(), q("[pic3]"));

  // The message box counts what arrives while it is hidden.
  sim_.inject(
      nlohmann::json::array({{{"type", "message"}, {"from_qq", "10086003"}, {"text", "你好"}},
                             {{"type", "group_message"},
                              {"group", "249818602"},
                              {"from_qq", "20086001"},
                              {"content", nlohmann::json::array({"大家好"})}}}));
  auto* message_box = child<QPushButton>(&window, "按钮2");
  WAIT_EQ_WITHIN(message_box->text(), q("消息盒子 2"), 30000);

  // The member list fills its numbers off the UI thread.
  window.group_view().setCurrentIndex(groups.index(0, 0));
  for (QAction* action : window.group_menu().actions()) {
    if (action->text() == q("成员列表")) action->trigger();
  }
  QStandardItemModel& members = window.member_list_window().model();
  WAIT_EQ_WITHIN(members.rowCount(), 4, 30000);
  // The member rows appear before their column 0 fills, which is why both counts are waited for
  // separately.
  WAIT_EQ_WITHIN(filled_cells(members, 0), 4, 30000);
  EXPECT_EQ(members.item(1, 1)->text(), q("Romotc"));
  EXPECT_EQ(members.item(1, 2)->text(), q("3478170122"));
  EXPECT_EQ(end_code_, -1);
}

TEST_F(DesktopSignInTest, PictureCodeTypedByTheOperatorSignsIn) {
  sim_.post("/sim/world-option", {{"needs_picture_code", true}});
  // The prompt answers the verify-code request with the code the simulator expects, so sign-in
  // succeeds with one request and no message.
  prompt_.read_verify_codes_from([this] { return sim_.verify_code(); });
  sign_in_with(DemoAccount::kPassword);
  WAIT_TRUE_WITHIN(shell_->main_window() && shell_->main_window()->isVisible(), 30000);
  EXPECT_EQ(prompt_.verify_code_requests(), 1);
  EXPECT_TRUE(prompt_.messages().empty());
}

TEST_F(DesktopSignInTest, ClosingTheVerifyCodeWindowEndsTheProgram) {
  sim_.post("/sim/world-option", {{"needs_picture_code", true}});
  // No code reader is set here, so the verify-code request is answered with nothing; the test
  // expects the shell to end the program with code 0 rather than return to the login window.
  sign_in_with(DemoAccount::kPassword);
  WAIT_EQ_WITHIN(end_code_, 0, 30000);
  EXPECT_EQ(prompt_.verify_code_requests(), 1);
  EXPECT_FALSE(login().isVisible()) << "the login window does not come back";
  EXPECT_EQ(shell_->main_window(), nullptr);
}

TEST_F(DesktopSignInTest, StatusComesBackFromOfflineOnlyWhenTheServerTakesTheChannelLogin) {
  sign_in_with(DemoAccount::kPassword);
  WAIT_TRUE_WITHIN(shell_->main_window() && shell_->main_window()->isVisible(), 30000);
  MainWindow& window = *shell_->main_window();
  auto* status = child<QComboBox>(&window, "组合框1");
  // setCurrentIndex alone does not emit activated, which Qt emits only for a user's pick, so the
  // signal is emitted by hand to act like one.
  const auto pick = [status](int index) {
    status->setCurrentIndex(index);
    emit status->activated(index);
  };
  const auto sim_status = [this] { return sim_.state()["status"].get<std::string>(); };

  // Index 6 takes the simulator to "offline"; index 3 later takes it to "busy".
  pick(6);
  WAIT_EQ_WITHIN(sim_status(), "offline", 30000);

  // The server refuses the way back: still offline, and the selector says so.
  sim_.fault({{"path", "/channel/login2"}, {"mode", "retcode"}, {"retcode", 103}});
  pick(3);
  WAIT_EQ_WITHIN(prompt_.messages().size(), std::size_t{1}, 30000);
  EXPECT_EQ(prompt_.messages()[0], "服务器拒绝了登录，仍为离线。");
  // After the refusal the selector goes back to 6 and the session still counts as offline.
  EXPECT_EQ(status->currentIndex(), 6);
  EXPECT_TRUE(records_->session.channel_offline());
  EXPECT_EQ(sim_status(), "offline");

  // The next pick is taken.
  pick(3);
  WAIT_EQ_WITHIN(sim_status(), "busy", 30000);
  // Once the window's background calls finish, the queued meta-calls are delivered so any selector
  // update posted from a worker lands before the index is checked.
  WAIT_EQ_WITHIN(window.background_calls(), 0, 30000);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_EQ(status->currentIndex(), 3);
  EXPECT_FALSE(records_->session.channel_offline());
  // The successful pick adds no message to the one from the refusal.
  EXPECT_EQ(prompt_.messages().size(), 1u);
}

// The desktop program on qqsim's OneBot face: the login window's OneBot fields, a refused
// token, then the main window with the lists and without the controls OneBot lacks; the link
// is stored, private, for the next start.
class DesktopOneBotSignInTest : public DesktopShellFixture {
 protected:
  void SetUp() override {
    AppOptions options;
    // Nothing may reach a WebQQ server on this run.
    options.server = "127.0.0.1:9";
    start_shell(std::move(options));
  }

  // Index 1 of the network selector is OneBot, whose address and token fields are filled before
  // clicking the same sign-in button as on WebQQ.
  void sign_in_with(const std::string& token) {
    child<QComboBox>(&login(), "网络选择")->setCurrentIndex(1);
    child<QLineEdit>(&login(), "OneBot地址")->setText(QString::fromStdString(address()));
    child<QLineEdit>(&login(), "OneBot令牌")->setText(QString::fromStdString(token));
    QTest::mouseClick(child<QPushButton>(&login(), "按钮1"), Qt::LeftButton);
  }
  // The port is the one the simulator picked for "--onebot-port 0"; the stored link must equal
  // this exact text, trailing slash included.
  std::string address() const {
    return "ws://127.0.0.1:" + std::to_string(sim_.onebot_port()) + "/";
  }
  // Every row's number and name filled (OneBot knows them at once).
  static bool filled_cells_ok(QAbstractItemModel& model) {
    for (int row = 0; row < model.rowCount(); ++row) {
      if (model.index(row, 1).data().toString().isEmpty()) return false;
    }
    return true;
  }
  // Returns nullptr when no action of the menu has that text.
  static QAction* action(QMenu& menu, const char* text) {
    for (QAction* item : menu.actions()) {
      if (item->text() == q(text)) return item;
    }
    return nullptr;
  }

  static constexpr const char* kToken = "desk-token";
  // The simulator only accepts kToken, so "wrong-token" is refused.
  qqsim_test::QqsimProcess sim_{QQSIM_PATH, {"--onebot-port", "0", "--onebot-token", kToken}};
};

TEST_F(DesktopOneBotSignInTest, SignsInOverOneBotAndDisablesWhatItLacks) {
  ASSERT_NE(shell_->login_window(), nullptr);
  // The WebQQ fields give way to the OneBot ones.
  child<QComboBox>(&login(), "网络选择")->setCurrentIndex(1);
  // isVisibleTo checks visibility relative to the login window, so it works whether or not that
  // window is shown on screen.
  EXPECT_FALSE(child<QLineEdit>(&login(), "编辑框1")->isVisibleTo(&login()));
  EXPECT_TRUE(child<QLineEdit>(&login(), "OneBot令牌")->isVisibleTo(&login()));
  EXPECT_EQ(child<QLineEdit>(&login(), "OneBot令牌")->echoMode(), QLineEdit::Password);

  sign_in_with("wrong-token");
  WAIT_EQ_WITHIN(prompt_.messages().size(), std::size_t{1}, 30000);
  EXPECT_EQ(prompt_.messages()[0], "OneBot 访问令牌被拒绝");
  WAIT_TRUE_WITHIN(login().isVisible(), 5000);
  EXPECT_EQ(shell_->main_window(), nullptr);
  // A refused token must not leave a stored link behind.
  const std::filesystem::path stored =
      std::filesystem::path(folder_.path().toStdString()) / "config" / "onebot.ini";
  EXPECT_FALSE(std::filesystem::exists(stored));

  sign_in_with(kToken);
  WAIT_TRUE_WITHIN(shell_->main_window() && shell_->main_window()->isVisible(), 30000);
  MainWindow& window = *shell_->main_window();
  QAbstractItemModel& friends = *window.friend_view().model();
  QAbstractItemModel& groups = *window.group_view().model();
  WAIT_TRUE_WITHIN(friends.rowCount() > 0 && filled_cells_ok(friends), 30000);
  WAIT_TRUE_WITHIN(groups.rowCount() > 0, 30000);

  EXPECT_FALSE(child<QComboBox>(&window, "组合框1")->isEnabled());
  EXPECT_FALSE(child<QLineEdit>(&window, "签名框")->isEnabled());
  EXPECT_FALSE(action(window.friend_menu(), "删除好友")->isEnabled());
  EXPECT_FALSE(action(window.group_menu(), "退出该群")->isEnabled());
  EXPECT_TRUE(action(window.group_menu(), "成员列表")->isEnabled());

  // The member list comes from the OneBot implementation.
  window.group_view().setCurrentIndex(groups.index(0, 0));
  action(window.group_menu(), "成员列表")->trigger();
  WAIT_TRUE_WITHIN(window.member_list_window().model().rowCount() > 0, 30000);

  const onebot::StoredLinkFile file =
      onebot::load_stored_link(std::filesystem::path(folder_.path().toStdString()) / "config");
  ASSERT_EQ(file.status, onebot::StoredLinkStatus::Read);
  EXPECT_EQ(file.link.address, address());
  EXPECT_EQ(file.link.token, kToken);
  // Masking with 0777 drops the file-type bits so only the permissions are compared: read and
  // write for the owner alone.
  struct stat info {};
  ASSERT_EQ(::stat(stored.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(end_code_, -1);
}

}  // namespace
}  // namespace novrel::ui::test
