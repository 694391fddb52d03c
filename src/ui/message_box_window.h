// "消息盒子": the received messages, newest first, with export and clear. The list and the log
// behind the export keep the newest 10,000; a line under the text tells how many older ones
// were dropped. "历史记录" opens the durable history of the working folder; a problem of the
// history's writer is shown in a line under the buttons (and in the history window).
#pragma once

#include <QWidget>
#include <filesystem>

#include "core/channel/message_box_log.h"
#include "core/common/operator_prompt.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeView;

namespace novrel::ui {

class CoreEvents;
class HistoryWindow;
class MessageBoxModel;

class MessageBoxWindow final : public QWidget {
  Q_OBJECT
 public:
  // Exports go to `export_dir` (the working folder).
  MessageBoxWindow(MessageBoxLog& log, CoreEvents& events, OperatorPrompt& prompt,
                   std::filesystem::path export_dir, QWidget* parent = nullptr);

  void export_file();
  void clear_log();
  MessageBoxModel& model() { return *model_; }
  QString dropped_text() const;  // the text of the line, empty while nothing was dropped
  void open_history();
  HistoryWindow& history_window() { return *history_; }
  QString history_problem_text() const;  // empty while the history writes well

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void show_row_text(const QModelIndex& current);

  MessageBoxLog& log_;
  OperatorPrompt& prompt_;
  std::filesystem::path export_dir_;
  MessageBoxModel* model_;
  QTreeView* list_;
  QPlainTextEdit* text_;
  QLabel* dropped_;
  QLabel* history_problem_;
  HistoryWindow* history_;
};

}  // namespace novrel::ui
