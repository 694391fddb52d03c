// The rows of "好友列表框" (ID, QQ, 昵称) or "群号列表" (ID, QQ, 名称), copied from the
// core's FriendTable or GroupTable whenever CoreEvents reports a change. A view row and the
// identifiers behind it always come from the same copy. A refresh never blanks the list: while
// one runs the emptied table is not copied, and a new row whose cells are still to be filled
// shows those of the old row with the same uin (gid) until its own arrive. UI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <optional>
#include <vector>

#include "core/contacts/contact_tables.h"

namespace novrel::ui {

// The two lists of the network that runs (either network fills the same tables).
struct ContactTables {
  FriendTable& friends;
  GroupTable& groups;
};

class ContactListModel final : public QAbstractTableModel {
  Q_OBJECT
 public:
  ContactListModel(ContactTables tables, ContactList which, QObject* parent = nullptr);

  ContactList which() const { return which_; }
  // Copies the whole table again (after a load).
  void reload();
  // A reload of the list runs (true) or has ended (false: the table is copied again).
  void set_refreshing(bool refreshing);
  bool refreshing() const { return refreshing_; }
  // Copies one row again (1-based, as the core counts).
  void reload_row(int row);

  // The table rows behind a view row (0-based); nothing for a row that is not there.
  std::optional<FriendRow> friend_at(int view_row) const;
  std::optional<GroupRow> group_at(int view_row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  ContactTables tables_;
  ContactList which_;
  bool refreshing_ = false;
  std::vector<FriendRow> friends_;  // the copy, for the friend list
  std::vector<GroupRow> groups_;    // the copy, for the group list
};

}  // namespace novrel::ui
