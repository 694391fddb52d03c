/*
 * A modal dialog that shows a verification picture from raw image bytes and takes a code of at
 * most five characters. The button or Enter accepts it, and code() reads the text afterwards. A
 * left click on the picture, when a refetch function was given, runs it through calls_ and shows
 * the returned bytes as the new picture.
 */
#include "ui/verify_code_window.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

#include "ui/text_room.h"
#include "ui/window_effects.h"

namespace novrel::ui {

VerifyCodeWindow::VerifyCodeWindow(const std::string& picture, std::function<std::string()> refetch,
                                   QWidget* parent)
    : QDialog(parent), refetch_(std::move(refetch)) {
  setWindowTitle(QStringLiteral("输入验证码"));
  resize(139, 111);
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("图片框1"));
  picture_->setMinimumSize(127, 55);
  picture_->setScaledContents(true);
  picture_->setCursor(Qt::PointingHandCursor);
  picture_->installEventFilter(this);
  code_edit_ = new QLineEdit(this);
  code_edit_->setObjectName(QStringLiteral("编辑框1"));
  // The edit is made wide enough for five wide letters, matching the five-character limit.
  hold_text(code_edit_, QStringLiteral("WWWWW"));
  code_edit_->setMaxLength(5);
  code_edit_->setAlignment(Qt::AlignCenter);
  auto* confirm = new QPushButton(QStringLiteral("确认"), this);
  confirm->setObjectName(QStringLiteral("按钮1"));
  fit_button_to_text(confirm);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(3, 1, 9, 4);
  whole->setSpacing(1);
  whole->addWidget(picture_, 1);
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  row->addWidget(code_edit_, 1);
  row->addWidget(confirm);
  whole->addLayout(row);
  connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
  connect(code_edit_, &QLineEdit::returnPressed, this, &QDialog::accept);
  show_picture(picture);
  set_alpha(this, 220);
}

QString VerifyCodeWindow::code() const {
  return code_edit_->text();
}

void VerifyCodeWindow::show_picture(const std::string& bytes) {
  QPixmap pixmap;
  // Bytes that no image format decodes leave the pixmap null, so the label shows nothing.
  pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                      static_cast<uint>(bytes.size()));
  picture_->setPixmap(pixmap);
}

bool VerifyCodeWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == picture_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && refetch_) {
    calls_.run(this, refetch_, [this](std::string bytes) { show_picture(bytes); });
    // Returning true consumes the press, so the label does not handle it as well.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace novrel::ui
