/*
 * Exercises PluginHost on real shared libraries. Each test copies built sample plug-ins or builds
 * of test_plugin.c into a fresh temporary folder, then discovers or refreshes, reads the entries,
 * switches them and calls them. discover_plugins lists libraries but leaves every entry off.
 * refresh_plugins also reads each ".ini" switch file, and save_plugin_switches writes them back.
 * Counter builds answer "<calls>:<argument>", so the count before the colon shows whether a call
 * reached a library that stayed loaded or one loaded afresh, whose count starts again at 1.
 */
#include "core/plugins/plugin_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/robot/function_commands.h"
#include "core/text/charset.h"
#include "support/blocking_plugin.h"
#include "support/observer_recorder.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::write_bytes;

// Plug-in names, keywords and answers are GBK bytes, so UTF-8 literals are converted before
// comparing.
std::string g(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

std::vector<std::string> files_of(const std::vector<PluginEntry>& entries) {
  std::vector<std::string> files;
  for (const PluginEntry& entry : entries) files.push_back(entry.file);
  return files;
}

// A plugin folder of its own, filled with copies of built plug-ins.
class PluginHostTest : public ::testing::Test {
 protected:
  PluginHostTest() {
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a mutable string.
    std::string pattern = (fs::temp_directory_path() / "plugins-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~PluginHostTest() override {
    // Removal errors are swallowed, so a failed cleanup never fails a test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void add_sample(const std::string& sample, const std::string& as) {
    // Copied under a new name: the host goes by the name in the folder, not the name of the build.
    fs::copy_file(fs::path(SAMPLE_PLUGIN_DIR) / (sample + ".vxp.so"), folder_ / as);
  }
  void add_test_plugin(const std::string& kind, const std::string& as) {
    fs::copy_file(fs::path(TEST_PLUGIN_DIR) / (kind + ".vxp.so"), folder_ / as);
  }
  // Returns a copy. A file that is not listed fails the test and yields a default entry.
  PluginEntry entry_named(PluginHost& host, const std::string& file) {
    for (const PluginEntry& entry : host.entries()) {
      if (entry.file == file) return entry;
    }
    ADD_FAILURE() << file << " not listed";
    return {};
  }

  fs::path folder_;
};

TEST_F(PluginHostTest, DiscoveryListsGoodLibrariesInFileNameOrder) {
  add_sample("echo", "m_echo.vxp.so");
  add_sample("clock", "b_clock.vxp.so");
  add_sample("calculator", "k_calculator.vxp.so");
  add_test_plugin("trailing_comma", "t_trailing.vxp.so");
  add_sample("clock", "clock.vxp.dll");  // not this platform's name
  add_sample("clock", "clock.so");
  write_bytes(folder_ / "text.vxp.so", "not a library");  // cannot be loaded
  // A directory with the plug-in suffix is skipped as well.
  fs::create_directory(folder_ / "folder.vxp.so");
  // Holds "1", yet every entry stays off below, since discovery alone does not apply switch files.
  write_bytes(folder_ / "b_clock.vxp.so.ini", "1");

  PluginHost host(folder_);
  host.discover_plugins();
  const std::vector<PluginEntry> entries = host.entries();
  // Listed: only names ending exactly in .vxp.so that load and carry good information, sorted by
  // file name whatever order they were copied in.
  EXPECT_EQ(files_of(entries), (std::vector<std::string>{"b_clock.vxp.so", "k_calculator.vxp.so",
                                                         "m_echo.vxp.so", "t_trailing.vxp.so"}));
  for (const PluginEntry& entry : entries) EXPECT_FALSE(entry.enabled) << entry.file;

  const PluginEntry& clock = entries[0];
  EXPECT_EQ(clock.name, g("报时"));
  EXPECT_EQ(clock.version, "1.0");
  EXPECT_EQ(clock.author, "Novrel");
  EXPECT_EQ(clock.keyword, g("报时"));
  // A single space stands for an empty field: the clock takes no argument and has no end marker.
  EXPECT_EQ(clock.parameter, " ");
  EXPECT_EQ(clock.end_marker, " ");
  const PluginEntry& calculator = entries[1];
  EXPECT_EQ(calculator.keyword + calculator.parameter + calculator.end_marker, g("计算算式="));
  const PluginEntry& echo = entries[2];
  EXPECT_EQ(echo.keyword + echo.parameter + echo.end_marker, g("复读内容 "));
  const PluginEntry& trailing = entries[3];
  EXPECT_EQ(trailing.end_marker, "e");
}

TEST_F(PluginHostTest, BadInformationTextsAreRefused) {
  struct Case {
    const char* kind;
    bool listed;
  };
  // test_plugin.c shows the information as seven comma-separated fields: name, version, author,
  // description, keyword, parameter, end marker. Six fields, eight with content, an empty author,
  // no info or null info, and abi_version 2 are refused. A trailing comma, a missing plugmain or
  // abi_version 1 still get listed.
  const std::vector<Case> cases = {
      {"counter", true},  {"six_fields", false}, {"eight_fields", false},  {"empty_third", false},
      {"no_info", false}, {"null_info", false},  {"trailing_comma", true}, {"no_plugmain", true},
      {"abi_one", true},  {"abi_two", false},
  };
  for (const Case& test : cases) {
    // Each case starts from an emptied folder, so only its own library can be counted.
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    add_test_plugin(test.kind, std::string(test.kind) + ".vxp.so");
    PluginHost host(folder_);
    host.discover_plugins();
    EXPECT_EQ(host.entries().size(), test.listed ? 1u : 0u) << test.kind;
  }
}

// A library of another interface version is refused before anything of it is called, and the
// operator is told which one and why; the others are listed as usual.
TEST_F(PluginHostTest, UnknownInterfaceVersionIsRefusedWithAMessage) {
  testing::ObserverRecorder observer;
  add_test_plugin("abi_two", "newer.vxp.so");
  add_test_plugin("abi_one", "one.vxp.so");
  add_test_plugin("counter", "plain.vxp.so");
  // The observer receives the refusal; the other two are listed in file-name order.
  PluginHost host(folder_, &observer);
  host.refresh_plugins();
  EXPECT_EQ(files_of(host.entries()), (std::vector<std::string>{"one.vxp.so", "plain.vxp.so"}));
  const auto refusals = observer.of(testing::ObserverRecorder::Kind::PluginRefused);
  ASSERT_EQ(refusals.size(), 1u);
  const std::string message = gbk_to_utf8(refusals[0].text);
  EXPECT_NE(message.find("newer.vxp.so"), std::string::npos) << message;
  // The message must name the refused file and the interface version it reported.
  EXPECT_NE(message.find("2"), std::string::npos) << message;
}

TEST_F(PluginHostTest, EmptyOrMissingFolderGivesNoEntries) {
  PluginHost empty(folder_);
  empty.refresh_plugins();
  EXPECT_TRUE(empty.entries().empty());
  // A folder that does not exist gives an empty list just as an empty one does.
  PluginHost missing(folder_ / "absent");
  missing.refresh_plugins();
  EXPECT_TRUE(missing.entries().empty());
}

TEST_F(PluginHostTest, SwitchFileMustHoldExactlyOne) {
  struct Case {
    const char* content;  // nullptr: no switch file
    bool on;
  };
  // Only a file holding exactly the byte "1" switches an entry on. Line endings, a leading space,
  // a second digit, "0", an empty file or no file all leave it off.
  const std::vector<Case> cases = {{"1", true}, {"1\r\n", false}, {"1\n", false}, {"0", false},
                                   {"", false}, {" 1", false},    {"11", false},  {nullptr, false}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // p0 to p7 sort in the same order as the cases, so entries[i] lines up with cases[i].
    const std::string file = "p" + std::to_string(i) + ".vxp.so";
    add_test_plugin("counter", file);
    if (cases[i].content != nullptr) write_bytes(folder_ / (file + ".ini"), cases[i].content);
  }
  PluginHost host(folder_);
  host.refresh_plugins();
  const std::vector<PluginEntry> entries = host.entries();
  ASSERT_EQ(entries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(entries[i].enabled, cases[i].on)
        << (cases[i].content ? ::testing::PrintToString(std::string(cases[i].content)) : "none");
  }
}

TEST_F(PluginHostTest, SwitchingActsAtOnceAndReachesFilesOnSave) {
  add_test_plugin("counter", "a.vxp.so");
  add_test_plugin("counter", "b.vxp.so");
  write_bytes(folder_ / "a.vxp.so.ini", "1");
  PluginHost host(folder_);
  host.refresh_plugins();
  // set_enabled changes the listed row at once and leaves the switch file alone.
  host.set_enabled(0, false);
  host.set_enabled(1, true);
  host.set_enabled(7, true);  // no such row: nothing happens
  EXPECT_FALSE(host.entries()[0].enabled);
  EXPECT_TRUE(host.entries()[1].enabled);

  // Refreshing before a save brings back the stored switches.
  host.refresh_plugins();
  EXPECT_TRUE(host.entries()[0].enabled);
  EXPECT_FALSE(host.entries()[1].enabled);

  host.set_enabled(0, false);
  host.set_enabled(1, true);
  // Saving writes a switch file for every entry, creating one for b.
  ASSERT_TRUE(host.save_plugin_switches());
  EXPECT_EQ(read_bytes(folder_ / "a.vxp.so.ini"), "0");
  EXPECT_EQ(read_bytes(folder_ / "b.vxp.so.ini"), "1");
  host.refresh_plugins();
  EXPECT_FALSE(host.entries()[0].enabled);
  EXPECT_TRUE(host.entries()[1].enabled);
}

TEST_F(PluginHostTest, SamplePluginsAnswer) {
  add_sample("clock", "clock.vxp.so");
  add_sample("calculator", "calculator.vxp.so");
  add_sample("echo", "echo.vxp.so");
  add_test_plugin("null_answer", "silent.vxp.so");
  add_test_plugin("no_plugmain", "mute.vxp.so");
  PluginHost host(folder_);
  host.discover_plugins();

  struct Case {
    const char* file;
    std::string argument;
    std::string answer;
  };
  // The calculator accepts full-width digits and operators and answers a division by zero with a
  // message. A null answer, or a library without plugmain, comes back as an empty string.
  const std::vector<Case> cases = {
      {"calculator.vxp.so", "1+2*3", "1+2*3=7"},
      {"calculator.vxp.so", "(1+2)*3", "(1+2)*3=9"},
      {"calculator.vxp.so", "7/2", "7/2=3.5"},
      {"calculator.vxp.so", g("３＋４"), g("３＋４") + "=7"},
      {"calculator.vxp.so", "1/0", g("除数不能为零")},
      {"echo.vxp.so", g("你好 hello"), g("你好 hello")},
      {"echo.vxp.so", "", ""},  // null answer
      {"silent.vxp.so", "x", ""},
      {"mute.vxp.so", "x", ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(host.invoke_plugin(entry_named(host, test.file), test.argument), test.answer)
        << test.file << " " << test.argument;
  }
  // The clock's answer depends on the time, so only its opening is checked.
  EXPECT_TRUE(host.invoke_plugin(entry_named(host, "clock.vxp.so"), "").starts_with(g("现在是")));
}

TEST_F(PluginHostTest, SamplePluginsAnswerChatCommands) {
  add_sample("calculator", "1_calculator.vxp.so");
  add_sample("clock", "2_clock.vxp.so");
  add_sample("echo", "3_echo.vxp.so");
  for (const char* file : {"1_calculator", "2_clock", "3_echo"}) {
    write_bytes(folder_ / (std::string(file) + ".vxp.so.ini"), "1");
  }
  PluginHost host(folder_);
  // All three have switch files holding "1", so the refresh switches them on.
  host.refresh_plugins();

  struct Case {
    std::string message;  // as the event decoder hands it over, closing quote included
    std::string answer;
  };
  const std::vector<Case> cases = {
      {g("帮我计算12*(3+4)=好吗\""), "12*(3+4)=84"},
      {g("计算=\""), ""},    // nothing between keyword and end marker
      {g("计算1+1\""), ""},  // no end marker
      {g("复读我是谁\""), g("我是谁")},
      {g("复读\""), ""},  // the echo answers null
      {g("随便说说\""), ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(ask_plugins(test.message, host), test.answer) << gbk_to_utf8(test.message);
  }
  EXPECT_TRUE(ask_plugins(g("报时\""), host).starts_with(g("现在是")));

  // Row 1 is 2_clock in file-name order; once it is off, its command gets no answer.
  host.set_enabled(1, false);
  EXPECT_EQ(ask_plugins(g("报时\""), host), "");
}

TEST_F(PluginHostTest, OnlyLibrariesInsideThePluginFolderAreCalled) {
  add_test_plugin("counter", "inside.vxp.so");
  fs::create_directory(folder_ / "sub");
  add_test_plugin("counter", "sub/nested.vxp.so");
  // The host sees only sub, so inside.vxp.so lies outside its folder.
  PluginHost host(folder_ / "sub");
  // Each name is set as both file and disk_name, and each must be refused without a call. The last
  // is 15 bytes: nested.vxp.so, a NUL, then x.
  const std::vector<std::string> names = {"../inside.vxp.so", "", "absent.vxp.so", "nested.so",
                                          std::string("nested.vxp.so\0x", 15)};
  for (const std::string& name : names) {
    PluginEntry entry;
    entry.file = name;
    entry.disk_name = name;
    EXPECT_EQ(host.invoke_plugin(entry, "x"), "") << name;
  }
  // An entry with only file set still reaches the library; its first call answers "1:x".
  PluginEntry nested;
  nested.file = "nested.vxp.so";
  EXPECT_EQ(host.invoke_plugin(nested, "x"), "1:x");
}

TEST_F(PluginHostTest, AtMostTwentyLibrariesStayLoadedEarliestUnloadedFirst) {
  // c100 to c121 sort in the order they are created.
  auto name = [](int i) { return "c" + std::to_string(100 + i) + ".vxp.so"; };
  for (int i = 0; i < 22; ++i) add_test_plugin("counter", name(i));
  PluginHost host(folder_);
  host.discover_plugins();
  ASSERT_EQ(host.entries().size(), 22u);
  // Discovery loaded all 22 in order, so c100 and c101 were unloaded again.
  auto call = [&](int i) { return host.invoke_plugin(entry_named(host, name(i)), ""); };
  EXPECT_EQ(call(21), "1:");
  EXPECT_EQ(call(21), "2:");  // still loaded: its state is kept
  EXPECT_EQ(call(0), "1:");   // loaded again, c102 goes
  EXPECT_EQ(call(0), "2:");
  EXPECT_EQ(call(2), "1:");  // loaded again, c103 goes
  EXPECT_EQ(call(21), "3:");
  EXPECT_EQ(call(4), "1:");  // never called but loaded since discovery
  EXPECT_EQ(call(4), "2:");
  EXPECT_EQ(call(3), "1:");  // c104 goes
  // c104 was pushed out by reloading c103 even though it had just been called: unloading follows
  // the order of loading, not of last use.
  EXPECT_EQ(call(4), "1:");
}

TEST_F(PluginHostTest, PollThreadCallsWhileTheWindowRefreshesAndSwitches) {
  for (int i = 0; i < 25; ++i) add_test_plugin("counter", "c" + std::to_string(i) + ".vxp.so");
  PluginHost host(folder_);
  host.refresh_plugins();
  std::atomic<bool> done{false};
  // 25 libraries exceed the 20 kept loaded, so these calls keep loading and unloading libraries
  // while the main thread refreshes and saves.
  std::thread poll([&] {
    // Runs at least 20 rounds, and keeps going until the main thread is done.
    for (int round = 0; !done.load() || round < 20; ++round) {
      for (const PluginEntry& entry : host.entries()) {
        const std::string answer = host.invoke_plugin(entry, "x");
        // Every call must come back with a counter answer, including calls made during a refresh
        // or a save.
        EXPECT_TRUE(answer.ends_with(":x")) << answer;
      }
    }
  });
  for (int i = 0; i < 10; ++i) {
    host.set_enabled(static_cast<std::size_t>(i), true);
    host.refresh_plugins();
    EXPECT_TRUE(host.save_plugin_switches());
  }
  done = true;
  poll.join();
}

// A plug-in stuck in plugmain holds up neither a refresh (which calls `info` of every library
// and unloads them) nor the answer of the stuck call, which comes back once it is let go.
TEST_F(PluginHostTest, RefreshNeverWaitsForARunningCall) {
  add_test_plugin("blocking", "a_blocking.vxp.so");
  add_test_plugin("counter", "b_counter.vxp.so");
  PluginHost host(folder_);
  host.refresh_plugins();
  // BlockingPlugin works through the library's test_ exports: wait_blocked waits until a plugmain
  // call sits in its wait, and release lets it return.
  testing::BlockingPlugin blocking(folder_ / "a_blocking.vxp.so");
  const PluginEntry stuck = entry_named(host, "a_blocking.vxp.so");
  // Runs on its own thread so the main thread can refresh while the call is stuck.
  auto answer = std::async(std::launch::async, [&] { return host.invoke_plugin(stuck, "x"); });
  ASSERT_TRUE(blocking.wait_blocked());

  fs::remove(folder_ / "b_counter.vxp.so");
  add_test_plugin("counter", "c_counter.vxp.so");
  host.refresh_plugins();
  // Still one blocked call after the refresh returned: the refresh finished while the call was
  // still waiting.
  EXPECT_EQ(blocking.blocked_calls(), 1) << "the refresh waited for the running call";
  EXPECT_EQ(files_of(host.entries()),
            (std::vector<std::string>{"a_blocking.vxp.so", "c_counter.vxp.so"}));

  blocking.release();
  EXPECT_EQ(answer.get(), "1:x");
  // The call returned because of release, not a time limit.
  EXPECT_FALSE(blocking.released_by_watchdog());
  // The library the refresh read anew is the same one, its state kept.
  EXPECT_EQ(host.invoke_plugin(entry_named(host, "a_blocking.vxp.so"), "y"), "2:y");
}

}  // namespace
}  // namespace novrel
