// The friend and group lists as the main window shows them. Rows are 1-based. Each load
// starts a new generation; list-fill items of an older load are dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/observer.h"

namespace novrel {

struct FriendRow {
  std::string uin;
  std::string qq;    // filled later by a list-fill item
  std::string nick;  // as sent (escapes not decoded)
};

struct GroupRow {
  std::string gid;
  std::string code;
  std::string number;  // filled later by a list-fill item
  std::string name;
};

template <class Row>
class ContactTable {
 public:
  ContactTable(ContactList which, CoreObserver* observer) : which_(which), observer_(observer) {}

  // Replaces every row; returns the new load's generation.
  std::uint64_t reset(std::vector<Row> rows) {
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      rows_ = std::move(rows);
      generation = ++generation_;
    }
    if (observer_) observer_->contacts_reset(which_);
    return generation;
  }
  // Applies `change` to row `row` (1-based) if the table is still at `generation`.
  template <class Change>
  bool change_row(std::uint64_t generation, int row, Change&& change) {
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_ || row < 1 || row > static_cast<int>(rows_.size()))
        return false;
      change(rows_[row - 1]);
    }
    if (observer_) observer_->contact_row_changed(which_, row);
    return true;
  }
  std::vector<Row> rows() const {
    std::lock_guard lock(mutex_);
    return rows_;
  }
  bool row(int index, Row& out) const {  // 1-based
    std::lock_guard lock(mutex_);
    if (index < 1 || index > static_cast<int>(rows_.size())) return false;
    out = rows_[index - 1];
    return true;
  }
  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  ContactList which_;
  CoreObserver* observer_;
  mutable std::mutex mutex_;
  std::vector<Row> rows_;
  std::uint64_t generation_ = 0;
};

using FriendTable = ContactTable<FriendRow>;
using GroupTable = ContactTable<GroupRow>;

}  // namespace novrel
