/*
 * Tests RobotEvents, which takes network events and acts on them through the links it is built
 * with. Join requests and member changes go to GroupAdministration, with welcomes put on the
 * outgoing queue. Incoming messages go to the replier and the log, and loss of the account goes to
 * the observer. The fakes record each call, so a test checks which link received what. Settings
 * come from the SettingsHub: auto reply, group administration and auto agreement are switched on
 * in the fixture, and each test publishes its own group admin list.
 */
#include "core/robot/robot_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/channel/channel_fakes.h"
#include "core/text/charset.h"
#include "support/observer_recorder.h"

namespace novrel {
namespace {

using testing::FakeLookup;
using testing::ObserverRecorder;
using testing::RecordingLog;
using testing::RecordingQueue;
using testing::RecordingReplier;

// The group administration of a network whose join answers need a handle of their own.
class RecordingAdmin : public GroupAdministration {
 public:
  // One answer_join_request call as received. The request is kept whole so a test can check its
  // handle and requester.
  struct Answer {
    JoinRequest request;
    bool accept;
    std::string reason;
  };
  // `kicks` holds one entry per kick, in the form shown.
  std::vector<std::string> kicks;  // "group number/qq number"
  std::vector<Answer> answers;

  void kick_member(const std::string& group_number, const std::string& qq_number) override {
    kicks.push_back(group_number + "/" + qq_number);
  }
  void answer_join_request(const JoinRequest& request, bool accept,
                           const std::string& reason) override {
    answers.push_back({request, accept, reason});
  }
};

class RobotEventsTest : public ::testing::Test {
 protected:
  RobotEventsTest() {
    RobotSettings s;
    s.auto_reply = true;
    s.group_admin = true;
    s.auto_agree = true;
    hub.robot.publish(s);
    // A network whose uins are the numbers: its lookups give the value back.
    lookups.numbers = {{"1:20001", "20001"}, {"1:20002", "20002"}};
    lookups.nicks = {{"20001", "Ann"}, {"20002", "Bob"}};
  }

  SettingsHub hub;
  FakeLookup lookups;
  RecordingAdmin admin;
  RecordingReplier replies;
  RecordingLog log;
  RecordingQueue queue;
  ObserverRecorder observer;
  // Declared last, so every link it refers to already exists when it is built.
  RobotEvents robot{RobotEventLinks{hub, lookups, admin, replies, log, queue, &observer}};
};

TEST_F(RobotEventsTest, JoinRequestsAreAnsweredWithTheRequestTheNetworkDelivered) {
  // The list entry for group 7000 refuses member 20002 with the reason "no"; 20001 matches no
  // entry and is accepted.
  hub.group_admin.publish({{"7000", "20002", "no"}});
  const JoinRequest accepted{"g7000", "7000", "20001", "flag-1"};
  const JoinRequest refused{"g7000", "7000", "20002", "flag-2"};
  robot.join_requested(accepted);
  robot.join_requested(refused);

  ASSERT_EQ(admin.answers.size(), 2u);
  EXPECT_EQ(admin.answers[0].request.handle, "flag-1");
  EXPECT_EQ(admin.answers[0].request.requester_uin, "20001");
  EXPECT_TRUE(admin.answers[0].accept);
  EXPECT_EQ(admin.answers[1].request.handle, "flag-2");
  EXPECT_FALSE(admin.answers[1].accept);
  EXPECT_EQ(admin.answers[1].reason, "no");
  ASSERT_EQ(queue.items().size(), 1u) << "only the accepted joiner is welcomed";
  EXPECT_EQ(queue.items()[0].target, "g7000");
  // The welcome starts with the joiner's nick from the lookups, followed by fixed GBK text.
  EXPECT_EQ(queue.items()[0].text, "Ann" + utf8_to_gbk(",欢迎你加入群，快来和大家沟通沟通吧！~~~"));
}

TEST_F(RobotEventsTest, ApprovedJoinerOnTheListIsKickedByNumberFromTheGroupNumber) {
  // With this entry for group 7000, the approved member there is kicked and the member approved
  // into 8000 is welcomed.
  hub.group_admin.publish({{"7000", "[t*]", ""}});
  robot.group_changed(GroupChange{GroupChange::Kind::MemberApproved, "g7000", "7000", "20001"});
  robot.group_changed(GroupChange{GroupChange::Kind::MemberApproved, "g8000", "8000", "20002"});
  // The kick uses the group number "7000", not the code "g7000" that came with the change.
  EXPECT_EQ(admin.kicks, std::vector<std::string>{"7000/20001"});
  ASSERT_EQ(queue.items().size(), 1u);
  EXPECT_EQ(queue.items()[0].target, "g8000");
}

TEST_F(RobotEventsTest, LosingTheAccountReachesTheObserverWithoutTouchingTheLog) {
  // Both events only reach the observer: no log entry and no lookup. The repeated session_lost is
  // counted twice, so these events are not deduplicated.
  robot.kicked_offline();
  robot.session_lost();
  robot.session_lost();
  EXPECT_EQ(observer.count(ObserverRecorder::Kind::KickedOffline), 1);
  EXPECT_EQ(observer.count(ObserverRecorder::Kind::SessionLost), 2);
  EXPECT_TRUE(log.entries.empty());
  EXPECT_TRUE(lookups.calls.empty());
}

// The network delivered some messages twice: each id is answered once per kind, a message
// without an id always, and an id forgotten after a thousand newer ones counts as new.
TEST_F(RobotEventsTest, MessagesDeliveredAgainAreAnsweredOnce) {
  // Only auto reply is on, so group administration plays no part in this test.
  hub.robot.publish([] {
    RobotSettings s;
    s.auto_reply = true;
    return s;
  }());
  lookups.numbers["2:20001"] = "20001";
  // Id "5596" is used by both a friend and a group message. The ids are remembered per kind, so
  // each kind is answered once. With the session message and the two messages without an id, that
  // makes five answers.
  robot.friend_message(FriendMessage{"20001", "a", "5596"});
  robot.friend_message(FriendMessage{"20001", "a", "5596"});
  robot.group_message(GroupMessage{"7000", "c7000", "g7000", "20001", "b", "5596"});
  robot.group_message(GroupMessage{"7000", "c7000", "g7000", "20001", "b", "5596"});
  robot.session_message(SessionMessage{"20001", "g7000", "c", "5597"});
  robot.session_message(SessionMessage{"20001", "g7000", "c", "5597"});
  robot.friend_message(FriendMessage{"20001", "no id", ""});
  robot.friend_message(FriendMessage{"20001", "no id", ""});
  EXPECT_EQ(replies.calls.size(), 5u);
  EXPECT_EQ(log.entries.size(), 5u);

  // Fills the remembered ids with kCapacity newer ones, 10000 up to 10999 for a capacity of a
  // thousand.
  for (int id = 10000; id < 10000 + static_cast<int>(RecentIds::kCapacity); ++id) {
    robot.friend_message(FriendMessage{"20001", "x", std::to_string(id)});
  }
  replies.calls.clear();
  // "5596" has been pushed out and is answered again; "10999" is the newest id remembered and is
  // not, so one answer.
  robot.friend_message(FriendMessage{"20001", "a", "5596"});  // forgotten by now
  robot.friend_message(FriendMessage{"20001", "x", "10999"});  // still remembered
  EXPECT_EQ(replies.calls.size(), 1u);
}

}  // namespace
}  // namespace novrel
