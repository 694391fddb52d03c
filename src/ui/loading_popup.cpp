#include "ui/loading_popup.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/window_effects.h"

namespace novrel::ui {

LoadingPopup::LoadingPopup(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QString());
  resize(138, 29);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* spinner = new QLabel(QStringLiteral("⌛"), this);
  auto* label = new QLabel(QStringLiteral("读取中，请稍候..."), this);
  label->setObjectName(QStringLiteral("loadingLabel"));
  layout->addWidget(spinner);
  layout->addWidget(label, 1);
  set_alpha(this, 200);
}

void LoadingPopup::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed();
}

}  // namespace novrel::ui
