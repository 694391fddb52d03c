// "成员列表": the members of one group. The member list and then each member's number are
// fetched off the UI thread; "正在加载…" shows until the list comes, then the rows show up at
// once and their numbers as the lookups return. UI thread; the lookups run on a thread of
// their own and hand each number back as a queued call.
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/contacts/contact_operations.h"
#include "core/contacts/lookups.h"
#include "ui/off_thread.h"

class QLabel;
class QStandardItemModel;
class QTreeView;

namespace novrel::ui {

class MemberListWindow final : public QWidget {
  Q_OBJECT
 public:
  // `fetch` gives one group's members by its code (blocking; run off the UI thread).
  using MemberFetch = std::function<std::vector<GroupMember>(const std::string& code)>;
  MemberListWindow(MemberFetch fetch, ContactLookup& lookups, QWidget* parent = nullptr);

  // Shows the window, clears the list and fills it for the group with this code.
  void show_group_members(const std::string& code);
  QStandardItemModel& model() { return *model_; }
  // True from the request of a group's members until they have come.
  bool loading() const;
  // True while a fill is still running.
  bool filling() const { return calls_.running() > 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void add_members(std::uint64_t fill, const std::vector<GroupMember>& members);
  void set_number(std::uint64_t fill, int row, const std::string& number);

  MemberFetch fetch_;
  ContactLookup& lookups_;
  QStandardItemModel* model_;
  QTreeView* list_;
  QLabel* loading_;
  std::atomic<std::uint64_t> fill_{0};  // the newest fill; older ones stop and are dropped
  BackgroundCalls calls_;
};

}  // namespace novrel::ui
