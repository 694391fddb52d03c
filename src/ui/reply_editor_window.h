// "词库编辑": the keyword/reply pairs by hand. Changes stay in the list until "保存";
// "取消" and closing reload the file. The window is only hidden, never destroyed.
#pragma once

#include <QWidget>

#include "core/common/operator_prompt.h"
#include "core/robot/word_database.h"

class QLineEdit;
class QTreeView;

namespace novrel::ui {

class CoreEvents;
class ReplyListModel;

class ReplyEditorWindow final : public QWidget {
  Q_OBJECT
 public:
  // Pairs learned by chat arrive through `events`; `prompt` tells of a failed save.
  ReplyEditorWindow(WordDatabase& words, CoreEvents& events, OperatorPrompt& prompt,
                    QWidget* parent = nullptr);

  void add_row();     // "添加"
  void delete_row();  // "删除"
  void save();        // "保存"
  void cancel();      // "取消"
  int current_row() const;
  ReplyListModel& model() { return *model_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void show_row_in_edits(int row);

  WordDatabase& words_;
  OperatorPrompt& prompt_;
  ReplyListModel* model_;
  QTreeView* list_;
  QLineEdit* keyword_;
  QLineEdit* reply_;
};

}  // namespace novrel::ui
