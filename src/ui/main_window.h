// "NovrelQQ机器人 V2.0": the signed-in account (face, status, nick, signature), the friend and
// group lists with their menus, and the buttons to the pictures, message box and settings.
// It owns the secondary windows, loaded hidden. Every server call runs off the UI thread.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/common/operator_prompt.h"
#include "core/contacts/contact_operations.h"
#include "core/runtime/robot_app.h"
#include "ui/off_thread.h"

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeView;

namespace novrel::ui {

class ContactListModel;
class CoreEvents;
class MemberListWindow;
class MessageBoxWindow;
class PicturesWindow;
class SendMessageDialog;
class SignatureBox;
class TrayHandler;

struct MainWindowLinks {
  RobotApp& app;
  OperatorPrompt& prompt;
  CoreEvents& events;  // registered with app.observers()
};

class MainWindow final : public QWidget {
  Q_OBJECT
 public:
  explicit MainWindow(MainWindowLinks links, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Face, nick and signature as the robot's start-up read them.
  void show_account(const std::string& face, const std::string& nick, const std::string& signature);
  // Sets "组合框1" from code: the status handler does not run.
  void set_status_index(int index);
  // What ends the process after a confirmed close (default: at once, exit code 0).
  void set_end_program(std::function<void()> end) { end_program_ = std::move(end); }
  // The first activation drops the window in; tests leave the effect out.
  void set_effects_enabled(bool on) { effects_enabled_ = on; }

  // Event handlers, public for the tests and the notification-area icon.
  void friend_double_clicked();
  void group_double_clicked();
  void show_friend_menu(const QPoint& global_position);
  void show_group_menu(const QPoint& global_position);
  void message_box_clicked();
  void status_picked(int index);
  void request_close();

  SendMessageDialog& send_dialog() { return *send_dialog_; }
  MessageBoxWindow& message_box_window() { return *message_box_window_; }
  MemberListWindow& member_list_window() { return *member_list_window_; }
  PicturesWindow& pictures_window() { return *pictures_window_; }
  QWidget& settings_window() { return *settings_window_; }
  QMenu& friend_menu() { return *friend_menu_; }
  QMenu& group_menu() { return *group_menu_; }
  QTreeView& friend_view() { return *friend_view_; }
  QTreeView& group_view() { return *group_view_; }
  int background_calls() const { return calls_.running(); }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_header();
  void build_lists();
  void build_buttons();
  void build_menus();
  void connect_core_events();
  QTreeView* make_list(QWidget* page, const QString& name, ContactListModel* model);
  int selected_row(QTreeView* view) const;
  void kicked_offline();
  void channel_login_refused();
  // Runs `work` off the UI thread.
  void run_off_thread(std::function<void()> work);

  RobotApp& app_;
  OperatorPrompt& prompt_;
  CoreEvents& events_;
  ContactOperations operations_;

  QLabel* face_ = nullptr;
  QComboBox* status_ = nullptr;
  QLabel* nick_ = nullptr;
  SignatureBox* signature_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  ContactListModel* friend_model_ = nullptr;
  ContactListModel* group_model_ = nullptr;
  QTreeView* friend_view_ = nullptr;
  QTreeView* group_view_ = nullptr;
  QPushButton* message_box_button_ = nullptr;
  QMenu* friend_menu_ = nullptr;
  QMenu* group_menu_ = nullptr;
  TrayHandler* tray_ = nullptr;

  SendMessageDialog* send_dialog_ = nullptr;
  MessageBoxWindow* message_box_window_ = nullptr;
  PicturesWindow* pictures_window_ = nullptr;
  MemberListWindow* member_list_window_ = nullptr;
  QWidget* settings_window_ = nullptr;

  std::function<void()> end_program_;
  bool effects_enabled_ = true;
  bool activated_once_ = false;
  bool closing_ = false;
  BackgroundCalls calls_;
};

}  // namespace novrel::ui
