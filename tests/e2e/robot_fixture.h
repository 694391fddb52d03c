// The robot signed in to a fresh qqsim: a temporary working folder with its config files
// written in GBK, the sign-in through SignIn with an operator who agrees to everything, and
// RobotApp started with auto-reply on. Outcomes are awaited through qqsim's control API with
// deadlines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/robot_app.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/core_fakes.h"
#include "support/observer_recorder.h"
#include "support/qqsim_sign_in.h"
#include "support/temp_folder.h"

namespace novrel::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline std::string gbk(const std::string& utf8) {
  return utf8_to_gbk(utf8);
}
inline std::string utf8(const std::string& gbk_text) {
  return gbk_to_utf8(gbk_text);
}

struct ConfigFiles {
  std::map<std::string, std::map<std::string, std::string>> settings;  // section -> key -> value
  std::string reply_ini;  // UTF-8 text with CR LF, written as GBK
  std::string group_ini;
  std::vector<std::string> plugins;  // sample plug-in names switched on ("echo", ...)
};

class RobotE2e : public ::testing::Test {
 protected:
  static constexpr auto kWait = 60s;

  void SetUp() override {
    sim_ = std::make_unique<qqsim_test::QqsimProcess>(
        QQSIM_PATH, std::vector<std::string>{"--poll-hold-ms", "20000"});
    const Json world = sim_->get("/sim/world");
    account_ = world["account"]["qq"];
    password_ = world["account"]["password"];
    std::filesystem::create_directories(workdir_ / "config");
    std::filesystem::create_directories(workdir_ / "plugin");
  }

  void TearDown() override {
    if (app_) {
      // Sends still queued would reach qqsim after the sign-out.
      EXPECT_TRUE(app_->wait_send_idle(std::chrono::steady_clock::now() + kWait));
      app_->sign_out_and_stop();
    }
    app_.reset();
    if (sim_ && check_requests_) {
      for (const Json& request : sim_->requests()) {
        EXPECT_TRUE(request["violation"].is_null())
            << request["path"] << "?" << request["query"] << " " << request["body"] << ": "
            << request["violation"];
      }
    }
  }

  void write_config(const ConfigFiles& files) {
    std::string ini;
    for (const auto& [section, keys] : files.settings) {
      ini += "[" + section + "]\r\n";
      for (const auto& [key, value] : keys) ini += key + "=" + value + "\r\n";
    }
    write_bytes(workdir_ / "config" / "vxset.ini", gbk(ini));
    std::string replies = std::string(kFenceMessage) + "\r\n" + kFenceAnswer;
    if (!files.reply_ini.empty()) replies += "\r\n\r\n" + files.reply_ini;
    write_bytes(workdir_ / "config" / "reply.ini", gbk(replies));
    write_bytes(workdir_ / "config" / "group.ini", gbk(files.group_ini));
    for (const std::string& name : files.plugins) {
      const std::string file = name + ".vxp.so";
      std::filesystem::copy_file(plugin_examples() / file, workdir_ / "plugin" / file,
                                 std::filesystem::copy_options::overwrite_existing);
      write_bytes(workdir_ / "plugin" / (file + ".ini"), "1");
    }
  }

  // Signs in to qqsim and starts the robot with auto-reply on.
  void start_robot() {
    servers_ = ServerSettings::defaults();
    servers_.point_all_at(sim_->host_port());
    services_ = std::make_unique<Services>(Services{web_, servers_, session_});
    ASSERT_TRUE(sign_in_to_qqsim(*services_, operator_, workdir_, account_, password_));
    app_ = std::make_unique<RobotApp>(WorkingFolder(workdir_), *services_);
    app_->observers().add(&recorder_);
    app_->set_auto_reply_override(true);
    app_->start_robot();
  }

  // A friend, group or session message from `qq`; texts in UTF-8.
  void friend_says(const std::string& qq, const std::string& text) {
    sim_->inject({{"type", "message"}, {"from_qq", qq}, {"text", text}});
  }
  // The next poll is answered with exactly these bytes.
  void poll_raw(const std::string& reply) {
    auto result = sim_->raw_post("/sim/poll-raw", reply, "text/plain");
    ASSERT_TRUE(result && result->status == 200);
  }
  void member_says(const std::string& group, const std::string& qq, const std::string& text) {
    sim_->inject({{"type", "group_message"}, {"group", group}, {"from_qq", qq}, {"text", text}});
  }

  // What qqsim received from the robot once it holds at least `count` messages.
  Json wait_sent(std::size_t count, std::chrono::milliseconds limit = kWait) {
    Json sent;
    const bool done = sim_->wait_until(
        [&] {
          sent = sim_->sent();
          return sent.size() >= count;
        },
        limit);
    EXPECT_TRUE(done) << "only " << sent.size() << " of " << count << " messages arrived";
    return sent;
  }

  // Waits for the answer to a friend message used as a fence: everything the events before it
  // made the robot do has been done once it arrives and the send queue is idle. Returns the
  // messages sent since `sent_before`, the fence's answer left out.
  Json fence(std::size_t sent_before) {
    friend_says(kFenceFriend, kFenceMessage);
    const bool answered = sim_->wait_until(
        [&] {
          const Json sent = sim_->sent();
          for (std::size_t i = sent_before; i < sent.size(); ++i) {
            if (sent[i]["text"] == kFenceAnswer) return true;
          }
          return false;
        },
        kWait);
    EXPECT_TRUE(answered) << "the fence message got no answer";
    EXPECT_TRUE(app_->wait_send_idle(std::chrono::steady_clock::now() + kWait));
    Json sent = sim_->sent();
    Json others = Json::array();
    for (std::size_t i = sent_before; i < sent.size(); ++i) {
      if (sent[i]["text"] != kFenceAnswer) others.push_back(sent[i]);
    }
    return others;
  }

  static std::vector<std::string> texts(const Json& sent, std::size_t from = 0) {
    std::vector<std::string> result;
    for (std::size_t i = from; i < sent.size(); ++i) result.push_back(sent[i]["text"]);
    return result;
  }

  static std::filesystem::path plugin_examples() {
    return std::filesystem::path(QQSIM_PATH).parent_path() / "plugin-examples";
  }

  static constexpr const char* kFenceFriend = "10086009";  // solosky
  static constexpr const char* kFenceMessage = "fence-check";
  static constexpr const char* kFenceAnswer = "fence-ok";

  std::unique_ptr<qqsim_test::QqsimProcess> sim_;
  std::string account_;
  std::string password_;
  TempFolder scratch_{"novrel-e2e"};
  const std::filesystem::path& workdir_ = scratch_.path();
  WebEngine web_;
  ServerSettings servers_;
  SessionState session_;
  std::unique_ptr<Services> services_;
  AgreeingOperator operator_;
  ObserverRecorder recorder_;  // what the robot tells its windows
  std::unique_ptr<RobotApp> app_;
  bool check_requests_ = true;
};

}  // namespace novrel::testing
