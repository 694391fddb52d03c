/*
 * Shows a small translucent top-level window with a painted hourglass beside a waiting caption,
 * and reports when it is closed. The hourglass is painted into a pixmap once, in the constructor,
 * and set on a label. The caption label takes the remaining row width. set_alpha sets the window's
 * translucency. closeEvent lets the close go ahead and then emits closed(), so whoever listens can
 * end the program.
 */
#include "ui/loading_popup.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/window_effects.h"

namespace novrel::ui {

namespace {

// An hourglass, drawn: a symbol character would need a font that has it.
QPixmap hourglass(int size) {
  // The pixmap starts transparent so that only the glass and the sand show. Every coordinate is a
  // fraction of size; for size 16, left is 3.52, right 12.48, top 1.92 and bottom 14.08.
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal left = size * 0.22;
  const qreal right = size * 0.78;
  const qreal top = size * 0.12;
  const qreal bottom = size * 0.88;
  const qreal middle = size * 0.5;
  QPainterPath glass;
  glass.moveTo(left, top);
  glass.lineTo(right, top);
  // The waist is 0.08 * size wide and centred on middle, so the two triangles meet in a narrow
  // neck rather than at a point.
  glass.lineTo(middle + size * 0.04, middle);
  glass.lineTo(right, bottom);
  glass.lineTo(left, bottom);
  glass.lineTo(middle - size * 0.04, middle);
  glass.closeSubpath();
  painter.setPen(QPen(QColor(70, 70, 70), 1.2));
  painter.setBrush(QColor(250, 250, 250));
  painter.drawPath(glass);
  // Sand: the rest of the top half and the heap below.
  QPainterPath sand;
  sand.moveTo(left + size * 0.12, top + size * 0.14);
  sand.lineTo(right - size * 0.12, top + size * 0.14);
  sand.lineTo(middle, middle - size * 0.04);
  sand.closeSubpath();
  // A second subpath in the same path adds the heap. It runs from bottom - 0.18 * size up top down
  // to just above the base, and is filled in the same call as the upper sand.
  sand.moveTo(middle, bottom - size * 0.18);
  sand.lineTo(right - size * 0.06, bottom - size * 0.02);
  sand.lineTo(left + size * 0.06, bottom - size * 0.02);
  sand.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(214, 164, 64));
  painter.drawPath(sand);
  painter.setPen(QPen(QColor(70, 70, 70), 1.6));
  // The end caps reach one pixel past each side of the glass and are drawn last, so they sit over
  // the outline.
  painter.drawLine(QPointF(left - 1, top), QPointF(right + 1, top));
  painter.drawLine(QPointF(left - 1, bottom), QPointF(right + 1, bottom));
  return pixmap;
}

}  // namespace

LoadingPopup::LoadingPopup(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QString());
  resize(138, 29);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* sign = new QLabel(this);
  sign->setObjectName(QStringLiteral("loadingSign"));
  sign->setPixmap(hourglass(16));
  auto* label = new QLabel(QStringLiteral("读取中，请稍候..."), this);
  label->setObjectName(QStringLiteral("loadingLabel"));
  layout->addWidget(sign);
  layout->addWidget(label, 1);
  set_alpha(this, 200);
}

// The close is accepted, so the window closes as usual; the signal only tells listeners that it
// happened.
void LoadingPopup::closeEvent(QCloseEvent* event) {
  event->accept();
  emit closed();
}

}  // namespace novrel::ui
