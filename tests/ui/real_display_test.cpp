// The desktop program itself on a real X server (Xvfb) under a window manager (openbox): it
// starts, the operator presses Enter in its login window, it signs in to qqsim and its main
// window shows the account and the friend list. The program writes what the X server shows of
// that window to a PNG file, which must not be blank. Skipped where Xvfb, openbox or xdotool
// is missing (scripts/setup installs them).
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <string>

#include "sim/testing/qqsim_fixture.h"
#include "ui/desktop_test_support.h"

namespace novrel::ui::test {
namespace {

using qqsim_test::DemoAccount;

constexpr int kStartLimitMs = 10'000;
constexpr int kSignInLimitMs = 60'000;

void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(5000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

// Stops the process when the test ends, however it ends.
struct StoppedAtEnd {
  QProcess& process;
  ~StoppedAtEnd() { stop(process); }
};

// An X server on a free display number, with a window manager on it.
class XDisplay {
 public:
  ~XDisplay() {
    stop(window_manager_);
    stop(server_);
  }

  // Empty when the display is up, else what went wrong.
  std::string start(const QString& folder) {
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
    if (!server_.waitForStarted(kStartLimitMs)) return "Xvfb did not start";
    // -displayfd: the server writes its display number once it takes connections.
    QByteArray number;
    (void)QTest::qWaitFor(
        [&] {
          server_.waitForReadyRead(50);
          number += server_.readAllStandardOutput();
          return number.contains('\n') || server_.state() == QProcess::NotRunning;
        },
        kStartLimitMs);
    if (!number.contains('\n')) return "Xvfb gave no display number";
    name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    const QString ready = folder + QStringLiteral("/window-manager-ready");
    window_manager_.setProcessEnvironment(environment());
    window_manager_.start(QStringLiteral("openbox"),
                          {QStringLiteral("--startup"), QStringLiteral("touch ") + ready});
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(ready); }, kStartLimitMs)) {
      return "openbox did not start";
    }
    return {};
  }

  // The environment of a program on this display.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name_);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
  }

 private:
  QProcess server_;
  QProcess window_manager_;
  QString name_;
};

// Runs xdotool on the display; its standard output, or nothing when it fails.
std::optional<QByteArray> xdotool(const XDisplay& display, const QStringList& arguments) {
  QProcess tool;
  tool.setProcessEnvironment(display.environment());
  tool.start(QStringLiteral("xdotool"), arguments);
  if (!tool.waitForFinished(10'000) || tool.exitStatus() != QProcess::NormalExit ||
      tool.exitCode() != 0) {
    stop(tool);
    return std::nullopt;
  }
  return tool.readAllStandardOutput();
}

// Enter on the shown login window, where the cursor waits in the filled password box. A try
// fails while the window is not yet there or another (the splash) goes away under xdotool.
bool press_enter_in_login_window(const XDisplay& display) {
  const auto found = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                       QStringLiteral("--name"), QStringLiteral("By Novrel")});
  if (!found || found->trimmed().isEmpty()) return false;
  const QString window = QString::fromLatin1(found->trimmed().split('\n').first());
  return xdotool(display, {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                           QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                           QStringLiteral("Return")})
      .has_value();
}

// Share of the picture's pixels in its most frequent colour, and the number of colours.
struct ColourCount {
  double commonest_share = 1.0;
  int colours = 0;
};
ColourCount count_colours(const QImage& picture) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
  }
  int commonest = 0;
  for (int count : counts) commonest = std::max(commonest, count);
  const double pixels = double(picture.width()) * picture.height();
  return {pixels > 0 ? commonest / pixels : 1.0, static_cast<int>(counts.size())};
}

TEST(RealDisplayTest, SignsInThroughTheLoginWindowAndShowsTheMainWindow) {
  for (const char* tool : {"Xvfb", "openbox", "xdotool"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
    }
  }
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  XDisplay display;
  const std::string problem = display.start(folder.path());
  ASSERT_EQ(problem, "");

  qqsim_test::QqsimProcess sim(QQSIM_PATH);
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("work")));
  const QString picture_file = folder.filePath(QStringLiteral("main-window.png"));
  QProcess program;
  const StoppedAtEnd stop_program{program};
  QProcessEnvironment env = display.environment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("NOVREL_TEST_GRAB_MAIN_WINDOW"), picture_file);
  program.setProcessEnvironment(env);
  program.start(
      QStringLiteral(NOVREL_QQ_PATH),
      {QStringLiteral("--workdir"), folder.filePath(QStringLiteral("work")),
       QStringLiteral("--server"), QString::fromStdString(sim.host_port()), QStringLiteral("--qq"),
       QString::fromLatin1(DemoAccount::kQq), QStringLiteral("--password-stdin")});
  ASSERT_TRUE(program.waitForStarted(kStartLimitMs));
  program.write(QByteArray(DemoAccount::kPassword) + '\n');
  program.closeWriteChannel();
  const auto running = [&] { return program.state() == QProcess::Running; };
  const auto said = [&] {
    return program.readAllStandardOutput().toStdString() + "\n" +
           program.readAllStandardError().toStdString();
  };

  const bool pressed = QTest::qWaitFor(
      [&] { return !running() || press_enter_in_login_window(display); }, kSignInLimitMs);
  ASSERT_TRUE(pressed && running()) << "no login window to press Enter in; the program said:\n"
                                    << said();
  const bool grabbed = QTest::qWaitFor(
      [&] { return !running() || QFileInfo::exists(picture_file); }, kSignInLimitMs);
  // The file is written whole before the line that tells of it.
  const bool told = grabbed && QTest::qWaitFor(
                                   [&] {
                                     program.waitForReadyRead(50);
                                     return program.canReadLine() || !running();
                                   },
                                   kStartLimitMs);
  ASSERT_TRUE(told && QFileInfo::exists(picture_file))
      << "the sign-in did not reach a filled main window; the program "
      << (running() ? std::string("still runs")
                    : "ended with " + std::to_string(program.exitCode()) +
                          (program.exitStatus() == QProcess::CrashExit ? " (crash)" : ""))
      << " and said:\n"
      << said();

  const QImage picture(picture_file);
  ASSERT_FALSE(picture.isNull());
  EXPECT_GE(picture.width(), 282);
  EXPECT_GE(picture.height(), 388);
  const ColourCount colours = count_colours(picture);
  EXPECT_LT(colours.commonest_share, 0.9) << "a blank main window";
  EXPECT_GE(colours.colours, 16) << "a blank main window";
}

}  // namespace
}  // namespace novrel::ui::test
