// "成员列表": what the window shows while a group's members are on the way.
#include <QLabel>
#include <QStandardItemModel>
#include <future>

#include "ui/desktop_test_support.h"
#include "ui/member_list_window.h"

namespace novrel::ui::test {
namespace {

// Numbers "N" + uin, at once.
class PrefixLookup final : public ContactLookup {
 public:
  // Gives the number at once as "N" plus the uin, ignoring the int argument. Uin "12" becomes
  // "N12".
  std::string lookup_number(const std::string& uin, int) override { return "N" + uin; }
  std::string lookup_nick(const std::string&) override { return {}; }
};

TEST(MemberListWindow, SaysItIsLoadingUntilTheMembersCome) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  PrefixLookup lookups;
  MemberListWindow window(
      [answered](const std::string&) {
        // The member fetch blocks until the test sets the promise, which holds the window in its
        // loading state.
        answered.wait();
        return std::vector<GroupMember>{{"11", "a"}, {"12", "b"}};
      },
      lookups);
  auto* sign = child<QLabel>(&window, "加载提示");
  ASSERT_NE(sign, nullptr);
  // No request has been made yet, so the window is not loading.
  EXPECT_FALSE(window.loading());

  window.show_group_members("7001");
  EXPECT_TRUE(window.loading());
  EXPECT_TRUE(sign->isVisible());
  EXPECT_EQ(sign->text(), q("正在加载…"));
  // Nothing is listed while the fetch is still blocked.
  EXPECT_EQ(window.model().rowCount(), 0);

  answer.set_value();
  WAIT_EQ(window.model().rowCount(), 2);
  EXPECT_FALSE(window.loading());
  EXPECT_FALSE(sign->isVisible());
  // Numbers come from PrefixLookup, so the second member, "12", shows as N12. WAIT is used because
  // the number may arrive after the row does.
  WAIT_EQ(window.model().item(1, 0)->text(), q("N12"));
  // The test ends only after the window stops filling.
  WAIT_TRUE(!window.filling());
}

}  // namespace
}  // namespace novrel::ui::test
