/*
 * Tests of the verify-code window, both through QtOperatorPrompt::ask_verify_code, which opens it
 * as a modal window and returns only once it closes, and built directly. Because the prompt
 * blocks, when_verify_window_opens arms a timer before the call; the timer waits for the window to
 * become the active modal widget, then types and finishes it. The picture test hands the window a
 * fetch function and checks where that function runs.
 */
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "ui/desktop_test_support.h"
#include "ui/qt_operator_prompt.h"
#include "ui/verify_code_window.h"

namespace novrel::ui::test {
namespace {

// Waits for the modal window the prompt opens, then acts on it.
void when_verify_window_opens(std::function<void(VerifyCodeWindow*)> act) {
  // Has no parent: it stops and deletes itself once the window is found, so the action runs once;
  // until then each tick returns without acting.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* window = qobject_cast<VerifyCodeWindow*>(QApplication::activeModalWidget());
    if (window == nullptr) return;
    timer->stop();
    timer->deleteLater();
    act(window);
  });
  timer->start(5);
}

TEST(VerifyCodeWindowTest, ConfirmGivesTheCodeAsTypedAndClosingRefuses) {
  struct Case {
    const char* name;
    const char* typed;
    std::function<void(VerifyCodeWindow*)> finish;
    bool confirmed;
  };
  // Enter confirms even on an empty box and returns ""; the button returns " x 1 " with its spaces
  // kept, since it is five characters; closing the window returns false.
  const Case cases[] = {
      {"Enter", "ab3d",
       [](VerifyCodeWindow* w) { QTest::keyClick(child<QLineEdit>(w, "编辑框1"), Qt::Key_Return); },
       true},
      {"Enter on an empty box", "",
       [](VerifyCodeWindow* w) { QTest::keyClick(child<QLineEdit>(w, "编辑框1"), Qt::Key_Return); },
       true},
      {"button", " x 1 ",
       [](VerifyCodeWindow* w) {
         QTest::mouseClick(child<QPushButton>(w, "按钮1"), Qt::LeftButton);
       },
       true},
      {"close", "abcd", [](VerifyCodeWindow* w) { w->close(); }, false},
  };
  QtOperatorPrompt prompt;
  for (const Case& c : cases) {
    // Captures the case by reference; this is valid because ask_verify_code blocks until the
    // window is finished within the same iteration.
    when_verify_window_opens([&c](VerifyCodeWindow* window) {
      auto* edit = child<QLineEdit>(window, "编辑框1");
      QTest::keyClicks(edit, q(c.typed));
      c.finish(window);
    });
    // The code is compared only when the window was confirmed; a refused window can leave it as it
    // was.
    std::string code = "unchanged";
    const bool confirmed = prompt.ask_verify_code({}, {}, code);
    EXPECT_EQ(confirmed, c.confirmed) << c.name;
    if (c.confirmed) {
      EXPECT_EQ(code, c.typed) << c.name;
    }
  }
}

TEST(VerifyCodeWindowTest, CodeBoxHoldsAtMostFiveCharacters) {
  VerifyCodeWindow window({}, {});
  auto* edit = child<QLineEdit>(&window, "编辑框1");
  // Of the seven typed characters, only the first five are kept.
  QTest::keyClicks(edit, "1234567");
  EXPECT_EQ(edit->text(), "12345");
}

TEST(VerifyCodeWindowTest, AClickOnThePictureFetchesANewOneOffTheUiThread) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  image.save(&buffer, "PNG");
  // Atomic because the fetch function writes these from another thread.
  std::atomic<int> fetches{0};
  std::atomic<bool> on_ui_thread{false};
  VerifyCodeWindow window({}, [&] {
    on_ui_thread = QThread::currentThread() == qApp->thread();
    ++fetches;
    return png.toStdString();
  });
  auto* picture = child<QLabel>(&window, "图片框1");
  ASSERT_TRUE(picture->pixmap().isNull());
  QTest::mouseClick(picture, Qt::LeftButton);
  // The picture is set after the fetch returns, so the test waits for it instead of checking at
  // once.
  WAIT_TRUE(!picture->pixmap().isNull());
  EXPECT_EQ(fetches.load(), 1);
  // The fetch ran off the UI thread, so a slow fetch cannot freeze the window.
  EXPECT_FALSE(on_ui_thread.load());
}

}  // namespace
}  // namespace novrel::ui::test
