// Sends, pictures and uploads against qqsim, signed in as its demo account.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/outgoing/custom_pictures.h"
#include "core/outgoing/picture_table.h"
#include "core/outgoing/send_queue.h"
#include "core/outgoing/sender.h"
#include "core/session/services.h"
#include "core/text/charset.h"
#include "core/common/random.h"
#include "core/digest/digest.h"
#include "core/web/web_engine.h"
#include "sim/testing/qqsim_fixture.h"
#include "support/qqsim_sign_in.h"
#include "support/temp_folder.h"

namespace novrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kFriendUin[] = "803280493";
constexpr char kGroupGid[] = "1914297267";
constexpr char kGroupCode[] = "1583772009";
constexpr char kStrangerUin[] = "3478170122";  // a member of that group, not a friend
constexpr char kFirstPicture[] = "1CF34E3B3DC7616A51E3CEF5B646616B.JPG";
constexpr char kSecondPicture[] = "55706AB280FFE5DF5B7ED81371643BDD.GIF";

constexpr auto kPatience = 30s;

// One deadline, kPatience from now, shared by the queue's idle waits and the waits on qqsim.
std::chrono::steady_clock::time_point soon() {
  return std::chrono::steady_clock::now() + kPatience;
}

class OutgoingE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // All servers point at qqsim before sign-in, so both the sign-in and every later send reach
    // the simulator.
    servers_.point_all_at(sim_.host_port());
    testing::AgreeingOperator prompt;
    ASSERT_TRUE(testing::sign_in_to_qqsim(services_, prompt, folder_, qqsim_test::DemoAccount::kQq,
                                          qqsim_test::DemoAccount::kPassword));

    // Auto reply must be on, or the queue drops message sends. The font fields reappear in every
    // record checked below: bold, italic and underline become the style [1, 0, 1].
    RobotSettings robot;
    robot.auto_reply = true;
    // Stored as GBK; the first case expects this name where its text has [vxname].
    robot.robot_name = utf8_to_gbk("小诺");
    robot.font_size = "14";
    robot.bold = true;
    robot.italic = false;
    robot.underline = true;
    robot.colour = "00FF7F";
    settings_.robot.publish(robot);

    // The demo account starts with three custom pictures, so an upload becomes the fourth row,
    // [pic4].
    pictures_.load_picture_list();
    ASSERT_EQ(pictures_.rows().size(), 3u);
    // The queue starts only after settings and pictures are in place; TearDown stops it again.
    queue_.start();
  }
  void TearDown() override { queue_.stop(); }

  // The requests qqsim found fault with, as readable lines.
  std::string violations() {
    std::string found;
    for (const json& request : sim_.violations()) {
      found += request["path"].get<std::string>() + ": " + request["violation"].get<std::string>() +
               "\n";
    }
    return found;
  }

  // Waits for the queue to go idle, then polls qqsim until it has recorded at least count sends.
  // qqsim keeps every send of the test, so the result holds earlier sends too.
  json sent_after_idle(std::size_t count) {
    EXPECT_TRUE(queue_.wait_idle(soon()));
    json sent;
    EXPECT_TRUE(sim_.wait_until([&] { return (sent = sim_.sent()).size() >= count; }, kPatience));
    return sent;
  }

  // Members are built in this order: folder_ binds to scratch_'s path, Services gets web_,
  // servers_ and session_ already built, and queue_, declared last, is destroyed first.
  qqsim_test::QqsimProcess sim_{QQSIM_PATH};
  testing::TempFolder scratch_{"novrel-outgoing-e2e"};
  const std::filesystem::path& folder_ = scratch_.path();
  WebEngine web_;
  ServerSettings servers_;
  SessionState session_;
  Services services_{web_, servers_, session_};
  SettingsHub settings_;
  PictureTable table_;
  MessageIdSequence message_ids_;
  CustomPictures pictures_{services_, table_};
  Sender sender_{services_, settings_, table_, message_ids_};
  SendQueue queue_{sender_, settings_};
};

TEST_F(OutgoingE2eTest, EveryKindOfMessageArrivesDecodedWithItsFont) {
  struct Case {
    int kind;
    std::string target;
    std::string text;  // UTF-8; sent as GBK
    std::string extra;
    std::string path;
    std::string arrived;  // the text qqsim decoded
    std::string font_name;
  };
  const std::string song_ti = "宋体";
  const std::string ya_hei = "微软雅黑";
  // Each case pairs its input with what qqsim decoded. [vxname] becomes the robot name, \r\n and
  // [enter] become \n, and [bq14] becomes a face. A lone [picN] in a friend or group send arrives
  // as the picture's name plus a newline. In a session send, or after a leading space, it stays
  // literal text. Session sends arrive in a different font name.
  const std::vector<Case> cases = {
      {kSendFriend, kFriendUin, "你好，[vxname]\r\n\"引号\" \\ [bq14]", "",
       "/channel/send_buddy_msg2", "你好，小诺\n\"引号\" \\ [face 14]", song_ti},
      {kSendGroup, kGroupGid, "大家好[enter]100%", kGroupCode, "/channel/send_qun_msg2",
       "大家好\n100%", song_ti},
      {kSendSession, kStrangerUin, "临时会话 [pic1]", kGroupGid, "/channel/send_sess_msg2",
       "临时会话 [pic1]", ya_hei},
      {kSendSession, kStrangerUin, "[pic1]", kGroupGid, "/channel/send_sess_msg2", "[pic1]",
       ya_hei},
      {kSendFriend, kFriendUin, "[pic1]", "", "/channel/send_buddy_msg2",
       std::string("[pic ") + kFirstPicture + "]\n", song_ti},
      {kSendGroup, kGroupGid, "[pic2]", kGroupCode, "/channel/send_qun_msg2",
       std::string("[pic ") + kSecondPicture + "]\n", song_ti},
      {kSendFriend, kFriendUin, " [pic2]", "", "/channel/send_buddy_msg2", " [pic2]", song_ti},
  };
  // One at a time, so that each record can be matched to its case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.text);
    // extra is the group code for group sends, the group gid for session sends, and empty for
    // friends.
    queue_.enqueue_send(c.kind, c.target, utf8_to_gbk(c.text), c.extra);
    // i + 1 because qqsim's record holds every send made so far in this test, and the newest is
    // last.
    const json sent = sent_after_idle(i + 1);
    ASSERT_EQ(sent.size(), i + 1);
    const json& record = sent.back();
    EXPECT_EQ(record["path"], c.path);
    EXPECT_EQ(record["to"], c.target);
    EXPECT_EQ(record["text"], c.arrived);
    EXPECT_EQ(record["font"]["name"], c.font_name);
    EXPECT_EQ(record["font"]["size"], "14");
    // The style mirrors bold, italic and underline as set in SetUp.
    EXPECT_EQ(record["font"]["style"], json({1, 0, 1}));
    EXPECT_EQ(record["font"]["color"], "00FF7F");
  }
  EXPECT_EQ(violations(), "");
}

TEST_F(OutgoingE2eTest, AutoReplyOffSendsNothing) {
  // Starts from the published settings so only auto_reply changes.
  RobotSettings robot = *settings_.robot.get();
  robot.auto_reply = false;
  settings_.robot.publish(robot);
  queue_.enqueue_send(kSendFriend, kFriendUin, "hi");
  queue_.enqueue_send(kSendGroup, kGroupGid, "[pic1]", kGroupCode);
  ASSERT_TRUE(queue_.wait_idle(soon()));
  // Once the queue is idle, neither the text nor the picture send reached qqsim.
  EXPECT_TRUE(sim_.sent().empty());
}

TEST_F(OutgoingE2eTest, ABurstFromFiveWorkersCarriesUniqueConsecutiveMessageIds) {
  constexpr int kMessages = 200;
  for (int i = 0; i < kMessages; ++i) {
    // Every third message (i = 0, 3, …, 198, so 67 of them) goes to the group and the other 133 go
    // to the friend.
    queue_.enqueue_send(i % 3 == 0 ? kSendGroup : kSendFriend, i % 3 == 0 ? kGroupGid : kFriendUin,
                        "burst " + std::to_string(i), kGroupCode);
  }
  const json sent = sent_after_idle(kMessages);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kMessages));
  std::set<unsigned long long> ids;
  std::set<std::string> texts;
  for (const json& record : sent) {
    ids.insert(record["msg_id"].get<unsigned long long>());
    texts.insert(record["text"].get<std::string>());
  }
  // Distinct ids and texts show that no message was lost or sent twice. The ids start at a
  // multiple of 10000 and span exactly 199, so the 200 ids are consecutive from that start.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kMessages));
  EXPECT_EQ(*ids.begin() % 10000, 0u);
  EXPECT_EQ(*ids.rbegin() - *ids.begin(), static_cast<unsigned long long>(kMessages - 1));
  EXPECT_EQ(violations(), "");
}

TEST_F(OutgoingE2eTest, AnUploadedPictureShowsUpAfterTheReloadAndCanBeSent) {
  // The PNG file signature, followed by 5000 deterministic bytes (i * 7 mod 256).
  std::string bytes = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const auto file = folder_ / "new picture.png";
  testing::write_bytes(file, bytes);

  // After the upload the picture list is reloaded. The new row's name is the upper-case MD5 of the
  // bytes plus .PNG, and its preview returns exactly the uploaded bytes.
  ASSERT_EQ(pictures_.upload_picture(file), UploadResult::kUploaded);
  const std::vector<PictureRow> rows = pictures_.rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].send_code, "[pic4]");
  EXPECT_EQ(rows[3].name, md5_hex_upper(bytes) + ".PNG");
  EXPECT_EQ(pictures_.fetch_preview(rows[3].name), bytes);

  EXPECT_EQ(pictures_.upload_picture(folder_ / "missing.png"), UploadResult::kUnreadableFile);

  queue_.enqueue_send(kSendFriend, kFriendUin, "[pic4]");
  const json sent = sent_after_idle(1);
  ASSERT_EQ(sent.size(), 1u);
  // The new [pic4] code resolves to the uploaded picture's name.
  EXPECT_EQ(sent[0]["text"], "[pic " + rows[3].name + "]\n");
  EXPECT_EQ(violations(), "");
}

}  // namespace
}  // namespace novrel
