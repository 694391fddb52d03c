/*
 * Fills a three-column model (number, nick, uin) for one group in two stages: a background fetch
 * of the members, then a background loop of number lookups, each posted back to the UI thread.
 * Every request bumps fill_, and each stage and each posted number compares its fill with the
 * current one. That drops what is left of an older request. Closing only hides the window.
 */
#include "ui/member_list_window.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTreeView>

#include "ui/report_list.h"
#include "ui/text.h"
#include "ui/text_room.h"

namespace novrel::ui {

MemberListWindow::MemberListWindow(MemberFetch fetch, ContactLookup& lookups, QWidget* parent)
    : QWidget(parent, Qt::Window),
      fetch_(std::move(fetch)),
      lookups_(lookups),
      model_(new QStandardItemModel(0, 3, this)) {
  setWindowTitle(QStringLiteral("成员列表"));
  resize(348, 307);
  model_->setHorizontalHeaderLabels(
      {QStringLiteral("成员Q号"), QStringLiteral("昵称"), QStringLiteral("uin")});
  list_ = make_report_list(this, QStringLiteral("成员列表框"), model_, {80, 150, 80});
  // Member numbers and uins run to ten digits; a cut number would be a wrong one.
  hold_digits(list_, 0, 10);
  hold_digits(list_, 2, 10);
  auto* whole = new QVBoxLayout(this);
  whole->setContentsMargins(8, 8, 12, 35);
  whole->addWidget(list_);
  // Over the empty list while the members are fetched.
  loading_ = new QLabel(QStringLiteral("正在加载…"), list_->viewport());
  loading_->setObjectName(QStringLiteral("加载提示"));
  auto* over_list = new QVBoxLayout(list_->viewport());
  over_list->addWidget(loading_, 0, Qt::AlignCenter);
  loading_->hide();
}

bool MemberListWindow::loading() const {
  return !loading_->isHidden();
}

void MemberListWindow::show_group_members(const std::string& code) {
  show();
  raise();
  // The previous group's rows go at once, so they never show under the loading label.
  model_->removeRows(0, model_->rowCount());
  loading_->show();
  loading_->raise();
  // Example: a request gets fill 1; a second request comes before its members, so fill_ is 2, and
  // add_members(1, …) returns at its first check.
  const std::uint64_t fill = ++fill_;
  calls_.run(
      this, [this, code] { return fetch_(code); },
      [this, fill](std::vector<GroupMember> members) { add_members(fill, members); });
}

void MemberListWindow::add_members(std::uint64_t fill, const std::vector<GroupMember>& members) {
  if (fill != fill_) return;
  loading_->hide();
  std::vector<std::string> uins;
  for (const GroupMember& member : members) {
    // The number cell starts empty; set_number later fills column 0 by row index.
    QList<QStandardItem*> row{new QStandardItem, new QStandardItem(from_gbk(member.nick)),
                              new QStandardItem(from_gbk(member.uin))};
    model_->appendRow(row);
    uins.push_back(member.uin);
  }
  // One lookup after the other, each number shown as soon as it is known.
  QPointer<MemberListWindow> self(this);
  // Row i matches uins[i] because the rows were appended in the same order right after the clear.
  calls_.run([this, self, fill, uins] {
    for (std::size_t i = 0; i < uins.size(); ++i) {
      // fill_ is atomic because it is read here off the UI thread; a newer request ends this loop
      // before its next lookup.
      if (fill != fill_.load()) return;
      const std::string number = lookups_.lookup_number(uins[i], kLookupGroup);
      // The number is posted to the application object and reaches the window only through the
      // QPointer, so nothing arrives at a destroyed window.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, fill, row = static_cast<int>(i), number] {
            if (self) self->set_number(fill, row, number);
          },
          Qt::QueuedConnection);
    }
  });
}

void MemberListWindow::set_number(std::uint64_t fill, int row, const std::string& number) {
  // Drops numbers from an older fill and any row the model no longer has.
  if (fill != fill_ || row >= model_->rowCount()) return;
  model_->item(row, 0)->setText(from_gbk(number));
}

void MemberListWindow::closeEvent(QCloseEvent* event) {
  // The close is refused and the window only hides, so its model and pending fill outlive it.
  event->ignore();
  hide();
}

}  // namespace novrel::ui
