// "签名框": the account's signature. White with a sunken border while edited, flat and
// pale blue otherwise; at most 450 bytes of GBK text.
#pragma once

#include <QLineEdit>
#include <QValidator>

namespace novrel::ui {

// Refuses input that would make the text longer than `limit` GBK bytes.
class GbkLengthValidator final : public QValidator {
 public:
  GbkLengthValidator(std::size_t limit, QObject* parent) : QValidator(parent), limit_(limit) {}
  State validate(QString& input, int& position) const override;

 private:
  std::size_t limit_;
};

class SignatureBox final : public QLineEdit {
  Q_OBJECT
 public:
  static constexpr std::size_t kMaxBytes = 450;

  explicit SignatureBox(QWidget* parent = nullptr);
  bool editing_look() const { return editing_look_; }

 signals:
  // The box lost the focus: its text now and when it got the focus.
  void editingLeft(const QString& text, const QString& text_at_focus);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void set_editing_look(bool editing);

  QString text_at_focus_;
  bool editing_look_ = false;
};

}  // namespace novrel::ui
