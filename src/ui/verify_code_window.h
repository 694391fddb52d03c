// "输入验证码": shows the verify-code picture and takes the code the operator reads from it.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "ui/off_thread.h"

class QLabel;
class QLineEdit;

namespace novrel::ui {

class VerifyCodeWindow final : public QDialog {
  Q_OBJECT
 public:
  VerifyCodeWindow(const std::string& picture, std::function<std::string()> refetch,
                   QWidget* parent = nullptr);
  QString code() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_picture(const std::string& bytes);

  std::function<std::string()> refetch_;
  QLabel* picture_;
  QLineEdit* code_edit_;
  BackgroundCalls calls_;  // a new picture is fetched off the UI thread
};

}  // namespace novrel::ui
