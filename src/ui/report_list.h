// The report-style lists of the windows: one row per item under column headers, whole rows
// selected one at a time, nothing edited in place.
#pragma once

#include <QString>
#include <initializer_list>

class QAbstractItemModel;
class QTreeView;
class QWidget;

namespace novrel::ui {

QTreeView* make_report_list(QWidget* parent, const QString& name, QAbstractItemModel* model,
                            std::initializer_list<int> column_widths);

}  // namespace novrel::ui
