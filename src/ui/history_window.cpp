/*
 * Runs the history browser. The controls are read into a HistoryQuery, and each page is fetched by
 * a background call through the shared Reader. The answer comes back to page_arrived on the UI
 * thread, which drops it unless its generation is that of the current search. Each page appends
 * its threads as top-level rows with their answers as children, and next_before_id_ is the cursor
 * for the next page, zero meaning none is left. CSV export is a separate background call with a
 * connection of its own, and its outcome reaches the operator through the prompt rather than the
 * status line.
 */
#include "ui/history_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTreeView>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/common/stored_file.h"
#include "core/history/history_format.h"
#include "core/text/charset.h"
#include "ui/report_list.h"

namespace novrel::ui {
namespace {

// The choices of "方向" and the direction names the store keeps.
struct DirectionChoice {
  const char* label;
  const char* stored;
};
// The order matches the combo's indices; entry 0, "全部", has an empty stored value and stands for
// no direction filter.
constexpr DirectionChoice kDirections[] = {
    {"全部", ""},        {"收到", "in"},    {"回复", "answer"}, {"操作员发送", "operator"},
    {"群事件", "event"}, {"错误", "error"},
};

// Looks up the label for a stored direction; a stored value with no entry is shown as it stands,
// and an empty one matches "全部".
QString direction_label(const std::string& stored) {
  for (const DirectionChoice& choice : kDirections) {
    if (stored == choice.stored) return QString::fromUtf8(choice.label);
  }
  return QString::fromStdString(stored);
}

QString utf8(const std::string& text) {
  return QString::fromStdString(text);
}

// The text on one line of the list; the pane below shows it whole.
QString one_line(const std::string& text) {
  QString line = utf8(text);
  // "\r\n" is replaced first, so the pair becomes one space instead of two.
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace('\n', ' ').replace('\r', ' ');
  return line;
}

// Custom roles above Qt::UserRole, set only on each row's first-column item.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kTextRole = Qt::UserRole + 2;

QList<QStandardItem*> row_items(const StoredHistoryRow& row) {
  QList<QStandardItem*> items = {
      new QStandardItem(utf8(history_local_time(row.time_ms))),
      new QStandardItem(direction_label(row.direction)),
      new QStandardItem(utf8(row.category)),
      new QStandardItem(utf8(row.contact)),
      new QStandardItem(utf8(row.nick)),
      new QStandardItem(utf8(row.group_number)),
      new QStandardItem(one_line(row.text)),
  };
  // Both values sit on column 0 only; show_row_text reads the text from there whichever column is
  // current.
  items[0]->setData(QVariant::fromValue<qulonglong>(row.id), kIdRole);
  items[0]->setData(utf8(row.text), kTextRole);
  for (QStandardItem* item : items) item->setEditable(false);
  return items;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The start of the day after a "YYYY-MM-DD" date, local time: a day given as the end of a
// range is included whole.
std::int64_t day_after(std::int64_t day_start_ms) {
  // Milliseconds are cut to whole seconds for localtime_r. Adding one to tm_mday may run past the
  // month's end, and mktime normalizes it, e.g. day 31 of January plus one becomes 1 February;
  // tm_isdst -1 lets mktime work out daylight saving for the new day.
  const std::time_t seconds = static_cast<std::time_t>(day_start_ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

}  // namespace

// The window's connection to the database. Background calls only, one at a time.
struct HistoryWindow::Reader {
  std::filesystem::path file;
  std::mutex mutex;
  std::unique_ptr<HistoryStore> store;  // under `mutex`

  // (Re)opens the connection; empty when it is open, else what the operator reads (UTF-8).
  std::string open() {
    // The old connection is dropped first, so on any failure store stays null, and request_page
    // then reopens on the next continuation.
    store.reset();
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
      return "还没有历史记录（" + file.string() + " 不存在）";
    }
    std::string error;
    // On failure store stays null and the reason is put into the message.
    store = HistoryStore::open_for_reading(file, error);
    if (!store) return "历史记录文件无法读取（" + error + "）：" + file.string();
    return {};
  }
};

// One page as it comes back to the UI thread.
struct HistoryWindow::Answer {
  // Copied from generation_ when the request is made and compared in page_arrived.
  std::uint64_t generation = 0;
  // Marks the first page of a search; the list is cleared only when such a page arrives.
  bool fresh = false;
  HistoryPage page;
  std::string error;  // UTF-8; empty when the page was read
};

HistoryWindow::HistoryWindow(std::filesystem::path history_file, std::filesystem::path export_dir,
                             OperatorPrompt& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window),
      reader_(std::make_shared<Reader>()),
      export_dir_(std::move(export_dir)),
      prompt_(prompt) {
  // Set before any background call can read it, since searches start only after construction.
  reader_->file = std::move(history_file);
  setWindowTitle(QStringLiteral("历史记录"));
  resize(820, 520);
  auto* layout = new QGridLayout(this);
  // These create the widgets that the layout places below, so they must run first.
  build_filters();
  build_list();
  layout->addWidget(search_, 0, 0, 1, 4);
  layout->addWidget(search_button_, 0, 4);
  layout->addWidget(export_button_, 0, 5);
  auto* filters = new QHBoxLayout;
  const auto labelled = [&](const char* caption, QWidget* control) {
    filters->addWidget(new QLabel(QString::fromUtf8(caption), this));
    filters->addWidget(control);
  };
  labelled("联系人", contact_);
  labelled("群号", group_);
  labelled("方向", direction_);
  labelled("从", since_);
  labelled("到", until_);
  layout->addLayout(filters, 1, 0, 1, 6);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(list_);
  splitter->addWidget(text_);
  splitter->setStretchFactor(0, 4);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 2, 0, 1, 6);
  layout->addWidget(status_, 3, 0, 1, 4);
  layout->addWidget(more_button_, 3, 4, 1, 2);
  // problem_ stays hidden until show_problem gets a non-empty message.
  layout->addWidget(problem_, 4, 0, 1, 6);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::build_filters() {
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("搜索框"));
  search_->setPlaceholderText(QStringLiteral("搜索内容（任意一段文字）"));
  contact_ = new QLineEdit(this);
  contact_->setObjectName(QStringLiteral("联系人号码"));
  contact_->setPlaceholderText(QStringLiteral("QQ号"));
  group_ = new QLineEdit(this);
  group_->setObjectName(QStringLiteral("群号码"));
  group_->setPlaceholderText(QStringLiteral("群号"));
  direction_ = new QComboBox(this);
  direction_->setObjectName(QStringLiteral("方向"));
  for (const DirectionChoice& choice : kDirections) {
    direction_->addItem(QString::fromUtf8(choice.label));
  }
  since_ = new QLineEdit(this);
  since_->setObjectName(QStringLiteral("开始日期"));
  until_ = new QLineEdit(this);
  until_->setObjectName(QStringLiteral("结束日期"));
  for (QLineEdit* date : {since_, until_}) date->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
  for (QLineEdit* edit : {search_, contact_, group_, since_, until_}) {
    // Enter in any edit, or choosing a direction, starts a new search.
    connect(edit, &QLineEdit::returnPressed, this, &HistoryWindow::search);
  }
  connect(direction_, &QComboBox::activated, this, &HistoryWindow::search);

  search_button_ = new QPushButton(QStringLiteral("搜索"), this);
  search_button_->setObjectName(QStringLiteral("搜索按钮"));
  connect(search_button_, &QPushButton::clicked, this, &HistoryWindow::search);
  export_button_ = new QPushButton(QStringLiteral("导出CSV"), this);
  export_button_->setObjectName(QStringLiteral("导出CSV"));
  connect(export_button_, &QPushButton::clicked, this, &HistoryWindow::export_csv);
  more_button_ = new QPushButton(QStringLiteral("加载更多"), this);
  more_button_->setObjectName(QStringLiteral("加载更多"));
  // Stays off until a page reports that more are left.
  more_button_->setEnabled(false);
  connect(more_button_, &QPushButton::clicked, this, &HistoryWindow::load_more);
}

void HistoryWindow::build_list() {
  model_ = new QStandardItemModel(0, 7, this);
  model_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("方向"),
                                     QStringLiteral("类型"), QStringLiteral("号码"),
                                     QStringLiteral("昵称"), QStringLiteral("群号"),
                                     QStringLiteral("内容")});
  list_ = make_report_list(this, QStringLiteral("历史列表"), model_, {150, 70, 50, 80, 90, 80});
  list_->setUniformRowHeights(true);
  // The end of the list reached: the next page.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Reaching the scroll bar's maximum asks for the next page; load_more ignores it while a page
    // is loading or none is left.
    if (value == list_->verticalScrollBar()->maximum()) load_more();
  });
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &HistoryWindow::show_row_text);

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("内容全文"));
  text_->setReadOnly(true);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("状态"));
  // Plain text, so file paths and error text are shown literally.
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("历史提示"));
  problem_->setTextFormat(Qt::PlainText);
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000"));
  problem_->hide();
}

QString HistoryWindow::status_text() const {
  return status_->text();
}

void HistoryWindow::set_status(const QString& text) {
  status_->setText(text);
}

void HistoryWindow::show_problem(const QString& message) {
  problem_->setText(message);
  // An empty message hides the label.
  problem_->setVisible(!message.isEmpty());
}

bool HistoryWindow::read_controls(HistoryQuery& query) {
  // Starts from a default query, so fields not set here keep their defaults.
  query = HistoryQuery{};
  query.search = search_->text().toStdString();
  // Contact and group are trimmed; the search text is kept exactly as typed.
  query.contact = contact_->text().trimmed().toStdString();
  query.group_number = group_->text().trimmed().toStdString();
  const int direction = direction_->currentIndex();
  // Index 0 ("全部") or any index outside the table leaves the direction empty.
  if (direction > 0 && direction < static_cast<int>(std::size(kDirections))) {
    query.direction = kDirections[direction].stored;
  }
  const QString since = since_->text().trimmed();
  const QString until = until_->text().trimmed();
  std::optional<std::int64_t> since_ms, until_ms;
  // A date that is not empty and does not parse fails the whole read; the caller shows the format
  // message and discards the partly filled query.
  if (!since.isEmpty() && !(since_ms = parse_history_date(since.toStdString()))) return false;
  if (!until.isEmpty() && !(until_ms = parse_history_date(until.toStdString()))) return false;
  if (since_ms) query.since_ms = *since_ms;
  // A 10-character value is a date alone ("YYYY-MM-DD"), so the bound moves to the next midnight
  // and the whole day is included; a value with a time, such as "YYYY-MM-DD HH:MM" (16
  // characters), is used as parsed.
  if (until_ms) query.until_ms = until.size() == 10 ? day_after(*until_ms) : *until_ms;
  return true;
}

void HistoryWindow::search() {
  HistoryQuery query;
  // A bad date leaves the current query, cursor and list as they were.
  if (!read_controls(query)) {
    set_status(QStringLiteral("日期请写成 YYYY-MM-DD 或 YYYY-MM-DD HH:MM"));
    return;
  }
  query_ = std::move(query);
  searched_ = true;
  // Raising the generation makes page_arrived drop any page still on its way from an older search.
  ++generation_;
  next_before_id_ = 0;
  request_page(true);
}

void HistoryWindow::load_more() {
  // A next_before_id_ of 0 means no further page, and that holds before the first page too.
  if (loading_ || next_before_id_ == 0) return;
  request_page(false);
}

void HistoryWindow::request_page(bool fresh) {
  // loading_ and the disabled button hold off a second request until page_arrived.
  loading_ = true;
  more_button_->setEnabled(false);
  set_status(QStringLiteral("正在查询……"));
  HistoryQuery query = query_;
  query.limit = page_size_;
  // The first page starts from the newest row (before_id 0); later pages continue below the
  // cursor.
  query.before_id = fresh ? 0 : next_before_id_;
  calls_.run(
      this,
      [reader = reader_, query, generation = generation_, fresh] {
        Answer answer;
        answer.generation = generation;
        answer.fresh = fresh;
        // The lock is held across open and read, so only one call uses the connection at a time.
        std::lock_guard lock(reader->mutex);
        // A continuation reopens only when the last open left no store.
        if (fresh || !reader->store) answer.error = reader->open();
        // After an error the page stays empty.
        if (answer.error.empty()) answer.page = read_history_page(*reader->store, query);
        return answer;
      },
      [this](Answer answer) { page_arrived(std::move(answer)); });
}

void HistoryWindow::page_arrived(Answer answer) {
  if (answer.generation != generation_) return;  // a newer search replaced it
  loading_ = false;
  if (answer.fresh) {
    // The old rows are cleared only now, so they stay visible while a new search runs.
    model_->removeRows(0, model_->rowCount());
    shown_rows_ = 0;
    text_->clear();
  }
  if (!answer.error.empty()) {
    // An error ends paging; the more button stays off, as request_page left it.
    next_before_id_ = 0;
    set_status(utf8(answer.error));
    return;
  }
  for (const HistoryThread& thread : answer.page.threads) {
    QList<QStandardItem*> items = row_items(thread.row);
    // Answers become children of their message's row, and that row is expanded below.
    for (const StoredHistoryRow& reply : thread.answers) items[0]->appendRow(row_items(reply));
    model_->appendRow(items);
    if (!thread.answers.empty()) list_->expand(model_->indexFromItem(items[0]));
    // A message and its answers all count: a thread with 2 answers adds 3.
    shown_rows_ += 1 + static_cast<int>(thread.answers.size());
  }
  // The page's cursor for the next request; 0 means the search is complete.
  next_before_id_ = answer.page.next_before_id;
  more_button_->setEnabled(has_more());
  if (shown_rows_ == 0) {
    set_status(QStringLiteral("没有找到符合条件的记录"));
  } else {
    set_status(has_more() ? QStringLiteral("已显示 %1 条，滚动到底部显示更多").arg(shown_rows_)
                          : QStringLiteral("共 %1 条").arg(shown_rows_));
  }
}

void HistoryWindow::show_row_text() {
  const QModelIndex current = list_->currentIndex();
  // With no current row, the pane keeps its text.
  if (!current.isValid()) return;
  text_->setPlainText(current.siblingAtColumn(0).data(kTextRole).toString());
}

void HistoryWindow::export_csv() {
  // One export at a time; the button stays off until the result comes back.
  if (exporting_) return;
  HistoryQuery query = query_;
  // Before any search the controls are read; after one, the current search's query is used, not
  // what the controls show now.
  if (!searched_ && !read_controls(query)) {
    set_status(QStringLiteral("日期请写成 YYYY-MM-DD 或 YYYY-MM-DD HH:MM"));
    return;
  }
  exporting_ = true;
  export_button_->setEnabled(false);
  // A connection of its own: browsing goes on while a large result is written.
  calls_.run(
      this,
      [file = reader_->file, dir = export_dir_, query]() -> std::optional<std::string> {
        std::string error;
        std::error_code ignored;
        // A missing file, a failed open and a failed write all give nullopt and the same "导出失败"
        // message.
        if (!std::filesystem::exists(file, ignored)) return std::nullopt;
        const auto store = HistoryStore::open_for_reading(file, error);
        if (!store) return std::nullopt;
        // The file name is derived from the current time.
        const std::string name = history_export_name(now_ms());
        if (!replace_file_atomically(dir / name, history_csv_export(*store, query))) {
          return std::nullopt;
        }
        return name;
      },
      [this](std::optional<std::string> name) {
        exporting_ = false;
        export_button_->setEnabled(true);
        // Both messages are turned from UTF-8 into GBK before the prompt shows them.
        prompt_.show_message(name ? utf8_to_gbk("导出完毕，文件名为\r\n" + *name)
                                  : utf8_to_gbk("导出失败"));
      });
}

void HistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show starts a search; later shows keep the list as it was.
  if (!searched_) search();
}

void HistoryWindow::closeEvent(QCloseEvent* event) {
  // Closing only hides the window, so its query, list and running calls are kept for the next
  // show.
  event->ignore();
  hide();
}

}  // namespace novrel::ui
