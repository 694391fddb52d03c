// "读取中，请稍候..." shown while the program reads or waits for a server.
#pragma once

#include <QWidget>

namespace novrel::ui {

class LoadingPopup final : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingPopup(QWidget* parent = nullptr);

 signals:
  // The operator closed the popup: the program ends in an orderly way.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace novrel::ui
