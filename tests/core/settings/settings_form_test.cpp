/*
 * Tests SettingsForm's edit-box rules, each a function from typed text to the text shown once the
 * box loses focus, plus the group admin row list. Colour needs exactly six hex digits, percentage
 * takes a leading number within 1 to 100, and blacklist turns CR LF into commas. Colour and
 * percentage fall back to FFFFFF and 100 when the text fails their rule.
 */
#include <gtest/gtest.h>

#include "core/settings/settings_form.h"
#include "core/settings/settings_test_support.h"

namespace novrel {
namespace {

using settings_testing::gbk;

struct TypingCase {
  std::string typed;
  std::string shown;
};

// Six hex digits are upper-cased; any other length or any non-hex character gives FFFFFF.
// colour_after_change turns an emptied box into 0, which then fails on focus loss.
TEST(SettingsFormTest, ColourEditKeepsSixHexDigitsUpperCased) {
  const TypingCase cases[] = {
      {"ff00aa", "FF00AA"},  {"F00", "FFFFFF"},    {"0", "FFFFFF"},      {"", "FFFFFF"},
      {"abcdef0", "FFFFFF"}, {"00ff00", "00FF00"}, {"ggzzzz", "FFFFFF"}, {"\"&'<>%", "FFFFFF"},
  };
  for (const TypingCase& c : cases) {
    EXPECT_EQ(colour_after_focus_lost(c.typed), c.shown) << c.typed;
  }
  EXPECT_EQ(colour_after_change(""), "0");
  EXPECT_EQ(colour_after_change("f"), "f");
  EXPECT_EQ(colour_after_focus_lost(colour_after_change("")), "FFFFFF");
}

// Leading spaces are skipped and digits read up to the first other character, so 30% gives 30 and
// 050 gives 50. A number below 1 or above 100, or no number at all, gives 100.
TEST(SettingsFormTest, PercentageEditTakesTheLeadingNumberWithinOneToHundred) {
  const TypingCase cases[] = {
      {"0", "100"},  {"101", "100"}, {"abc", "100"}, {"-5", "100"}, {"050", "50"},
      {"30%", "30"}, {"100", "100"}, {"1", "1"},     {"", "100"},   {" 7", "7"},
  };
  for (const TypingCase& c : cases) {
    EXPECT_EQ(percentage_after_focus_lost(c.typed), c.shown) << c.typed;
  }
}

TEST(SettingsFormTest, BlacklistLineBreaksBecomeCommas) {
  EXPECT_EQ(blacklist_after_focus_lost("10001\r\n10002\r\n"), "10001,10002,");
  // Only the CR LF pair is replaced; a bare LF stays.
  EXPECT_EQ(blacklist_after_focus_lost("10001\n10002"), "10001\n10002");
  EXPECT_EQ(blacklist_after_focus_lost(gbk("号码\r\n")), gbk("号码,"));
}

TEST(SettingsFormTest, InitialFormShowsTheHintAndDisablesTheColourEdit) {
  const SettingsForm form = SettingsForm::initial();
  EXPECT_EQ(form.blacklist, gbk("设置需要拉黑或不回复的QQ号"));
  EXPECT_FALSE(form.auto_reply);
  EXPECT_FALSE(form.colour_edit_enabled());
  EXPECT_TRUE(form.group_admin_rows.empty());
}

// add returns the new row's index and fills it with placeholder texts. set_group_admin_cell
// rejects an out-of-range row or column. delete returns the row that becomes current: the one
// before, the new first row when the first is deleted, or -1 once the list is empty.
TEST(SettingsFormTest, GroupAdminRowsAreAddedEditedAndDeleted) {
  SettingsForm form;
  EXPECT_EQ(form.delete_group_admin_row(0), -1);  // no current row: nothing happens
  EXPECT_EQ(form.add_group_admin_row(), 0);
  EXPECT_EQ(form.add_group_admin_row(), 1);
  const GroupAdminRow added{gbk("群号"), gbk("成员"), gbk("理由")};
  EXPECT_EQ(form.group_admin_rows[0], added);
  EXPECT_EQ(form.group_admin_rows[1], added);

  EXPECT_TRUE(form.set_group_admin_cell(1, 0, "123"));
  EXPECT_TRUE(form.set_group_admin_cell(1, 2, ""));
  EXPECT_FALSE(form.set_group_admin_cell(2, 0, "x"));
  EXPECT_FALSE(form.set_group_admin_cell(-1, 0, "x"));
  EXPECT_FALSE(form.set_group_admin_cell(0, 3, "x"));
  EXPECT_EQ(form.group_admin_rows[1], (GroupAdminRow{"123", gbk("成员"), ""}));

  form.add_group_admin_row();
  EXPECT_EQ(form.delete_group_admin_row(2), 1);  // the row before becomes current
  EXPECT_EQ(form.delete_group_admin_row(0), 0);  // deleting the first: the new first
  EXPECT_EQ(form.group_admin_rows[0].group, "123");
  EXPECT_EQ(form.delete_group_admin_row(0), -1);  // the only row: the list is empty
  EXPECT_TRUE(form.group_admin_rows.empty());
}

}  // namespace
}  // namespace novrel
