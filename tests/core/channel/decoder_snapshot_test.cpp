// Captured poll replies run through the poll loop and the event decoder; everything the robot
// does with each reply is written out one line per action and compared with the file kept in
// snapshots/<reply file name>.events.txt, so that any change of result shows as a diff.
//
// The replies are read from the shared folder of captured server replies (WEBQQ_SAMPLES_DIR).
// To write the snapshot files anew from what the code does today, run the test with
// NOVREL_UPDATE_SNAPSHOTS=1 in the environment, then review the diff before committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/channel/event_decoder.h"
#include "core/channel/group_admin_requests.h"
#include "core/channel/poll_loop.h"
#include "core/common/message_log_sink.h"
#include "core/common/observer.h"
#include "core/outgoing/outgoing_queue.h"
#include "core/robot/reply_rules.h"
#include "core/robot/robot_events.h"
#include "core/settings/robot_settings.h"
#include "core/text/charset.h"
#include "support/fake_web_client.h"
#include "support/observer_recorder.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

// Every action of the robot, in the order it happened, as readable UTF-8 lines.
class Journal {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string shown(const std::string& gbk) {
  return "<" + gbk_to_utf8(gbk) + ">";
}

// Answers the poll with the captured reply; every other request is journalled with its
// time stamp cut off and answered with nothing.
void replay(testing::FakeWebClient& web, Journal& journal, std::string reply) {
  web.answer("/channel/poll2?", testing::reply(std::move(reply)));
  web.answer_with("", [&journal](const testing::RecordedRequest& request) {
    if (request.file_read) {
      journal.add("read_file " + request.url);
    } else if (request.upload()) {
      journal.add("upload " + request.url);
    } else {
      std::string url = request.url;
      const auto t = url.rfind("&t=");
      if (t != std::string::npos) url.erase(t);
      std::string line =
          "request " + (request.method.empty() ? std::string("GET") : request.method) + " " + url;
      if (!request.body.empty()) line += " body " + request.body;
      journal.add(line);
    }
    return testing::no_reply();
  });
}

// Every uin has a number and a nickname made from its digits.
class MadeUpLookup : public ContactLookup {
 public:
  explicit MadeUpLookup(Journal& journal) : journal_(journal) {}
  std::string lookup_number(const std::string& value, int form) override {
    const std::string number = value.empty() ? "" : "8" + value.substr(value.size() / 2);
    journal_.add("lookup_number form " + std::to_string(form) + " " + shown(value) + " -> " +
                 number);
    return number;
  }
  std::string lookup_nick(const std::string& uin) override {
    const std::string nick = uin.empty() ? "" : utf8_to_gbk("昵称") + uin;
    journal_.add("lookup_nick " + shown(uin) + " -> " + shown(nick));
    return nick;
  }

 private:
  Journal& journal_;
};

class JournalReplier : public MessageReplier {
 public:
  explicit JournalReplier(Journal& journal) : journal_(journal) {}
  void reply_to_friend(const std::string& number, const std::string& from_uin,
                       const std::string& text) override {
    journal_.add("reply_to_friend " + shown(number) + " " + shown(from_uin) + " " + shown(text));
  }
  void reply_to_group(const std::string& info_seq, const std::string& group_code,
                      const std::string& text, const std::string& from_uin,
                      const std::string& number) override {
    journal_.add("reply_to_group " + shown(info_seq) + " " + shown(group_code) + " " + shown(text) +
                 " " + shown(from_uin) + " " + shown(number));
  }
  void reply_to_session(const std::string& number, const std::string& from_uin,
                        const std::string& id, const std::string& text) override {
    journal_.add("reply_to_session " + shown(number) + " " + shown(from_uin) + " " + shown(id) +
                 " " + shown(text));
  }

 private:
  Journal& journal_;
};

class JournalLog : public MessageLogSink {
 public:
  explicit JournalLog(Journal& journal) : journal_(journal) {}
  void add_message_box_entry(const std::string& category, const std::string& text) override {
    journal_.add("log " + shown(category) + " " + shown(text));
  }

 private:
  Journal& journal_;
};

class JournalQueue : public OutgoingQueue {
 public:
  explicit JournalQueue(Journal& journal) : journal_(journal) {}
  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem item) override {
    journal_.add("enqueue_send kind " + std::to_string(item.kind) + " " + shown(item.target) + " " +
                 shown(item.text) + " " + shown(item.extra));
  }

 private:
  Journal& journal_;
};

// What the robot does with one poll reply, every switch of the decoder on.
std::string run_reply(const std::string& reply) {
  Journal journal;
  testing::FakeWebClient web;
  replay(web, journal, reply);
  ServerSettings servers = ServerSettings::defaults();
  servers.point_all_at("qq.test");
  SessionState session;
  session.update([](SessionValues& v) {
    v.clientid = "5412354";
    v.psessionid = "PS8368";
  });
  SettingsHub hub;
  RobotSettings settings;
  settings.auto_reply = true;
  settings.member_notice = true;
  settings.group_admin = true;
  settings.auto_agree = true;
  settings.shake_reply = utf8_to_gbk("别抖了");
  hub.robot.publish(settings);
  hub.group_admin.publish(GroupAdminTable{{"249818602", "", "1"}});
  MadeUpLookup lookups(journal);
  JournalReplier replies(journal);
  JournalLog log(journal);
  JournalQueue queue(journal);
  testing::ObserverRecorder observer(
      [&](const testing::Notification& told) { journal.add(told.line()); });
  GroupAdminRequests admin{Services{web, servers, session}};
  RobotEvents robot{RobotEventLinks{hub, lookups, admin, replies, log, queue}};
  EventDecoder decoder{robot};
  PollLoop loop{Services{web, servers, session},
                [&](const std::string& element, PollEventKind kind) {
                  journal.add("decode_event kind " + std::to_string(static_cast<int>(kind)));
                  decoder.decode_event(element, kind);
                },
                observer};
  loop.poll_once();
  const std::string text = journal.text();
  return text.empty() ? "nothing\n" : text;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(DecoderSnapshots, CapturedPollRepliesGiveTheRecordedActions) {
  const fs::path samples = WEBQQ_SAMPLES_DIR;
  const fs::path snapshots = SNAPSHOT_DIR;
  ASSERT_TRUE(fs::is_directory(samples)) << samples;
  const bool update = std::getenv("NOVREL_UPDATE_SNAPSHOTS") != nullptr;

  std::vector<fs::path> replies;
  for (const auto& entry : fs::directory_iterator(samples)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("poll2-", 0) == 0) replies.push_back(entry.path());
  }
  std::sort(replies.begin(), replies.end());
  ASSERT_FALSE(replies.empty());

  for (const fs::path& reply : replies) {
    const std::string actions = run_reply(read_bytes(reply));
    const fs::path snapshot = snapshots / (reply.filename().string() + ".events.txt");
    if (update) {
      fs::create_directories(snapshots);
      std::ofstream(snapshot, std::ios::binary) << actions;
      continue;
    }
    ASSERT_TRUE(fs::exists(snapshot)) << snapshot << " is missing; see the top of this file";
    EXPECT_EQ(actions, read_bytes(snapshot)) << reply.filename();
  }
}

}  // namespace
}  // namespace novrel
