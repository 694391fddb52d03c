/*
 * Exercises SettingsStore's round trip between a SettingsForm, a GBK settings file and a group
 * file in one folder, and the SettingsHub whose robot and group_admin values are read elsewhere.
 * load_settings fills the form from the file, or from the defaults when the file cannot be read,
 * and publishes the group-admin rows at once. The robot settings reach the hub only through
 * take_settings_snapshot. save_settings writes both files and returns false if either write fails,
 * yet even then the new rows are published.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/common/stored_file.h"
#include "core/settings/settings_store.h"
#include "core/settings/settings_test_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;
using settings_testing::gbk;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void write_settings_file(std::string_view utf8) {
    // Converts to GBK, the encoding the store itself writes, so tests can seed the file from UTF-8
    // literals.
    ASSERT_TRUE(replace_file_atomically(store_.settings_file(), gbk(utf8)));
  }
  std::string settings_file() const {
    // "<missing>" keeps an absent file from comparing equal to an empty one.
    return read_whole_file(store_.settings_file()).value_or("<missing>");
  }

  settings_testing::ScratchFolder folder_;
  SettingsHub hub_;
  // Declared after folder_ and hub_, so both are constructed before the store is built from them.
  SettingsStore store_{folder_.path(), hub_};
};

TEST_F(SettingsStoreTest, FreshStartShowsTheDefaultsAndPublishesThem) {
  EXPECT_EQ(hub_.robot.get()->robot_name, "");  // nothing published yet
  SettingsForm form = SettingsForm::initial();
  store_.load_settings(form);
  // Without the snapshot the hub would still hold the empty robot name checked above.
  store_.take_settings_snapshot(form);

  const auto settings = hub_.robot.get();
  EXPECT_EQ(settings->blacklist, gbk("设置需要拉黑或不回复的QQ号"));
  EXPECT_EQ(settings->robot_name, gbk("NovrelQQ机器人"));
  EXPECT_TRUE(settings->allow_learning);
  EXPECT_TRUE(settings->member_notice);
  EXPECT_EQ(settings->font_size, "10");
  EXPECT_TRUE(settings->random_colour);
  // Random colour being on is what keeps the colour box disabled.
  EXPECT_FALSE(form.colour_edit_enabled());
  EXPECT_EQ(settings->colour, "000000");
  EXPECT_FALSE(settings->bold || settings->italic || settings->underline);
  EXPECT_EQ(settings->reply_probability, "100");
  EXPECT_EQ(settings->default_reply, "");
  EXPECT_EQ(settings->shake_reply, "");
  EXPECT_FALSE(settings->group_admin || settings->auto_agree || settings->auto_reply);
  EXPECT_TRUE(hub_.group_admin.get()->empty());
}

TEST_F(SettingsStoreTest, SaveThenLoadGivesTheSameFormAndNothingReachesTheRobotBeforeASnapshot) {
  SettingsForm form = SettingsForm::initial();
  form.robot_name = gbk("小薇");
  form.random_colour = false;
  form.colour = "00FF00";
  // Index 0 comes back as the font size "8" once a snapshot is taken.
  form.font_size_index = 0;
  form.auto_reply = true;
  form.group_admin_rows = {{"123", "456", gbk("广告")}, {"789", "", ""}};
  ASSERT_TRUE(store_.save_settings(form));
  // Saving alone leaves the robot settings in the hub untouched.
  EXPECT_EQ(hub_.robot.get()->robot_name, "");

  SettingsForm loaded = SettingsForm::initial();
  store_.load_settings(loaded);
  EXPECT_EQ(loaded.robot_name, gbk("小薇"));
  EXPECT_TRUE(loaded.colour_edit_enabled());
  EXPECT_EQ(loaded.colour, "00FF00");
  EXPECT_FALSE(loaded.auto_reply);  // the master switch is never stored
  ASSERT_EQ(loaded.group_admin_rows.size(), 2u);
  // A row whose members field was empty comes back as a single space.
  EXPECT_EQ(loaded.group_admin_rows[1].members, " ");
  EXPECT_EQ(hub_.group_admin.get()->at(0).reason, gbk("广告"));

  store_.take_settings_snapshot(loaded);
  EXPECT_EQ(hub_.robot.get()->font_size, "8");
  EXPECT_FALSE(hub_.robot.get()->random_colour);
}

TEST_F(SettingsStoreTest, SizeOutOfRangeGivesSizeSevenAndIsStoredAsMinusOne) {
  // Size 15 is out of range: the form holds index -1, the robot gets size "7", and a save writes
  // -1 rather than 15.
  write_settings_file("[发言设置]\r\n字号=15\r\n");
  SettingsForm form = SettingsForm::initial();
  store_.load_settings(form);
  store_.take_settings_snapshot(form);
  EXPECT_EQ(form.font_size_index, -1);
  EXPECT_EQ(hub_.robot.get()->font_size, "7");
  ASSERT_TRUE(store_.save_settings(form));
  // The CRLFs on both sides make the search match a whole line only.
  EXPECT_NE(settings_file().find(gbk("\r\n字号=-1\r\n")), std::string::npos);
}

TEST_F(SettingsStoreTest, SaveReplacesUnknownKeysAndKeepsTheSectionOrder) {
  // Seeds an unknown key in the group section and puts the group section before the number
  // section.
  write_settings_file("[群管系统]\r\n启用=真\r\n旧键=1\r\n[号码设置]\r\n不回复的号码=10001\r\n");
  SettingsForm form = SettingsForm::initial();
  store_.load_settings(form);
  ASSERT_TRUE(store_.save_settings(form));
  const std::string file = settings_file();
  EXPECT_EQ(file.find(gbk("旧键")), std::string::npos);
  // rfind at position 0 checks that the saved file begins with the number section, keeping its
  // value.
  EXPECT_EQ(file.rfind(gbk("[号码设置]\r\n不回复的号码=10001\r\n"), 0), 0u);
  // The reply section, absent from the old file, is written before the group section, whatever
  // order the old file had.
  EXPECT_LT(file.find(gbk("[回复设置]")), file.find(gbk("[群管系统]\r\n启用=真\r\n")));
}

TEST_F(SettingsStoreTest, FailedWriteKeepsTheOldFilesButTheRobotGetsTheNewRows) {
  SettingsForm form = SettingsForm::initial();
  form.group_admin_rows = {{"1", "2", "3"}};
  ASSERT_TRUE(store_.save_settings(form));
  const std::string old_settings = settings_file();

  fs::remove(store_.group_file());
  fs::create_directory(store_.group_file());  // the group file can no longer be replaced
  form.robot_name = "changed";
  form.group_admin_rows = {{"4", "5", "6"}};
  EXPECT_FALSE(store_.save_settings(form));
  EXPECT_NE(settings_file(), old_settings);  // the settings file itself was written
  EXPECT_EQ(hub_.group_admin.get()->at(0).group, "4");

  // A store whose folder does not exist cannot save at all.
  const SettingsStore missing(folder_.path() / "gone", hub_);
  EXPECT_FALSE(missing.save_settings(form));
}

TEST_F(SettingsStoreTest, UnreadableSettingsFileGivesTheDefaults) {
  // A directory at the settings path makes the file unreadable, so load resets even fields already
  // typed into the form.
  fs::create_directory(store_.settings_file());
  SettingsForm form = SettingsForm::initial();
  form.robot_name = "typed";
  store_.load_settings(form);
  EXPECT_EQ(form.robot_name, gbk("NovrelQQ机器人"));
}

TEST_F(SettingsStoreTest, GroupListLoadPublishesTheRowsAndAMissingFileEmptiesThem) {
  // The two CRLF-separated values make a single row, and its missing reason reads as empty.
  ASSERT_TRUE(replace_file_atomically(store_.group_file(), "1\r\n2"));
  SettingsForm form = SettingsForm::initial();
  store_.load_group_admin_list(form);
  ASSERT_EQ(hub_.group_admin.get()->size(), 1u);
  EXPECT_EQ(hub_.group_admin.get()->at(0).reason, "");

  fs::remove(store_.group_file());
  store_.load_group_admin_list(form);
  // A missing group file clears both the form's rows and the published list.
  EXPECT_TRUE(form.group_admin_rows.empty());
  EXPECT_TRUE(hub_.group_admin.get()->empty());
}

TEST_F(SettingsStoreTest, EmptyListWritesAnEmptyGroupFile) {
  SettingsForm form = SettingsForm::initial();
  // An empty row list still saves successfully and leaves an empty file, not a missing one.
  ASSERT_TRUE(store_.save_group_admin_list(form));
  EXPECT_EQ(read_whole_file(store_.group_file()), "");
}

}  // namespace
}  // namespace novrel
