/*
 * Builds a flat, read-only tree view over a model, with whole rows selected one at a time.
 */
#include "ui/report_list.h"

#include <QHeaderView>
#include <QTreeView>

namespace novrel::ui {

QTreeView* make_report_list(QWidget* parent, const QString& name, QAbstractItemModel* model,
                            std::initializer_list<int> column_widths) {
  auto* view = new QTreeView(parent);
  view->setObjectName(name);
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setUniformRowHeights(true);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setModel(model);
  int column = 0;
  // Widths go to columns 0, 1, ... in the order given. The model is set first so the header has
  // sections to resize.
  for (int width : column_widths) view->header()->resizeSection(column++, width);
  return view;
}

}  // namespace novrel::ui
