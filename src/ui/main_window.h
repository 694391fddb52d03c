// "NovrelQQ机器人 V2.0": the signed-in account (face, status, nick, signature), the friend and
// group lists with their menus, and the buttons to the pictures, message box and settings.
// It owns the secondary windows, loaded hidden. Every server call runs off the UI thread.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/channel/message_box_log.h"
#include "core/common/operator_prompt.h"
#include "core/contacts/contact_lists.h"
#include "core/contacts/contact_operations.h"
#include "core/network/network.h"
#include "core/outgoing/custom_pictures.h"
#include "core/outgoing/send_queue.h"
#include "core/robot/word_database.h"
#include "core/session/presence.h"
#include "core/settings/robot_settings.h"
#include "ui/contact_list_model.h"
#include "ui/off_thread.h"
#include "ui/settings_window.h"

class QAction;
class QComboBox;
class QLabel;
class QLayout;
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

// What the main window and the windows it owns use of the robot; built by the DesktopShell.
struct MainWindowLinks {
  OperatorPrompt& prompt;
  CoreEvents& events;  // registered with the robot's observers
  QqNetwork& network;  // what it offers, list reloads, lookups, its sign-out at the close
  ContactTables contacts;
  Services& services;  // the close's shutdown flag and farewell address
  // WebQQ's own parts (status, signature, delete friend, leave group, members); null on a
  // network without them.
  Presence* presence = nullptr;
  ContactLists* webqq_contacts = nullptr;
  // One group's members by its code; empty when the network has no member list.
  std::function<std::vector<GroupMember>(const std::string& code)> group_members;
  MessageBoxLog& message_box;
  std::filesystem::path folder;  // the working folder
  OutgoingQueue& send_queue;  // the operator's sends
  SettingsHub& settings_hub;
  WordDatabase& words;
  PictureCollection& custom_pictures;
  SettingsWindowLinks settings;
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
  // A stop signal: the close without an operator to ask (shutting_down, the sign-out under
  // the busy popup, learned pairs stored), then the program's end. Ignored while a close is
  // already signing out.
  void close_on_stop_signal();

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
  // Disables the controls of what the network does not offer.
  void disable_what_the_network_lacks();
  QLayout* build_header();
  QWidget* build_lists();
  QLayout* build_buttons();
  QWidget* build_connection_line();
  void build_menus();
  void connect_core_events();
  QTreeView* make_list(QWidget* page, const QString& name, ContactListModel* model);
  int selected_row(QTreeView* view) const;
  void kicked_offline();
  void channel_login_refused();
  // The link's state: the status line, the selector ("正在重连…" while reconnecting, "离线"
  // when offline) and the tray tooltip; a reconnect that worked is noted in the message box.
  void connection_changed(ConnectionState state, const QString& reason);
  // "刷新好友列表" / "刷新群列表": the list is loaded again off the UI thread; its rows stay
  // shown until the new ones come.
  void refresh_list(ContactList which);
  // Runs `work` off the UI thread.
  void run_off_thread(std::function<void()> work);
  // The network's sign-out under the busy popup (off the UI thread).
  void sign_out_showing_busy();

  MainWindowLinks links_;
  NetworkCapabilities offers_;
  OperatorPrompt& prompt_;
  CoreEvents& events_;
  std::unique_ptr<ContactOperations> operations_;  // WebQQ only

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
  QLabel* connection_ = nullptr;
  QMenu* friend_menu_ = nullptr;
  QMenu* group_menu_ = nullptr;
  QAction* delete_friend_action_ = nullptr;
  QAction* leave_group_action_ = nullptr;
  QAction* member_list_action_ = nullptr;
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
  bool stopping_ = false;
  ConnectionState connection_state_ = ConnectionState::Online;
  int status_before_reconnect_ = 1;  // the selector's status while "正在重连…" is shown
  BackgroundCalls calls_;
};

}  // namespace novrel::ui
