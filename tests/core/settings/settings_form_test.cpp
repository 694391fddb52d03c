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

}  // namespace
}  // namespace novrel
