// "Novrel - 自动在线更新下载工具V1.0": fetches a new program file with the downloader.
// The file is only stored; the program never makes it executable and never runs it.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "core/update/downloader.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace novrel::ui {

class DownloaderWindow final : public QDialog {
  Q_OBJECT
 public:
  // `open_maker_page` runs when the logo is clicked.
  DownloaderWindow(const QString& download_url, const QString& local_file,
                   std::function<void()> open_maker_page, QWidget* parent = nullptr);
  ~DownloaderWindow() override;

  void start_download();
  void pause_download();
  void resume_download();
  // One refresh of the display ("时钟_监控").
  void refresh_display();
  int refresh_period() const;  // 0 while paused
  // Replaces the completion notice (a modal message box, then the window closes).
  void set_completion_notice(std::function<void()> notice) {
    completion_notice_ = std::move(notice);
  }
  const Downloader& downloader() const { return *downloader_; }

 private:
  QLineEdit* url_edit_;
  QLineEdit* file_edit_;
  QStatusBar* status_;
  QProgressBar* progress_;
  QLabel* percent_;
  QLabel* speed_;
  QLabel* remaining_;
  QLabel* total_;
  QLabel* done_;
  QTimer* monitor_;
  std::unique_ptr<Downloader> downloader_;
  bool completion_shown_ = false;
  std::function<void()> completion_notice_;
};

}  // namespace novrel::ui
