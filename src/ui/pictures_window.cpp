/*
 * Builds the picture window: a drop area whose local files are uploaded, a list rebuilt from the
 * collection's rows on pictureListChanged, and a preview of the selected row. Every server call
 * goes through calls_, and results that touch widgets come back on the UI thread only while the
 * window lives. rows_ and the model are rebuilt together, so a model row number indexes rows_.
 */
#include "ui/pictures_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QStandardItemModel>
#include <QTreeView>
#include <QUrl>

#include "core/text/charset.h"
#include "ui/core_events.h"
#include "ui/pressable_label.h"
#include "ui/report_list.h"
#include "ui/text.h"
#include "ui/window_effects.h"

namespace novrel::ui {

PictureDropArea::PictureDropArea(QWidget* parent) : QGroupBox(parent) {
  setAcceptDrops(true);
}

void PictureDropArea::dragEnterEvent(QDragEnterEvent* event) {
  // A drag is accepted only when it carries URLs; the drop checks that they are local files.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void PictureDropArea::dropEvent(QDropEvent* event) {
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  // A drop with no local file stays unaccepted and emits nothing.
  if (files.empty()) return;
  event->acceptProposedAction();
  emit filesDropped(files);
}

PicturesWindow::PicturesWindow(PictureCollection& pictures, CoreEvents& events,
                               OperatorPrompt& prompt, QWidget* parent)
    : QWidget(parent, Qt::Window),
      pictures_(pictures),
      prompt_(prompt),
      model_(new QStandardItemModel(0, 2, this)) {
  setWindowTitle(QStringLiteral("图片"));
  resize(214, 236);

  auto* drop_area = new PictureDropArea(this);
  drop_area->setObjectName(QStringLiteral("分组框1"));
  auto* hint = new QLabel(QStringLiteral("将图片拖至此上传"), drop_area);
  hint->setObjectName(QStringLiteral("标签1"));
  auto* drop_layout = new QHBoxLayout(drop_area);
  drop_layout->setContentsMargins(4, 8, 4, 6);
  drop_layout->addWidget(hint, 0, Qt::AlignCenter);
  connect(drop_area, &PictureDropArea::filesDropped, this, &PicturesWindow::upload_files);

  model_->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("发送代码")});
  list_ = make_report_list(this, QStringLiteral("图片列表框"), model_, {40});
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) preview(current.row());
          });

  preview_ = new QLabel(this);
  preview_->setObjectName(QStringLiteral("图片框1"));
  preview_->setAlignment(Qt::AlignCenter);
  preview_->setMinimumSize(64, 48);
  // With the Ignored size policy, a scaled pixmap cannot push the layout larger.
  preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  auto* refresh = new PressableLabel(
      QStringLiteral("刷新"), [this] { load_picture_list(); }, this);
  refresh->setObjectName(QStringLiteral("标签4"));

  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(7, 0, 14, 33);
  whole->setSpacing(5);
  whole->addWidget(drop_area);
  whole->addWidget(list_, 10);
  // The refresh label sits in the preview's top right corner.
  auto* preview_area = new QGridLayout;
  preview_area->addWidget(preview_, 0, 0);
  preview_area->addWidget(refresh, 0, 0, Qt::AlignRight | Qt::AlignTop);
  whole->addLayout(preview_area, 9);

  connect(&events, &CoreEvents::pictureListChanged, this, &PicturesWindow::show_rows);
  set_alpha(this, 220);
}

void PicturesWindow::load_picture_list() {
  // No result is handled here; the rows reach the list only through show_rows, which runs on
  // pictureListChanged.
  calls_.run([this] { pictures_.load_picture_list(); });
}

void PicturesWindow::upload_files(const std::vector<std::filesystem::path>& files) {
  // files is copied into the work, so the caller's vector need not outlive the thread. The
  // unreadable paths come back to the UI thread, where each one gets its own message box.
  calls_.run(
      this,
      [this, files] {
        std::vector<std::filesystem::path> unreadable;
        for (const auto& file : files) {
          if (pictures_.upload_picture(file) == UploadResult::kUnreadableFile) {
            unreadable.push_back(file);
          }
        }
        return unreadable;
      },
      [this](std::vector<std::filesystem::path> unreadable) {
        for (const auto& file : unreadable) {
          // The message is built in GBK, as the prompt takes it.
          prompt_.show_message(utf8_to_gbk("无法读取文件：") +
                               to_gbk(QString::fromStdString(file.string())));
        }
      });
}

void PicturesWindow::show_rows() {
  // rows_ is kept beside the model so that preview() can map a list row to a picture name.
  rows_ = pictures_.rows();
  model_->removeRows(0, model_->rowCount());
  for (const PictureRow& row : rows_) {
    model_->appendRow(
        {new QStandardItem(from_gbk(row.number)), new QStandardItem(from_gbk(row.send_code))});
  }
  // The shown picture may belong to a row no longer listed, so the preview is cleared.
  preview_->clear();
}

void PicturesWindow::preview(int row) {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  // Each call takes a new number, and only the latest one's result is shown. For example,
  // selecting row 2 (request 1) and then row 5 (request 2): a late answer for row 2 carries 1 and
  // is dropped.
  const int request = ++preview_request_;
  // The name is copied because show_rows may replace rows_ before the work runs.
  const std::string name = rows_[row].name;
  calls_.run(
      this, [this, name] { return pictures_.fetch_preview(name); },
      [this, request](std::string bytes) {
        if (request != preview_request_) return;
        QPixmap pixmap;
        pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<uint>(bytes.size()));
        // Bytes that do not load as an image clear the preview. Otherwise the image is scaled to
        // the label's size at the time the answer arrives, keeping its aspect ratio.
        preview_->setPixmap(pixmap.isNull() ? QPixmap()
                                            : pixmap.scaled(preview_->size(), Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation));
      });
}

void PicturesWindow::closeEvent(QCloseEvent* event) {
  // Closing only hides the window, which keeps its list and its calls for the next showing.
  event->ignore();
  hide();
}

}  // namespace novrel::ui
