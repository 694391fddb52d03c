/*
 * Tests the two functions that turn plug-in entries into chat behaviour. build_function_list
 * writes the help text. ask_plugins finds a command in a message, cuts out its argument and calls
 * plug-ins through a PluginCaller. FakePlugins stands in for the host, recording each call and
 * answering a fixed text, so argument cutting and answer order are checked without libraries.
 * Texts are written in UTF-8 and converted to GBK because both functions work on GBK bytes.
 */
#include "core/robot/function_commands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/text/charset.h"

namespace novrel {
namespace {

std::string gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

PluginEntry plugin(std::string_view keyword, std::string_view parameter,
                   std::string_view end_marker, std::string_view description = "",
                   bool enabled = true) {
  PluginEntry entry;
  entry.enabled = enabled;
  // Every entry shares one file name, so FakePlugins tells entries apart by keyword alone.
  entry.file = "p.vxp.so";
  entry.keyword = gbk(keyword);
  entry.parameter = gbk(parameter);
  entry.end_marker = gbk(end_marker);
  entry.description = gbk(description);
  return entry;
}

// Plug-ins that answer with a fixed text and record the arguments they were called with.
class FakePlugins : public PluginCaller {
 public:
  struct Call {
    std::string keyword;
    std::string argument;
  };
  void add(PluginEntry entry, std::string answer) {
    entries_.push_back(std::move(entry));
    answers_.push_back(std::move(answer));
  }
  std::vector<PluginEntry> entries() const override { return entries_; }
  std::string invoke_plugin(const PluginEntry& entry, std::string_view argument) override {
    // Recorded before the lookup, so a call is counted even when no entry matches.
    calls.push_back({entry.keyword, std::string(argument)});
    // The first entry with the same keyword answers; no match gives an empty string.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].keyword == entry.keyword) return answers_[i];
    }
    return {};
  }
  std::vector<Call> calls;

 private:
  std::vector<PluginEntry> entries_;
  std::vector<std::string> answers_;
};

TEST(FunctionListTest, WelcomeLinesLearningLineAndOneLinePerSwitchedOnPlugin) {
  RobotSettings settings;
  // With default settings and no plug-ins, only the two welcome lines appear.
  EXPECT_EQ(build_function_list(settings, {}),
            gbk("欢迎使用[vxname]机器人！\r\n您可以发送命令让我干一些事哦！\r\n"));

  settings.allow_learning = true;
  const std::vector<PluginEntry> plugins = {
      plugin("天气", "城市", "。", "查天气"),
      plugin("报时", " ", " ", "告诉你时间"),
      plugin("关掉的", " ", " ", "不显示", false),
  };
  // allow_learning adds the learning line. Each switched-on plug-in adds its keyword, parameter
  // and end marker, then its description, and the switched-off one is left out. The clock's two
  // single-space fields plus the space before the description give three spaces.
  EXPECT_EQ(build_function_list(settings, plugins),
            gbk("欢迎使用[vxname]机器人！\r\n您可以发送命令让我干一些事哦！\r\n"
                "发送：@问：XX 答：XX 作用：可以让我学习说话哦！(只限好友)\r\n"
                "发送：天气城市。 作用：查天气\r\n"
                "发送：报时   作用：告诉你时间\r\n"));
}

struct CommandCase {
  const char* name;
  PluginEntry entry;
  std::string message;  // UTF-8, ends with the closing quote as the decoder hands it over
  std::optional<std::string> argument;  // UTF-8; nullopt: the plug-in is not called
};

TEST(AskPluginsTest, ArgumentForEachCommandForm) {
  // The form follows the fields. Parameter and end marker both " ": the keyword may stand anywhere
  // and the argument is empty. End marker " " alone: the argument is the rest after the keyword up
  // to the closing quote. Otherwise: the text between the keyword and the first marker after it,
  // which must not be empty. ASCII letters match in any case, and spaces inside an argument are
  // kept.
  const CommandCase cases[] = {
      {"marker: text up to the marker", plugin("天气", "城市", "。"), "今天天气北京。好吗\"",
       "北京"},
      {"marker: missing marker calls nothing", plugin("天气", "城市", "。"), "天气北京\"",
       std::nullopt},
      {"marker: nothing between calls nothing", plugin("天气", "城市", "。"), "天气。\"",
       std::nullopt},
      {"marker: marker only before the keyword", plugin("天气", "城市", "。"), "。天气北京\"",
       std::nullopt},
      {"no argument: keyword anywhere", plugin("报时", " ", " "), "请报时吧\"", ""},
      {"no argument: keyword missing", plugin("报时", " ", " "), "时间\"", std::nullopt},
      {"no argument: ASCII letters in any case", plugin("time", " ", " "), "TIME please\"", ""},
      {"rest of message", plugin("复读", "内容", " "), "复读你好 世界\"", "你好 世界"},
      {"rest of message: empty argument still calls", plugin("复读", "内容", " "), "复读\"", ""},
      {"rest of message: keyword missing", plugin("复读", "内容", " "), "你好\"", std::nullopt},
      {"rest of message: group text opens with a quote", plugin("复读", "内容", " "), "\"复读abc\"",
       "abc"},
      {"ASCII marker in any case", plugin("calc", "x", "END"), "calc 1+1 end\"", " 1+1 "},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlugins plugins;
    plugins.add(c.entry, "answer");
    const std::string answer = ask_plugins(gbk(c.message), plugins);
    if (c.argument) {
      ASSERT_EQ(plugins.calls.size(), 1u);
      EXPECT_EQ(plugins.calls[0].argument, gbk(*c.argument));
      EXPECT_EQ(answer, "answer");
    } else {
      EXPECT_TRUE(plugins.calls.empty());
      EXPECT_EQ(answer, "");
    }
  }
}

TEST(AskPluginsTest, FirstNonEmptyAnswerInListOrderWins) {
  FakePlugins plugins;
  plugins.add(plugin("关", " ", " ", "", false), "switched off");
  plugins.add(plugin("甲", " ", " "), "");
  plugins.add(plugin("乙", " ", " "), "second");
  plugins.add(plugin("丙", " ", " "), "third");
  // The switched-off entry is never called. The first switched-on entry answers empty, so the
  // search goes on, and the next answer ends it before the last entry is asked.
  EXPECT_EQ(ask_plugins(gbk("关甲乙丙\""), plugins), "second");
  ASSERT_EQ(plugins.calls.size(), 2u);
  EXPECT_EQ(plugins.calls[0].keyword, gbk("甲"));
  EXPECT_EQ(plugins.calls[1].keyword, gbk("乙"));

  plugins.calls.clear();
  // Only the first switched-on keyword matches, and its empty answer leaves the result empty.
  EXPECT_EQ(ask_plugins(gbk("只有甲\""), plugins), "");
  EXPECT_EQ(plugins.calls.size(), 1u);
}

#ifdef NOVREL_SAMPLE_PLUGINS_DIR
// The sample plug-ins built with the project, one of each command form, answering through
// the real host.
TEST(AskPluginsTest, SamplePluginsAnswer) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "novrel-plugins-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  for (const char* name : {"calculator.vxp.so", "clock.vxp.so", "echo.vxp.so"}) {
    fs::copy_file(fs::path(NOVREL_SAMPLE_PLUGINS_DIR) / name, folder / name);
  }
  {
    PluginHost host(folder);
    host.discover_plugins();
    const std::size_t count = host.entries().size();
    ASSERT_EQ(count, 3u);
    // Discovery leaves every entry off, so each row is switched on by hand.
    for (std::size_t i = 0; i < count; ++i) host.set_enabled(i, true);

    EXPECT_EQ(ask_plugins(gbk("计算1+2*3=\""), host), gbk("1+2*3=7"));
    EXPECT_EQ(ask_plugins(gbk("复读你好\""), host), gbk("你好"));
    EXPECT_EQ(ask_plugins(gbk("报时\""), host).rfind(gbk("现在是"), 0), 0u);
    EXPECT_EQ(ask_plugins(gbk("没有命令\""), host), "");
    EXPECT_EQ(ask_plugins(gbk("复读\""), host), "");  // called, but it has no answer
  }
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace novrel
