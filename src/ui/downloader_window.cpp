/*
 * A modal update-download dialog: a fixed-size window with absolutely placed controls, a banner
 * whose logo runs a callback, and three buttons that start, pause and resume a Downloader. While a
 * download runs, a one-second timer polls the downloader's stats, formats them with
 * format_download_display and fills the labels, the progress bar and the status bar. On the first
 * poll that reports completion, the timer stops, an information box is shown and the dialog then
 * accepts.
 */
#include "ui/downloader_window.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>

#include "core/update/download_display.h"
#include "ui/text.h"

namespace novrel::ui {

namespace {

QLabel* place_label(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(x, y, w, h);
  return label;
}

// The logo: a click opens the maker's page.
class ClickableLabel final : public QLabel {
 public:
  // Only a left-button press runs the callback; other buttons are ignored, and no release is
  // waited for.
  ClickableLabel(std::function<void()> clicked, QWidget* parent)
      : QLabel(parent), clicked_(std::move(clicked)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) clicked_();
  }

 private:
  std::function<void()> clicked_;
};

}  // namespace

DownloaderWindow::DownloaderWindow(const QString& download_url, const QString& local_file,
                                   std::function<void()> open_maker_page, QWidget* parent)
    : QDialog(parent), downloader_(std::make_unique<Downloader>()) {
  setWindowTitle(QStringLiteral("Novrel - 自动在线更新下载工具V1.0"));
  setFixedSize(549, 451);

  // The banner keeps to the right edge and grows to the left as its texts need.
  auto* banner = new QWidget(this);
  banner->setObjectName(QStringLiteral("图片框2"));
  auto* banner_layout = new QVBoxLayout(banner);
  banner_layout->setContentsMargins(4, 4, 4, 4);
  banner_layout->addWidget(new QLabel(QStringLiteral("纯绿色无插件，清爽干净的使用体验")));
  banner_layout->addWidget(new QLabel(QStringLiteral("全新的视觉风格，界面个性更加清爽")));
  auto* logo = new ClickableLabel(std::move(open_maker_page), banner);
  logo->setObjectName(QStringLiteral("图片框3"));
  logo->setText(QStringLiteral("NovrelQQ机器人"));
  logo->setMinimumHeight(40);
  banner_layout->addWidget(logo);
  banner_layout->addStretch(1);
  // The banner is at least 228 wide and wider when its texts need it, and at least 112 high. Its
  // right edge sits one pixel inside the dialog: with a width of 549 and a banner width of 228, x
  // = 549 - 1 - 228 = 320.
  const int banner_width = std::max(228, banner->sizeHint().width());
  banner->setGeometry(width() - 1 - banner_width, 120, banner_width,
                      std::max(112, banner->sizeHint().height()));

  place_label(this, QStringLiteral("下载地址"), 8, 7, 80, 20);
  url_edit_ = new QLineEdit(download_url, this);
  url_edit_->setObjectName(QStringLiteral("编辑框_网络文件地址"));
  url_edit_->setGeometry(85, 7, 327, 20);
  place_label(this, QStringLiteral("储存地址"), 8, 32, 80, 20);
  file_edit_ = new QLineEdit(local_file, this);
  file_edit_->setObjectName(QStringLiteral("编辑框_本地文件地址"));
  file_edit_->setGeometry(85, 32, 327, 20);

  status_ = new QStatusBar(this);
  status_->setObjectName(QStringLiteral("状态条_下载状态"));
  status_->setGeometry(0, 90, 420, 20);
  status_->setSizeGripEnabled(false);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("进度条_下载进度"));
  progress_->setGeometry(15, 239, 515, 22);
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  // The label has exactly the bar's geometry and lets mouse events pass through; the bar's own
  // text is hidden, so the formatted percent text is shown over it.
  percent_ = place_label(this, QStringLiteral("下载进度"), 15, 239, 515, 22);
  percent_->setObjectName(QStringLiteral("透明标签_百分比"));
  percent_->setAlignment(Qt::AlignCenter);
  percent_->setAttribute(Qt::WA_TransparentForMouseEvents);
  speed_ = place_label(this, QStringLiteral("下载速度"), 300, 273, 230, 20);
  speed_->setObjectName(QStringLiteral("标签_下载速度"));
  remaining_ = place_label(this, QStringLiteral("剩余时间"), 15, 274, 230, 20);
  remaining_->setObjectName(QStringLiteral("标签_剩余时间"));
  total_ = place_label(this, QStringLiteral("软件大小"), 300, 304, 230, 20);
  total_->setObjectName(QStringLiteral("标签_总大小"));
  done_ = place_label(this, QStringLiteral("已经下载"), 15, 306, 230, 20);
  done_->setObjectName(QStringLiteral("标签_已经下载"));

  // Each button is 171 by 45 at y 347; the x values 7, 187 and 367 leave 9-pixel gaps (7 + 171 =
  // 178). Each button is connected to its member function through the pointer in the table.
  const struct {
    const char16_t* name;
    const char16_t* caption;
    int x;
    void (DownloaderWindow::*action)();
  } buttons[] = {
      {u"按钮_开始下载", u"开始下载", 7, &DownloaderWindow::start_download},
      {u"按钮_暂停下载", u"暂停下载", 187, &DownloaderWindow::pause_download},
      {u"按钮_继续下载", u"继续下载", 367, &DownloaderWindow::resume_download},
  };
  for (const auto& b : buttons) {
    auto* button = new QPushButton(QString::fromUtf16(b.caption), this);
    button->setObjectName(QString::fromUtf16(b.name));
    button->setGeometry(b.x, 347, 171, 45);
    connect(button, &QPushButton::clicked, this, b.action);
  }

  // accept() closes the dialog with the Accepted result after the box is dismissed, which ends the
  // caller's exec.
  completion_notice_ = [this] {
    QMessageBox box(QMessageBox::Information, QStringLiteral("提示："),
                    QStringLiteral("QQ机器人已更新完毕，请运行新的版本吧，祝您开心。"),
                    QMessageBox::Ok, this);
    box.exec();
    accept();
  };
  monitor_ = new QTimer(this);
  connect(monitor_, &QTimer::timeout, this, &DownloaderWindow::refresh_display);
}

DownloaderWindow::~DownloaderWindow() = default;

// 0 means no polling is running, for example after a pause or after completion.
int DownloaderWindow::refresh_period() const {
  return monitor_->isActive() ? monitor_->interval() : 0;
}

// The flag is reset so that a new download can show its completion notice again; polling starts
// before the download itself.
void DownloaderWindow::start_download() {
  completion_shown_ = false;
  monitor_->start(1000);
  downloader_->start(url_edit_->text().toStdString(), file_edit_->text().toStdString());
}

void DownloaderWindow::pause_download() {
  downloader_->pause();
  monitor_->stop();
  status_->showMessage(QStringLiteral("下载被暂停"));
}

// Polling restarts at the same 1000 ms period that start_download uses.
void DownloaderWindow::resume_download() {
  downloader_->resume();
  monitor_->start(1000);
  status_->showMessage(QStringLiteral("继续下载中"));
}

// The status bar changes only when the formatted display carries a status. On completion, the flag
// makes the notice appear once, and the timer is stopped before the box opens, because the box's
// exec runs a nested event loop in which the timer would otherwise keep firing this method.
void DownloaderWindow::refresh_display() {
  DownloadDisplay shown = format_download_display(downloader_->stats());
  speed_->setText(from_gbk(shown.speed));
  done_->setText(from_gbk(shown.done));
  remaining_->setText(from_gbk(shown.remaining));
  total_->setText(from_gbk(shown.total));
  progress_->setValue(shown.percent);
  percent_->setText(from_gbk(shown.percent_text));
  if (shown.status) status_->showMessage(from_gbk(*shown.status));
  if (shown.completed && !completion_shown_) {
    completion_shown_ = true;
    monitor_->stop();
    completion_notice_();
  }
}

}  // namespace novrel::ui
