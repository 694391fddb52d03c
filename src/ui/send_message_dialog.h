// "发送消息": the operator types a message to one friend or group; it goes out through the
// send queue like every reply. The queue sends messages only while the auto-reply switch is
// on, so with the switch off the dialog says so beforehand ("自动回复提示", read again whenever
// the dialog is opened, activated or sends) and, at a send, keeps the text and says why it
// was not sent. Lives on the UI thread.
#pragma once

#include <QWidget>
#include <string>

#include "core/common/operator_prompt.h"
#include "core/common/snapshot.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/settings/robot_settings.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace novrel::ui {

// Whom the dialog talks to (GBK).
struct SendTarget {
  std::string name;
  std::string target;  // friend uin or group uin
  int kind = 0;        // 1 friend, 2 group
  std::string group_code;
};

class SendMessageDialog final : public QWidget {
  Q_OBJECT
 public:
  // `settings` is the robot's published settings, read at each send for the auto-reply switch.
  SendMessageDialog(OutgoingQueue& queue, const Snapshot<RobotSettings>& settings,
                    OperatorPrompt& prompt, QWidget* parent = nullptr);

  // Stores the target, names it in "标签1" and shows the window; the typed text stays.
  void open_send_dialog(const SendTarget& target);
  // "发送": queues the text for the target and empties the edit; with auto-reply off the
  // text stays and the operator is told.
  void send();
  const SendTarget& target() const { return target_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  OutgoingQueue& queue_;
  const Snapshot<RobotSettings>& settings_;
  OperatorPrompt& prompt_;
  SendTarget target_;
  QPlainTextEdit* edit_;
  // Shows or hides the note that auto-reply is off, as the settings say now.
  void show_auto_reply_state();

  QLabel* caption_;
  QLabel* switched_off_note_;
  QPushButton* send_button_;
};

}  // namespace novrel::ui
