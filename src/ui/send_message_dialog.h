// "发送消息": the operator types a message to one friend or group; it goes out through the
// send queue like every reply.
#pragma once

#include <QWidget>
#include <string>

#include "core/common/operator_prompt.h"
#include "core/outgoing/outgoing_queue.h"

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
  SendMessageDialog(OutgoingQueue& queue, OperatorPrompt& prompt, QWidget* parent = nullptr);

  // Stores the target, names it in "标签1" and shows the window; the typed text stays.
  void open_send_dialog(const SendTarget& target);
  // "发送": queues the text for the target and empties the edit.
  void send();
  const SendTarget& target() const { return target_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  OutgoingQueue& queue_;
  OperatorPrompt& prompt_;
  SendTarget target_;
  QPlainTextEdit* edit_;
  QLabel* caption_;
  QPushButton* send_button_;
};

}  // namespace novrel::ui
