/*
 * Builds the main window of a signed-in robot: the account header, the friend and group lists, the
 * button row and the connection line. It also creates a tray handler and the secondary windows,
 * which start hidden. Work that talks to the session goes through calls_.run, and most calls pass
 * a continuation that receives the work's result and updates the widgets. CoreEvents signals keep
 * the list models, the message box caption, the status selector and the connection line in step.
 * Closing goes through request_close, which runs close_robot through calls_ and calls end_program_
 * only when the result says to end.
 */
#include "ui/main_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTabWidget>
#include <QTreeView>
#include <QUrl>
#include <iostream>

#include "core/common/program_version.h"
#include "core/session/status_names.h"
#include "core/text/charset.h"
#include "ui/connection_text.h"
#include "ui/contact_list_model.h"
#include "ui/core_events.h"
#include "ui/member_list_window.h"
#include "ui/message_box_window.h"
#include "ui/pictures_window.h"
#include "ui/pressable_label.h"
#include "ui/qt_operator_prompt.h"
#include "ui/report_list.h"
#include "ui/send_message_dialog.h"
#include "ui/settings_window.h"
#include "ui/signature_box.h"
#include "ui/text.h"
#include "ui/text_room.h"
#include "ui/tray_handler.h"
#include "ui/window_effects.h"

namespace novrel::ui {

// end_program_ terminates the process at once; request_close and close_on_stop_signal end the
// program only through it.
MainWindow::MainWindow(MainWindowLinks links, QWidget* parent)
    : QWidget(parent, Qt::Window),
      links_(std::move(links)),
      offers_(links_.network.capabilities()),
      prompt_(links_.prompt),
      events_(links_.events),
      end_program_([] { terminate_self(); }) {
  // operations_ exists only when webqq_contacts is set. The delete and leave actions are disabled
  // without it, and their handlers check it again.
  if (links_.webqq_contacts) {
    operations_ = std::make_unique<ContactOperations>(links_.services, *links_.webqq_contacts);
  }
  // Invisible until the first activation fades it in.
  set_alpha(this, 0);
  resize(282, 388);
  setWindowTitle(QStringLiteral("NovrelQQ机器人 ") + QLatin1String(kProgramVersion));
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(4, 4, 8, 6);
  whole->setSpacing(6);
  // The build order matters. disable_what_the_network_lacks reads status_, signature_, face_,
  // nick_ and the three menu actions, so it runs only after build_header and build_menus have
  // created them.
  whole->addLayout(build_header());
  whole->addWidget(build_lists(), 1);
  whole->addLayout(build_buttons());
  whole->addWidget(build_connection_line());
  build_menus();
  tray_ = new TrayHandler(this);
  disable_what_the_network_lacks();

  // The secondary windows, loaded hidden; the settings window brings the reply editor.
  settings_window_ = make_settings_window(links_.settings, links_.words, events_, this);
  message_box_window_ =
      new MessageBoxWindow(links_.message_box, events_, prompt_, links_.folder, this);
  send_dialog_ = new SendMessageDialog(links_.send_queue, links_.settings_hub.robot, prompt_, this);
  pictures_window_ = new PicturesWindow(links_.custom_pictures, events_, prompt_, this);
  member_list_window_ = new MemberListWindow(links_.group_members, links_.network, this);
  // The events are connected only after every model and window exists. The caption is then read
  // once so that an unseen count from before construction shows at once.
  connect_core_events();
  message_box_button_->setText(from_gbk(links_.message_box.caption()));
  pictures_window_->load_picture_list();
}

MainWindow::~MainWindow() = default;

void MainWindow::disable_what_the_network_lacks() {
  // Status and signature also need a presence link, because their handlers call links_.presence.
  // Member list needs the group_members link, and delete and leave need operations_.
  status_->setEnabled(offers_.status && links_.presence);
  signature_->setEnabled(offers_.signature && links_.presence);
  face_->setEnabled(offers_.face);
  nick_->setEnabled(offers_.nick);
  delete_friend_action_->setEnabled(offers_.delete_friend && operations_);
  leave_group_action_->setEnabled(offers_.leave_group && operations_);
  member_list_action_->setEnabled(offers_.member_list && links_.group_members);
}

QLayout* MainWindow::build_header() {
  auto* header = new QGridLayout;
  header->setHorizontalSpacing(6);
  header->setColumnStretch(2, 1);
  face_ = new QLabel(this);
  face_->setObjectName(QStringLiteral("图片框1"));
  face_->setFixedSize(50, 50);
  // The 50x50 face spans both header rows, to the left of the status box, nick and signature.
  header->addWidget(face_, 0, 0, 2, 1);
  face_->setScaledContents(true);

  status_ = new QComboBox(this);
  status_->setObjectName(QStringLiteral("组合框1"));
  header->addWidget(status_, 0, 1);
  status_->addItems({QStringLiteral("Q我吧"), QStringLiteral("在线"), QStringLiteral("离开"),
                     QStringLiteral("忙碌"), QStringLiteral("勿扰"), QStringLiteral("隐身"),
                     QStringLiteral("离线")});
  status_->setCurrentIndex(1);
  // activated: only the operator's pick, never a change made from code.
  connect(status_, &QComboBox::activated, this, &MainWindow::status_picked);

  nick_ = new QLabel(this);
  nick_->setObjectName(QStringLiteral("标签2"));
  nick_->setTextFormat(Qt::PlainText);
  // A long nick may not widen the window; it shows what fits.
  nick_->setMinimumWidth(1);
  nick_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  header->addWidget(nick_, 0, 2);

  signature_ = new SignatureBox(this);
  signature_->setObjectName(QStringLiteral("签名框"));
  header->addWidget(signature_, 1, 1, 1, 2);
  connect(signature_, &SignatureBox::editingLeft, this,
          [this](const QString& text, const QString& text_at_focus) {
            const std::string now = to_gbk(text);
            const std::string before = to_gbk(text_at_focus);
            if (now == before) return;
            QPointer<SignatureBox> box(signature_);
            calls_.run(
                this,
                [this, now, before] { return links_.presence->signature_lost_focus(now, before); },
                [box](std::optional<std::string> stored) {
                  if (!box || !stored) return;
                  box->setText(from_gbk(*stored));
                  box->setCursorPosition(0);
                });
          });
  return header;
}

QTreeView* MainWindow::make_list(QWidget* page, const QString& name, ContactListModel* model) {
  // The three column widths are 30, 100 and 120 pixels. The custom context menu policy turns
  // right-clicks into customContextMenuRequested, which build_lists connects to the menus.
  QTreeView* view = make_report_list(page, name, model, {30, 100, 120});
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  return view;
}

namespace {

// A list page: the refresh label at the right above the list.
QWidget* list_page(QWidget* refresh, QTreeView* list) {
  // make_list created the list with page as its parent, so the page is found from the list and
  // gets the layout.
  auto* page = list->parentWidget();
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 2, 4, 4);
  layout->setSpacing(2);
  layout->addWidget(refresh, 0, Qt::AlignRight);
  layout->addWidget(list, 1);
  return page;
}

}  // namespace

QWidget* MainWindow::build_lists() {
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("选择夹1"));

  auto* friends_page = new QWidget;
  friend_model_ = new ContactListModel(links_.contacts, ContactList::Friends, this);
  friend_view_ = make_list(friends_page, QStringLiteral("好友列表框"), friend_model_);
  auto* refresh_friends = new PressableLabel(
      QStringLiteral("刷新好友列表"), [this] { refresh_list(ContactList::Friends); }, friends_page);
  refresh_friends->setObjectName(QStringLiteral("标签3"));
  tabs_->addTab(list_page(refresh_friends, friend_view_), QStringLiteral("我的好友"));

  auto* groups_page = new QWidget;
  group_model_ = new ContactListModel(links_.contacts, ContactList::Groups, this);
  group_view_ = make_list(groups_page, QStringLiteral("群号列表"), group_model_);
  auto* refresh_groups = new PressableLabel(
      QStringLiteral("刷新群列表"), [this] { refresh_list(ContactList::Groups); }, groups_page);
  refresh_groups->setObjectName(QStringLiteral("标签4"));
  tabs_->addTab(list_page(refresh_groups, group_view_), QStringLiteral("我的群"));

  // A double click ignores the clicked index and acts on the current selection, through
  // selected_row.
  connect(friend_view_, &QTreeView::doubleClicked, this, [this] { friend_double_clicked(); });
  connect(group_view_, &QTreeView::doubleClicked, this, [this] { group_double_clicked(); });
  connect(friend_view_, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
    // The position arrives in viewport coordinates and is mapped to global coordinates, which
    // popup needs.
    show_friend_menu(friend_view_->viewport()->mapToGlobal(at));
  });
  connect(group_view_, &QTreeView::customContextMenuRequested, this,
          [this](const QPoint& at) { show_group_menu(group_view_->viewport()->mapToGlobal(at)); });
  return tabs_;
}

QLayout* MainWindow::build_buttons() {
  auto* row = new QHBoxLayout;
  auto* pictures = new QPushButton(QStringLiteral("图片"), this);
  pictures->setObjectName(QStringLiteral("按钮3"));
  pictures->setMinimumHeight(30);
  fit_button_to_text(pictures);
  row->addWidget(pictures);
  row->addStretch(1);
  connect(pictures, &QPushButton::clicked, this, [this] {
    pictures_window_->show();
    pictures_window_->raise();
  });

  message_box_button_ = new QPushButton(QStringLiteral("消息盒子"), this);
  message_box_button_->setObjectName(QStringLiteral("按钮2"));
  // Room for the caption with a three-digit count of unseen messages.
  message_box_button_->setMinimumWidth(
      message_box_button_->fontMetrics().horizontalAdvance(QStringLiteral("消息盒子 999")) +
      message_box_button_->style()->pixelMetric(QStyle::PM_ButtonMargin) + 8);
  row->addWidget(message_box_button_);
  row->addStretch(1);
  connect(message_box_button_, &QPushButton::clicked, this, &MainWindow::message_box_clicked);

  auto* settings = new QPushButton(QStringLiteral("软件设置"), this);
  settings->setObjectName(QStringLiteral("按钮1"));
  settings->setMinimumHeight(30);
  fit_button_to_text(settings);
  row->addWidget(settings);
  connect(settings, &QPushButton::clicked, this, [this] {
    if (!settings_window_) return;
    settings_window_->show();
    settings_window_->raise();
  });
  return row;
}

QWidget* MainWindow::build_connection_line() {
  // The line starts as Online with an empty reason until connection_changed reports otherwise.
  connection_ = new QLabel(connection_text(ConnectionState::Online, {}), this);
  connection_->setObjectName(QStringLiteral("连接状态"));
  connection_->setTextFormat(Qt::PlainText);
  connection_->setWordWrap(true);
  connection_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return connection_;
}

void MainWindow::build_menus() {
  friend_menu_ = new QMenu(QStringLiteral("-好友菜单"), this);
  friend_menu_->setObjectName(QStringLiteral("-好友菜单"));
  friend_menu_->addAction(QStringLiteral("查看资料"), this,
                          [this] { ContactOperations::show_unavailable(prompt_); });
  delete_friend_action_ = friend_menu_->addAction(QStringLiteral("删除好友"), this, [this] {
    // The row is copied into the work, so a reload of the list while the call runs does not change
    // which friend is deleted.
    const auto buddy = friend_model_->friend_at(selected_row(friend_view_));
    if (!buddy || !operations_) return;
    run_off_thread([this, row = *buddy] { operations_->delete_friend(row, prompt_); });
  });

  group_menu_ = new QMenu(QStringLiteral("-群菜单"), this);
  group_menu_->setObjectName(QStringLiteral("-群菜单"));
  group_menu_->addAction(QStringLiteral("查看群资料"), this,
                         [this] { ContactOperations::show_unavailable(prompt_); });
  member_list_action_ = group_menu_->addAction(QStringLiteral("成员列表"), this, [this] {
    if (!links_.group_members) return;
    if (const auto group = group_model_->group_at(selected_row(group_view_))) {
      member_list_window_->show_group_members(group->code);
    }
  });
  leave_group_action_ = group_menu_->addAction(QStringLiteral("退出该群"), this, [this] {
    const auto group = group_model_->group_at(selected_row(group_view_));
    if (!group || !operations_) return;
    run_off_thread([this, row = *group] { operations_->leave_group(row, prompt_); });
  });
}

void MainWindow::connect_core_events() {
  // A reset reloads the whole model of that list; a row change reloads only that row.
  connect(&events_, &CoreEvents::contactsReset, this, [this](ContactList list) {
    (list == ContactList::Friends ? friend_model_ : group_model_)->reload();
  });
  connect(&events_, &CoreEvents::contactRowChanged, this, [this](ContactList list, int row) {
    (list == ContactList::Friends ? friend_model_ : group_model_)->reload_row(row);
  });
  // The caption is read from the log itself: a late notification never shows a stale count.
  connect(&events_, &CoreEvents::unseenCountChanged, this,
          [this] { message_box_button_->setText(from_gbk(links_.message_box.caption())); });
  connect(&events_, &CoreEvents::kickedOffline, this, &MainWindow::kicked_offline);
  connect(&events_, &CoreEvents::connectionChanged, this, &MainWindow::connection_changed);
  connect(&events_, &CoreEvents::pluginRefused, this,
          [this](const QString& message) { prompt_.show_message(to_gbk(message)); });
}

void MainWindow::show_account(const std::string& face, const std::string& nick,
                              const std::string& signature) {
  signature_->setText(from_gbk(signature));
  signature_->setCursorPosition(0);
  QPixmap picture;
  // An empty or undecodable face leaves picture null, which clears the label's pixmap.
  picture.loadFromData(reinterpret_cast<const uchar*>(face.data()), static_cast<uint>(face.size()));
  face_->setPixmap(picture);
  nick_->setText(from_gbk(nick));
}

void MainWindow::set_status_index(int index) {
  if (index >= 0 && index < status_->count()) status_->setCurrentIndex(index);
}

int MainWindow::selected_row(QTreeView* view) const {
  // Only the first selected row counts. With no selection the result is -1, and every caller
  // treats that as nothing to do.
  const QModelIndexList rows = view->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void MainWindow::friend_double_clicked() {
  const int row = selected_row(friend_view_);
  if (row < 0) return;
  const auto buddy = friend_model_->friend_at(row);
  if (!buddy) return;
  // The name is taken as shown in column 2 and converted back to GBK for the send target.
  const QString nick = friend_model_->index(row, 2).data().toString();
  send_dialog_->open_send_dialog(SendTarget{to_gbk(nick), buddy->uin, kSendFriend, {}});
}

void MainWindow::group_double_clicked() {
  const int row = selected_row(group_view_);
  if (row < 0) return;
  const auto group = group_model_->group_at(row);
  if (!group) return;
  const QString name = group_model_->index(row, 2).data().toString();
  send_dialog_->open_send_dialog(SendTarget{to_gbk(name), group->gid, kSendGroup, group->code});
}

void MainWindow::show_friend_menu(const QPoint& global_position) {
  if (selected_row(friend_view_) < 0) return;
  friend_menu_->popup(global_position);
}

void MainWindow::show_group_menu(const QPoint& global_position) {
  if (selected_row(group_view_) < 0) return;
  group_menu_->popup(global_position);
}

void MainWindow::message_box_clicked() {
  // The unseen count is reset before the caption is set without a number, so a later
  // unseenCountChanged reads the reset count.
  links_.message_box.reset_unseen();
  message_box_button_->setText(QStringLiteral("消息盒子"));
  message_box_window_->show();
  message_box_window_->raise();
}

void MainWindow::status_picked(int index) {
  // Without a presence link the pick only changes the box and nothing is sent.
  if (!links_.presence) return;
  calls_.run(
      this, [this, index] { return links_.presence->status_selected(index); },
      [this](bool counted) {
        // Reports of the poll thread may have moved the selector meanwhile; the session
        // knows where it really is.
        set_status_index(links_.presence->shown_status_index());
        if (!counted) channel_login_refused();
      });
}

void MainWindow::channel_login_refused() {
  // Coming back from offline failed: the robot is still offline, and so is the selector.
  static const std::string kRefused = utf8_to_gbk("服务器拒绝了登录，仍为离线。");
  prompt_.show_message(kRefused);
}

void MainWindow::kicked_offline() {
  // The selector moves to offline before the message, so it is already correct while the message
  // shows.
  set_status_index(kOfflineStatusIndex);
  static const std::string kKicked = utf8_to_gbk("Err0001：您的账号在另一地点登录，您已被迫下线。");
  prompt_.show_message(kKicked);
}

namespace {

// The selector's extra item while the robot reconnects; it cannot be picked.
constexpr int kReconnectingItem = kOfflineStatusIndex + 1;

}  // namespace

// When reconnecting starts, a disabled extra item is appended after the offline item and selected,
// and the previous pick is kept. Any other state removes the extra item. For example, with the
// busy item picked: Reconnecting saves busy's index, adds kReconnectingItem and selects it. A
// later Online without presence selects busy again and then removes the extra item.
void MainWindow::connection_changed(ConnectionState state, const QString& reason) {
  const QString text = connection_text(state, reason);
  connection_->setText(text);
  connection_->setToolTip(text);  // a long reason may not fit the line
  status_->setToolTip(text);
  tray_->set_state_text(text);
  // The extra item is present exactly when the box holds more items than kReconnectingItem, so
  // repeated Reconnecting reports add it only once.
  const bool showing_reconnect = status_->count() > kReconnectingItem;
  if (state == ConnectionState::Reconnecting) {
    if (!showing_reconnect) {
      const int current = status_->currentIndex();
      // An offline pick is not kept. Leaving the reconnect without a presence link then restores
      // index 1 rather than offline.
      status_before_reconnect_ = current == kOfflineStatusIndex ? 1 : current;
      status_->addItem(connection_text(ConnectionState::Reconnecting, {}));
      if (auto* items = qobject_cast<QStandardItemModel*>(status_->model())) {
        // The extra item is disabled so the operator cannot pick it; qobject_cast skips this when
        // the box's model is not a QStandardItemModel.
        items->item(kReconnectingItem)->setEnabled(false);
      }
    }
    status_->setCurrentIndex(kReconnectingItem);
  } else {
    if (links_.presence) {
      // A report can arrive after the operator's later pick took effect: follow the
      // session, not the order of arrival.
      set_status_index(links_.presence->shown_status_index());
    } else if (state == ConnectionState::Offline) {
      set_status_index(kOfflineStatusIndex);
    } else if (status_->currentIndex() == kReconnectingItem) {
      set_status_index(status_before_reconnect_);
    }
    // The item is removed only after the selection has moved off it, so the box does not pick a
    // replacement of its own.
    if (showing_reconnect) status_->removeItem(kReconnectingItem);
  }
  // The message box entry is added only on the step from Reconnecting to Online, which is why the
  // previous state is kept in connection_state_.
  if (connection_state_ == ConnectionState::Reconnecting && state == ConnectionState::Online) {
    static const std::string kCategory = utf8_to_gbk("系统");
    static const std::string kBack = utf8_to_gbk("已重新连接，恢复在线。");
    links_.message_box.add_message_box_entry(kCategory, kBack);
  }
  connection_state_ = state;
}

void MainWindow::refresh_list(ContactList which) {
  ContactListModel* model = which == ContactList::Friends ? friend_model_ : group_model_;
  if (model->refreshing()) return;  // one reload of a list at a time
  model->set_refreshing(true);
  // The QPointer lets the continuation skip a model that no longer exists. The flag is cleared
  // whatever the load did.
  QPointer<ContactListModel> shown(model);
  calls_.run(
      this,
      [this, which] {
        if (which == ContactList::Friends) {
          links_.network.load_friend_list();
        } else {
          links_.network.load_group_list();
        }
      },
      [shown] {
        if (shown) shown->set_refreshing(false);
      });
}

void MainWindow::run_off_thread(std::function<void()> work) {
  calls_.run(std::move(work));
}

void MainWindow::request_close() {
  // closing_ drops further closes while close_robot runs. The continuation clears it, so a
  // cancelled close can be requested again.
  if (closing_) return;
  closing_ = true;
  QPointer<MainWindow> self(this);
  calls_.run(
      this,
      [this, self] {
        // The hooks that touch widgets or open a link are posted with run_on_ui_thread. The
        // slide-out also checks through the QPointer that the window still exists.
        CloseHooks hooks;
        hooks.save_word_database = [this] {
          const WordSaveResult saved = links_.words.save_word_database();
          if (!saved) prompt_.show_message(word_save_failure_text(saved));
        };
        hooks.slide_out = [self] {
          run_on_ui_thread([self] {
            if (self) slide_out_window(self);
          });
        };
        hooks.open_browser = [](const std::string& url) {
          run_on_ui_thread([url] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); });
        };
        const bool unsaved = links_.words.unsaved_learning();
        // close_robot gets the prompt, the services, a sign-out callback, whether learning is
        // unsaved, and the hooks. Its bool result decides in the continuation whether the program
        // ends.
        return close_robot(
            prompt_, links_.services, [this] { sign_out_showing_busy(); }, unsaved, hooks);
      },
      [this](bool end) {
        closing_ = false;
        if (end) end_program_();
      });
}

void MainWindow::sign_out_showing_busy() {
  prompt_.set_busy(true);
  links_.network.sign_out();
  prompt_.set_busy(false);
}

void MainWindow::close_on_stop_signal() {
  // The stop signal is handled once, and not at all if the session is already shutting down.
  if (stopping_ || links_.services.session.shutting_down()) return;
  stopping_ = true;
  calls_.run(
      this,
      [this] {
        // The shutdown is requested, then the robot signs out, then unsaved learning is saved
        // without asking. The program ends only after all three.
        links_.services.session.request_shutdown();
        sign_out_showing_busy();
        // The save question's default answer: keep what was learned.
        if (links_.words.unsaved_learning()) {
          const WordSaveResult saved = links_.words.save_word_database();
          // A save failure is written to stderr, converted to UTF-8, since this path shows no
          // question.
          if (!saved) std::cerr << gbk_to_utf8(word_save_failure_text(saved)) << std::endl;
        }
      },
      [this] { end_program_(); });
}

bool MainWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // activated_once_ limits the reveal to the first activation, after the base handler has
  // processed it.
  if (event->type() == QEvent::WindowActivate && !activated_once_) {
    activated_once_ = true;
    reveal_window(this, effects_enabled_);
  }
  return handled;
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Every change of window state that leaves the window minimized tells the tray handler.
  if (event->type() == QEvent::WindowStateChange && isMinimized()) tray_->window_minimized();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Qt's close is always ignored; the window ends only through request_close and end_program_.
  event->ignore();
  request_close();
}

}  // namespace novrel::ui
