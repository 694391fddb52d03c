/*
 * Tests read_settings_text and format_settings_text, which turn GBK settings text of sectioned
 * key=value lines into a SettingsForm and back. When reading, a key is looked up only in its own
 * section and the first match wins. Spaces around names and values are dropped, and a missing key
 * leaves the form's default. Writing emits the same sections and keys in a fixed order with CR LF,
 * drops anything unknown, and flattens line breaks so a value cannot start a new line.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/settings/settings_file.h"
#include "core/settings/settings_test_support.h"

namespace novrel {
namespace {

using settings_testing::gbk;

// The file a fresh start writes, in UTF-8 (converted to GBK by the tests).
constexpr std::string_view kFreshFile =
    "[号码设置]\r\n"
    "不回复的号码=设置需要拉黑或不回复的QQ号\r\n"
    "[机器人设置]\r\n"
    "机器人姓名=NovrelQQ机器人\r\n"
    "学习模式=真\r\n"
    "群员提示=真\r\n"
    "[发言设置]\r\n"
    "字号=2\r\n"
    "是否随机颜色=真\r\n"
    "颜色=000000\r\n"
    "粗体=假\r\n"
    "斜体=假\r\n"
    "下划线=假\r\n"
    "[回复设置]\r\n"
    "回复几率=100\r\n"
    "默认回复=\r\n"
    "震动回复=\r\n"
    "[群管系统]\r\n"
    "启用=假\r\n"
    "自动同意=假\r\n";

// Converts the UTF-8 text to GBK, reads it over a copy of the given form and returns that copy, so
// keys the text lacks keep the form's values.
SettingsForm read(std::string_view utf8_file, SettingsForm form = SettingsForm{}) {
  read_settings_text(gbk(utf8_file), form);
  return form;
}

TEST(SettingsFileTest, EmptyTextGivesEveryDefault) {
  // A default-constructed form is used, so every value below comes from reading an empty text.
  SettingsForm form;
  form.blacklist = gbk("旧的名单");
  read_settings_text("", form);
  EXPECT_EQ(form.blacklist, gbk("旧的名单"));  // its default is the text already shown
  EXPECT_EQ(form.robot_name, gbk("NovrelQQ机器人"));
  EXPECT_TRUE(form.allow_learning);
  EXPECT_TRUE(form.member_notice);
  EXPECT_EQ(form.font_size_index, 2);
  EXPECT_TRUE(form.random_colour);
  EXPECT_EQ(form.colour, "000000");
  EXPECT_FALSE(form.bold);
  EXPECT_FALSE(form.italic);
  EXPECT_FALSE(form.underline);
  EXPECT_EQ(form.reply_probability, "100");
  EXPECT_EQ(form.default_reply, "");
  EXPECT_EQ(form.shake_reply, "");
  EXPECT_FALSE(form.group_admin);
  EXPECT_FALSE(form.auto_agree);
}

TEST(SettingsFileTest, FreshFormIsWrittenInTableOrderWithCrLf) {
  // The whole written text is compared byte for byte, so section order, key order and line ends
  // are all fixed.
  EXPECT_EQ(format_settings_text(SettingsForm::initial()), gbk(kFreshFile));
}

TEST(SettingsFileTest, WrittenFileReadsBackToTheSameForm) {
  SettingsForm form;
  form.blacklist = "10001,10002";
  form.robot_name = gbk("小薇");
  form.allow_learning = false;
  form.member_notice = false;
  form.font_size_index = 14;
  form.random_colour = false;
  form.colour = "FF00AA";
  form.bold = form.italic = form.underline = true;
  form.reply_probability = "30";
  form.default_reply = gbk("不懂 = 你说的 [vxname]");
  form.shake_reply = gbk("别抖了");
  form.group_admin = form.auto_agree = true;
  // Assigned after the 30 above, so only this 20000-digit value is written and read back whole.
  form.reply_probability = std::string(20000, '7');  // longer than any fixed buffer

  SettingsForm reread = SettingsForm::initial();
  read_settings_text(format_settings_text(form), reread);
  // Writing both forms and comparing the texts checks every field at once.
  EXPECT_EQ(format_settings_text(reread), format_settings_text(form));
  EXPECT_EQ(reread.reply_probability.size(), 20000u);
  EXPECT_EQ(reread.robot_name, gbk("小薇"));
  EXPECT_EQ(reread.font_size_index, 14);
  EXPECT_TRUE(reread.underline);
}

struct ReadCase {
  const char* name;
  std::string_view file;  // UTF-8
  std::function<void(const SettingsForm&)> check;
};

TEST(SettingsFileTest, ReadsLikeTheWindowsIniFunctions) {
  // Each case reads a small file over the initial form and checks only the fields it touches.
  const ReadCase cases[] = {
      {"only exactly 真 is on",
       "[机器人设置]\r\n学习模式=1\r\n群员提示=true\r\n[发言设置]\r\n粗体=真\r\n",
       [](const SettingsForm& f) {
         // Only the exact text 真 turns a switch on; 1 and true leave it off.
         EXPECT_FALSE(f.allow_learning);
         EXPECT_FALSE(f.member_notice);
         EXPECT_TRUE(f.bold);
       }},
      {"other spellings are off", "[发言设置]\r\n是否随机颜色=TRUE\r\n粗体=真真\r\n斜体=是\r\n",
       [](const SettingsForm& f) {
         EXPECT_FALSE(f.random_colour);
         EXPECT_FALSE(f.bold);
         EXPECT_FALSE(f.italic);
       }},
      {"size index 14 is the last size", "[发言设置]\r\n字号=14\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.font_size_index, 14); }},
      {"size index 15 chooses nothing", "[发言设置]\r\n字号=15\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.font_size_index, -1); }},
      {"negative size index chooses nothing", "[发言设置]\r\n字号=-3\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.font_size_index, -1); }},
      {"size index with trailing text", "[发言设置]\r\n字号=5pt\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.font_size_index, 5); }},
      {"first of repeated keys wins", "[机器人设置]\r\n机器人姓名=甲\r\n机器人姓名=乙\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.robot_name, gbk("甲")); }},
      {"first of keys in repeated sections wins",
       "[回复设置]\r\n默认回复=一\r\n[群管系统]\r\n启用=真\r\n[回复设置]\r\n默认回复=二\r\n",
       [](const SettingsForm& f) {
         // The key from the repeated section is ignored, while a key from the section in between
         // is still read.
         EXPECT_EQ(f.default_reply, gbk("一"));
         EXPECT_TRUE(f.group_admin);
       }},
      {"key in the wrong section is not seen", "[回复设置]\r\n机器人姓名=错\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.robot_name, gbk("NovrelQQ机器人")); }},
      {"spaces around names and values", "[回复设置]\r\n 默认回复 =  你好 \r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.default_reply, gbk("你好")); }},
      {"equals sign inside a value", "[回复设置]\r\n默认回复=a=b\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.default_reply, "a=b"); }},
      {"LF line ends", "[回复设置]\n震动回复=抖\n[号码设置]\n不回复的号码=123\n",
       [](const SettingsForm& f) {
         // A bare LF also ends a line.
         EXPECT_EQ(f.shake_reply, gbk("抖"));
         EXPECT_EQ(f.blacklist, "123");
       }},
      {"empty value stays empty", "[号码设置]\r\n不回复的号码=\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.blacklist, ""); }},
      {"value with a backslash trail byte", "[回复设置]\r\n默认回复=乗\\\r\n",
       [](const SettingsForm& f) { EXPECT_EQ(f.default_reply, gbk("乗\\")); }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from initial() means unmatched keys show their defaults, which the wrong-section
    // case relies on.
    c.check(read(c.file, SettingsForm::initial()));
  }
}

// Keys and sections the form does not know are read past and never written again.
TEST(SettingsFileTest, UnknownKeysAreGoneAfterASave) {
  const SettingsForm form = read("[其他]\r\n甲=1\r\n[机器人设置]\r\n旧键=旧值\r\n机器人姓名=薇\r\n",
                                 SettingsForm::initial());
  const std::string written = format_settings_text(form);
  EXPECT_EQ(written.find(gbk("旧键")), std::string::npos);
  EXPECT_EQ(written.find(gbk("[其他]")), std::string::npos);
  EXPECT_NE(written.find(gbk("机器人姓名=薇\r\n")), std::string::npos);
}

TEST(SettingsFileTest, SizeWithoutChoiceIsStoredAsMinusOne) {
  const SettingsForm form = read("[发言设置]\r\n字号=99\r\n", SettingsForm::initial());
  // A size index outside 0 to 14 reads as -1, and -1 is what gets written back.
  EXPECT_NE(format_settings_text(form).find(gbk("\r\n字号=-1\r\n")), std::string::npos);
}

TEST(SettingsFileTest, LineBreaksNeverSpillIntoAnotherLine) {
  SettingsForm form = SettingsForm::initial();
  form.blacklist = "10001\r\n10002";
  form.default_reply = gbk("a\r\n颜色=FFFFFF\nb\rc");
  form.random_colour = false;
  form.colour = "123456";
  // In blacklist each CR LF becomes a comma. In the reply each CR and each LF becomes one space,
  // so a colour line inside the reply stays part of it and colour keeps 123456.
  const std::string written = format_settings_text(form);
  EXPECT_NE(written.find(gbk("不回复的号码=10001,10002\r\n")), std::string::npos);
  EXPECT_NE(written.find(gbk("默认回复=a  颜色=FFFFFF b c\r\n")), std::string::npos);

  SettingsForm reread;
  read_settings_text(written, reread);
  EXPECT_EQ(reread.colour, "123456");
  EXPECT_EQ(reread.default_reply, gbk("a  颜色=FFFFFF b c"));
}

}  // namespace
}  // namespace novrel
