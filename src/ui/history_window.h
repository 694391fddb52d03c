// "历史记录": the durable history (data/history.sqlite), searched by a piece of text and
// filtered by contact, group, direction and dates; newest first, each answer under the message
// it answered, one page at a time (more as the list is scrolled to its end); the result can be
// exported as a UTF-8 CSV file into the working folder.
//
// Threads: the widgets live on the UI thread. The window's own read-only connection to the
// database (opened again for each new search, so a file created or replaced meanwhile is seen)
// is used only by background calls, one at a time under the reader's lock; their pages come
// back to the UI thread as queued calls, and a page of a search that a newer one replaced is
// dropped. The robot's writer thread keeps writing beside it (WAL readers do not block it).
#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/common/operator_prompt.h"
#include "core/history/history_browse.h"
#include "ui/off_thread.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStandardItemModel;
class QTreeView;

namespace novrel::ui {

class HistoryWindow final : public QWidget {
  Q_OBJECT
 public:
  // Reads `history_file`; exports go to `export_dir`.
  HistoryWindow(std::filesystem::path history_file, std::filesystem::path export_dir,
                OperatorPrompt& prompt, QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // Starts a new search from the controls (the list empties, the first page follows).
  void search();
  // Asks for the next page of the current search, unless one is on its way or none is left.
  void load_more();
  // Writes every row of the current search to a CSV file and tells the operator its name.
  void export_csv();
  // A problem of the history's writer (full disk, a damaged file moved aside), shown in the
  // status line.
  void show_problem(const QString& message);

  void set_page_size(int rows) { page_size_ = rows; }
  bool busy() const { return loading_ || exporting_; }
  bool has_more() const { return next_before_id_ != 0; }
  QStandardItemModel& model() { return *model_; }
  QTreeView& list() { return *list_; }
  QString status_text() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Reader;
  struct Answer;

  void build_filters();
  void build_list();
  // The query of the controls; nothing (and a message in the status line) for a bad date.
  bool read_controls(HistoryQuery& query);
  void request_page(bool fresh);
  void page_arrived(Answer answer);
  void show_row_text();
  void set_status(const QString& text);

  std::shared_ptr<Reader> reader_;
  std::filesystem::path export_dir_;
  OperatorPrompt& prompt_;

  QLineEdit* search_ = nullptr;
  QLineEdit* contact_ = nullptr;
  QLineEdit* group_ = nullptr;
  QComboBox* direction_ = nullptr;
  QLineEdit* since_ = nullptr;
  QLineEdit* until_ = nullptr;
  QPushButton* search_button_ = nullptr;
  QPushButton* more_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QStandardItemModel* model_ = nullptr;
  QTreeView* list_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* problem_ = nullptr;

  HistoryQuery query_;  // the current search
  bool searched_ = false;
  int page_size_ = 200;
  std::uint64_t generation_ = 0;  // of the current search; older pages are dropped
  std::uint64_t next_before_id_ = 0;
  bool loading_ = false;
  bool exporting_ = false;
  int shown_rows_ = 0;
  BackgroundCalls calls_;  // last: joined before the members its calls' results touch
};

}  // namespace novrel::ui
