// What the desktop window tests share: one QApplication on the offscreen platform, an
// operator that answers from a script and remembers what it was told, a send queue that
// records and the fake web client.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <string>

#include "support/core_fakes.h"

namespace novrel::ui::test {

// Texts in and out are UTF-8 here; the core's GBK is converted at this edge.
class ScriptedPrompt final : public novrel::testing::ScriptedOperator {
 public:
  ScriptedPrompt() { utf8_texts(); }
};

using novrel::testing::RecordingQueue;

// Without rules it answers every request with nothing (a server that is not there).
using novrel::testing::FakeWebClient;

// The widget named `name` below `root`; fails the test when there is none.
template <class Widget>
Widget* child(QObject* root, const char* utf8_name) {
  auto* found = root->findChild<Widget*>(QString::fromUtf8(utf8_name));
  EXPECT_NE(found, nullptr) << "no control " << utf8_name;
  return found;
}

// Waits (dispatching events) until the condition holds or the deadline passes, then checks it
// the GoogleTest way; Qt's QTRY_ macros would not fail a GoogleTest test.
#define WAIT_EQ_WITHIN(actual, expected, ms)                             \
  do {                                                                   \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (ms)); \
    ASSERT_EQ(actual, expected);                                         \
  } while (0)
#define WAIT_EQ(actual, expected) WAIT_EQ_WITHIN(actual, expected, 5000)
#define WAIT_TRUE_WITHIN(condition, ms)                           \
  do {                                                            \
    (void)QTest::qWaitFor([&] { return bool(condition); }, (ms)); \
    ASSERT_TRUE(condition);                                       \
  } while (0)
#define WAIT_TRUE(condition) WAIT_TRUE_WITHIN(condition, 5000)

inline QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace novrel::ui::test

QT_BEGIN_NAMESPACE
// Readable QString values in GoogleTest messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE
