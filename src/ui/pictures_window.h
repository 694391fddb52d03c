// "图片": the account's custom pictures with their send codes, a preview of the selected one,
// and a drop area that uploads image files. Every server call runs off the UI thread.
#pragma once

#include <QGroupBox>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

#include "core/common/operator_prompt.h"
#include "core/outgoing/custom_pictures.h"
#include "ui/off_thread.h"

class QLabel;
class QStandardItemModel;
class QTreeView;

namespace novrel::ui {

class CoreEvents;

// "分组框1": takes dropped local files.
class PictureDropArea final : public QGroupBox {
  Q_OBJECT
 public:
  explicit PictureDropArea(QWidget* parent);

 signals:
  void filesDropped(const std::vector<std::filesystem::path>& files);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

class PicturesWindow final : public QWidget {
  Q_OBJECT
 public:
  PicturesWindow(PictureCollection& pictures, CoreEvents& events, OperatorPrompt& prompt,
                 QWidget* parent = nullptr);

  // Fetches the list again ("刷新", and once at creation).
  void load_picture_list();
  // Uploads each file, then reloads the list. An unreadable file is reported.
  void upload_files(const std::vector<std::filesystem::path>& files);
  QStandardItemModel& model() { return *model_; }
  bool busy() const { return calls_.running() > 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void show_rows();
  void preview(int row);

  PictureCollection& pictures_;
  OperatorPrompt& prompt_;
  std::vector<PictureRow> rows_;
  QStandardItemModel* model_;
  QTreeView* list_;
  QLabel* preview_;
  int preview_request_ = 0;
  BackgroundCalls calls_;
};

}  // namespace novrel::ui
