/*
 * Tests the channel poll loop. classify_poll_element picks an action and an event kind from an
 * element's text, poll_reply_elements cuts a reply's result array into objects taken last first,
 * and PollBackoff turns each poll's outcome into the wait before the next poll. PollLoop ties
 * these together over a web client and a SessionState. The fixture answers the poll path from a
 * FakeWebClient with a list of replies and then holds every later poll open until it is released,
 * so a started loop sits in a held poll rather than polling again. Other tests run the loop
 * against loopback servers, to check that stop ends a held poll and that an oversized reply fails
 * the poll.
 */
#include "core/channel/poll_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel_fakes.h"
#include "core/common/observer.h"
#include "core/text/charset.h"
#include "core/web/web_engine.h"
#include "support/loopback_listener.h"
#include "support/observer_recorder.h"

namespace novrel {
namespace {

using std::chrono::milliseconds;
using testing::FakeWebClient;
using testing::ObserverRecorder;
using testing::reply;
using Type = PollElementAction::Type;

struct ClassifyCase {
  std::string element;
  Type type;
  PollEventKind kind;
};

TEST(ClassifyPollElement, FirstQuotedNameInTheFixedOrderWins) {
  // The cases show the order of the names: group_message is found before message, and message
  // before kick_message. So an element holding both a quoted message and kick_message decodes as a
  // friend message. Matching ignores case, and a name needs its quotes: a bare message, or one
  // whose quotes are escaped, counts for nothing. For Kick and Skip the kind is not compared.
  const std::vector<ClassifyCase> cases = {
      {R"({"poll_type":"message","value":{}})", Type::Decode, PollEventKind::FriendMessage},
      {R"({"poll_type":"MESSAGE"})", Type::Decode, PollEventKind::FriendMessage},
      {R"({"poll_type":"group_message"})", Type::Decode, PollEventKind::GroupMessage},
      {R"({"poll_type":"group_web_message"})", Type::Decode, PollEventKind::GroupWebMessage},
      {R"({"poll_type":"sess_message"})", Type::Decode, PollEventKind::SessionMessage},
      {R"({"poll_type":"shake_message"})", Type::Decode, PollEventKind::Shake},
      {R"({"poll_type":"sys_g_msg"})", Type::Decode, PollEventKind::GroupSystemMessage},
      {R"({"poll_type":"kick_message","value":{"reason":"x"}})", Type::Kick,
       PollEventKind::FriendMessage},
      // A friend message whose whole text is the name of an earlier kind is taken for it.
      {R"({"poll_type":"message","content":[["font",{}],"group_message"]})", Type::Decode,
       PollEventKind::GroupMessage},
      {R"({"poll_type":"kick_message","message":1})", Type::Decode, PollEventKind::FriendMessage},
      {R"({"poll_type":"buddies_status_change","value":{"uin":1}})", Type::Skip,
       PollEventKind::FriendMessage},
      {R"({"poll_type":"input_notify"})", Type::Skip, PollEventKind::FriendMessage},
      {"message", Type::Skip, PollEventKind::FriendMessage},
      {R"({"poll_type":"kick_message","text":"\"message\""})", Type::Kick,
       PollEventKind::FriendMessage},
  };
  for (const ClassifyCase& c : cases) {
    const PollElementAction action = classify_poll_element(c.element);
    EXPECT_EQ(action.type, c.type) << c.element;
    if (c.type == Type::Decode) {
      EXPECT_EQ(action.kind, c.kind) << c.element;
    }
  }
}

// Real poll replies captured from WebQQ sessions, each with one element.
TEST(ClassifyPollElement, RecognisesCapturedReplies) {
  // Whole replies go through poll_reply_elements first, so these cases also check that line breaks
  // and large numbers inside an element survive the cut.
  const std::vector<ClassifyCase> cases = {
      {R"({"retcode":0,"result":[{"poll_type":"kick_message","value":{"way":"do_poll","show_reason":1,"reason":"\u60A8\u7684\u8D26\u53F7\u5728\u53E6\u4E00\u5730\u70B9\u767B\u5F55\uFF0C\u60A8\u5DF2\u88AB\u8FEB\u4E0B\u7EBF\u3002\u5982\u6709\u7591\u95EE\uFF0C\u8BF7\u767B\u5F55 safe.qq.com \u4E86\u89E3\u66F4\u591A\u3002"}}]})",
       Type::Kick, PollEventKind::FriendMessage},
      {R"({"retcode":0,"result":[{"poll_type":"buddies_status_change","value":{"uin":803280493,"status":"online","client_type":21}}]})",
       Type::Skip, PollEventKind::FriendMessage},
      {"{\"retcode\":0,\"result\":[{\"poll_type\":\"input_notify\",\"value\":\n{\"msg_id\":21940,"
       "\"from_uin\":3228283951,\"to_uin\":350512021,\"msg_id2\":3588813984,\"msg_type\":121,"
       "\"reply_ip\":4294967295}\n}]}",
       Type::Skip, PollEventKind::FriendMessage},
      {"{\"retcode\":0,\"result\":[{\"poll_type\":\"shake_message\",\"value\":\n{\"msg_id\":568,"
       "\"from_uin\":2822367047,\"to_uin\":2501542492,\"msg_id2\":405490,\"msg_type\":9,"
       "\"reply_ip\":176498151}}]}",
       Type::Decode, PollEventKind::Shake},
  };
  for (const ClassifyCase& c : cases) {
    const auto elements = poll_reply_elements(c.element);
    ASSERT_EQ(elements.size(), 1u) << c.element;
    const PollElementAction action = classify_poll_element(elements[0]);
    EXPECT_EQ(action.type, c.type) << c.element;
    if (c.type == Type::Decode) {
      EXPECT_EQ(action.kind, c.kind) << c.element;
    }
  }
}

TEST(PollReplyElements, CutsTheResultArrayAndWalksItBackwards) {
  const auto elements = poll_reply_elements(R"({"retcode":0,"result":[{"a":1},{"b":2},{"c":3}]})");
  // The array [a, b, c] yields c, b, a.
  EXPECT_EQ(elements, (std::vector<std::string>{R"({"c":3})", R"({"b":2})", R"({"a":1})"}));
  // A reply with no result array, whether empty or only a retcode, yields no elements.
  for (const char* reply : {"", R"({"retcode":102,"errmsg":""})", R"({"retcode":121,"t":"0"})"}) {
    EXPECT_TRUE(poll_reply_elements(reply).empty()) << reply;
  }
}

// Elements end at the brace that closes them, whatever the texts inside hold.
TEST(PollReplyElements, MatchBracketsOutsideStrings) {
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> elements;  // in the order handled
  };
  // GBK characters whose trail bytes are a brace, a bracket and a backslash.
  const std::string lead_brace = "\x81}\x81]\x81\\";
  // In the GBK case each lead byte takes the byte after it, so a brace, a bracket or a backslash
  // in trail position neither closes an element nor escapes a quote. In a reply cut short, the
  // open last element is kept up to the end of the text.
  const std::vector<Case> cases = {
      {"a message holding },{ and ]}",
       R"({"retcode":0,"result":[{"t":"a},{b]}c"},{"u":["},{",{"v":"]}"}]}]})",
       {R"({"u":["},{",{"v":"]}"}]})", R"({"t":"a},{b]}c"})"}},
      {"escaped quotes and backslashes",
       R"({"retcode":0,"result":[{"t":"\"},{\\"},{"u":1}]})",
       {R"({"u":1})", R"({"t":"\"},{\\"})"}},
      {"GBK trail bytes that look like brackets",
       "{\"retcode\":0,\"result\":[{\"t\":\"" + lead_brace + "\"},{\"u\":\"" + lead_brace + "\"}]}",
       {"{\"u\":\"" + lead_brace + "\"}", "{\"t\":\"" + lead_brace + "\"}"}},
      {"blanks and line breaks between members",
       "{\"retcode\":0,\"result\":[ {\"a\":1} ,\n{\"b\":2}\n]}",
       {R"({"b":2})", R"({"a":1})"}},
      {"only objects are elements",
       R"({"retcode":0,"result":["x",1,{"a":1},null]})",
       {R"({"a":1})"}},
      {"a reply cut short keeps its last element as it came",
       R"({"retcode":0,"result":[{"a":1},{"b":"x)",
       {R"({"b":"x)", R"({"a":1})"}},
      {"an empty result array", R"({"retcode":0,"result":[]})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(poll_reply_elements(c.reply), c.elements) << c.name;
  }
}

TEST(PollBackoff, AnsweredPollsGoOnAtOnceAndOnlyFailuresDouble) {
  struct Step {
    bool answered, had_events;
    int elapsed_ms;
    int wait_ms;
  };
  // Read off the steps: an answered poll with events waits 0. Answered empty polls wait 0 for the
  // first two quick ones in a row and 1000 from the third on, while one that took 30000 ms
  // restarts the run. Failures double from 1000 up to a cap of 30000, whatever their elapsed time.
  // An answer ends a run of failures, and a failure breaks a run of quick answers.
  const std::vector<Step> steps = {
      {true, true, 5, 0},           // events
      {true, false, 5, 0},          // "nothing new" at once, once or twice in a row is normal
      {true, false, 5, 0},          //
      {true, false, 5, 1000},       // the third in a row: a pause of one second
      {true, false, 5, 1000},       // never longer while they go on
      {true, false, 5, 1000},       //
      {true, false, 30000, 0},      // a held poll that ended without events
      {true, false, 5, 0},          // the count starts again
      {true, false, 5, 0},          //
      {true, true, 5, 0},           // events in between
      {true, false, 5, 0},          //
      {true, false, 5, 0},          //
      {false, false, 3, 1000},      // a dead server
      {false, false, 3, 2000},      //
      {false, false, 90000, 4000},  // a time-out
      {false, false, 3, 8000},      //
      {false, false, 3, 16000},     //
      {false, false, 3, 30000},     //
      {false, false, 3, 30000},     // capped
      {true, false, 5, 0},          // an answer ends the failures
      {false, false, 3, 1000},      // and they start again at one second
      {true, false, 5, 0},          // a failure in between breaks a run of quick answers
      {true, false, 5, 0},          //
  };
  // One PollBackoff carries both runs from step to step, so the steps only hold when played in
  // this order.
  PollBackoff backoff;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    EXPECT_EQ(backoff.after_poll(s.answered, s.had_events, milliseconds(s.elapsed_ms)),
              milliseconds(s.wait_ms))
        << "step " << i;
  }
}

class PollLoopTest : public ::testing::Test {
 protected:
  PollLoopTest() {
    // The poll URL is checked below to carry this host and these client id and psessionid values.
    servers.point_all_at("chan.test:81");
    session.update([](SessionValues& v) {
      v.clientid = "1234567";
      v.psessionid = "abc";
    });
  }

  // Releasing the held polls in the destructor body, before any member is destroyed, leaves no
  // handler blocked on held_ while the members, the loop among them, are torn down.
  ~PollLoopTest() override { release_held_polls(); }

  std::vector<std::string> decoded() {
    // The decode callback may run on another thread than the test's, so the copy is taken under
    // the same mutex it writes under.
    std::lock_guard lock(mutex);
    return decoded_;
  }
  int kicks() const { return observer.count(ObserverRecorder::Kind::KickedOffline); }

  // The first poll gets `first`; every later one is held open, like a long poll with nothing
  // to tell, until release_held_polls() (at the latest when the test ends), then fails.
  void answer_then_hold(std::string first) { answer_in_turn_then_hold({std::move(first)}); }
  // The same with several replies in turn before the polls are held.
  void answer_in_turn_then_hold(std::vector<std::string> replies) {
    web.answer_with("/channel/poll2",
                    [this, replies = std::move(replies)](const testing::RecordedRequest&) {
                      // served_ and released_ are read under held_mutex_, the mutex the wait uses,
                      // so concurrent polls take the replies in turn and none misses the release.
                      std::unique_lock lock(held_mutex_);
                      if (served_ < replies.size()) return reply(replies[served_++]);
                      // Once the list is used up, a poll blocks here until released and then gets
                      // no reply, which counts as a failed poll.
                      held_.wait(lock, [&] { return released_; });
                      return testing::no_reply();
                    });
  }
  std::vector<ConnectionState> connection_states() const {
    std::vector<ConnectionState> states;
    for (const auto& told : observer.of(ObserverRecorder::Kind::ConnectionChanged)) {
      states.push_back(told.state);
    }
    return states;
  }
  void release_held_polls() {
    std::lock_guard lock(held_mutex_);
    released_ = true;
    held_.notify_all();
  }

  FakeWebClient web;
  ServerSettings servers = ServerSettings::defaults();
  SessionState session;
  ObserverRecorder observer;
  std::mutex held_mutex_;
  std::condition_variable held_;
  std::size_t served_ = 0;
  bool released_ = false;
  std::mutex mutex;
  std::vector<std::string> decoded_;
  // Declared last, so the web client, settings, session, observer and decode sink it refers to are
  // built before it and outlive it. Each decoded element is stored as the kind's number, a space
  // and the element text.
  PollLoop loop{Services{web, servers, session},
                [this](const std::string& element, PollEventKind kind) {
                  std::lock_guard lock(mutex);
                  decoded_.push_back(std::to_string(static_cast<int>(kind)) + " " + element);
                },
                observer};
};

TEST_F(PollLoopTest, OnePollDecodesTheElementsLastFirstAndNeverWaitsAfterEvents) {
  web.answer_in_turn("/channel/poll2",
                     {reply(R"({"retcode":0,"result":[{"poll_type":"message","v":1},)"
                            R"({"poll_type":"input_notify"},{"poll_type":"sys_g_msg","v":3}]})")},
                     FakeWebClient::AfterLast::Fail);
  // Events mean no wait, so 0 comes back.
  EXPECT_EQ(loop.poll_once(), milliseconds(0));
  // The elements are handled last first and the input_notify between them is skipped. The kinds
  // print as 11 for sys_g_msg and 1 for message.
  EXPECT_EQ(decoded(), (std::vector<std::string>{R"(11 {"poll_type":"sys_g_msg","v":3})",
                                                 R"(1 {"poll_type":"message","v":1})"}));
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string prefix =
      "http://chan.test:81/channel/poll2?key=0&clientid=1234567&psessionid=abc&t=";
  EXPECT_EQ(requests[0].url.substr(0, prefix.size()), prefix);
  EXPECT_GE(requests[0].url.size(), prefix.size() + 13);
  EXPECT_EQ(requests[0].method, "");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].cookie_text, "");
  EXPECT_EQ(requests[0].extra_headers, "");

  // The fake has no reply left for this poll, and the loop waits 1000 ms, the first step after a
  // failure.
  EXPECT_EQ(loop.poll_once(), milliseconds(1000)) << "an empty reply at once is a wasted poll";
}

// One reply under one status line; no status line: no reply at all.
WebResult with_status(const std::string& status_line, std::string body) {
  WebResult result;
  // An empty status line leaves the result not ok, as for a request that got no answer.
  if (status_line.empty()) return result;
  result.ok = true;
  // The status is the three characters after the first space, so HTTP/1.1 502 Bad Gateway gives
  // 502. The headers hold only that line.
  result.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  result.headers = status_line + "\r\n";
  result.body = std::move(body);
  return result;
}

TEST(PollOnce, AnyAnswerOfTheServerIsNoFailureButBrokenRepliesAre) {
  struct Case {
    std::string name;
    std::string status_line;
    std::string reply;
    int first_wait_ms;
  };
  // A numeric retcode in readable JSON under status 200 is an answer, even 102, 116 or 121, so a
  // first poll waits 0. No reply, an error status, a page, a cut reply, or a missing or
  // non-numeric retcode each count as a failure and wait 1000. The case whose errmsg value is
  // "retcode" checks that the word alone is not taken for the field.
  const std::vector<Case> cases = {
      {"nothing new", "HTTP/1.1 200 OK", R"({"retcode":102,"errmsg":""})", 0},
      {"new session key", "HTTP/1.1 200 OK",
       R"({"retcode":116,"p":"82e9ed3779cb68dafead5ac85f2c3ac8ae409308ddf18c71"})", 0},
      {"signed out", "HTTP/1.1 200 OK", R"({"retcode":121,"t":"0"})", 0},
      {"an empty result", "HTTP/1.1 200 OK", "{\"result\":[],\n \"retcode\":0}\n", 0},
      {"no reply at all", "", "", 1000},
      {"an error status", "HTTP/1.1 502 Bad Gateway", R"({"retcode":102,"errmsg":""})", 1000},
      {"a page instead of JSON", "HTTP/1.1 200 OK", "<html>busy</html>", 1000},
      {"a reply cut short", "HTTP/1.1 200 OK", R"({"retcode":0,"result":[{"poll_type":"mes)", 1000},
      {"JSON without a retcode", "HTTP/1.1 200 OK", R"({"errmsg":"retcode"})", 1000},
      {"a retcode that is no number", "HTTP/1.1 200 OK", R"({"retcode":"x"})", 1000},
  };
  for (const Case& c : cases) {
    FakeWebClient web;
    web.answer("", with_status(c.status_line, c.reply));
    ServerSettings servers = ServerSettings::defaults();
    SessionState session;
    // A plain CoreObserver is enough here, since no notice is checked.
    CoreObserver observer;
    PollLoop loop{Services{web, servers, session}, [](const std::string&, PollEventKind) {},
                  observer};
    EXPECT_EQ(loop.poll_once(), milliseconds(c.first_wait_ms)) << c.name;
  }
}

TEST_F(PollLoopTest, KickGoesOfflineOnceAndPollingWaitsForAChannelLogin) {
  // Walked last first, both kicks come before the message. The message is still decoded, and the
  // second kick adds no notice.
  answer_then_hold(R"({"retcode":0,"result":[{"poll_type":"message","v":1},)"
                   R"({"poll_type":"kick_message","value":{"way":"do_poll"}},)"
                   R"({"poll_type":"kick_message","value":{"way":"do_poll"}}]})");
  loop.start();
  ASSERT_TRUE(web.wait_for_requests(1, std::chrono::seconds(10)));
  // The reply is handled; the loop now waits offline without asking again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (decoded().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(decoded().size(), 1u) << "elements before a kick are still decoded";
  EXPECT_TRUE(session.channel_offline());
  EXPECT_EQ(kicks(), 1);
  // With the channel offline, no second poll goes out within 200 ms.
  EXPECT_FALSE(web.wait_for_requests(2, milliseconds(200)));

  // Clearing the offline flag alone restarts polling. The second poll is held, so it is released
  // before stop.
  session.set_channel_offline(false);  // what a channel login does
  EXPECT_TRUE(web.wait_for_requests(2, std::chrono::seconds(10)));
  release_held_polls();
  loop.stop();
  EXPECT_EQ(kicks(), 1);
}

// 116 brings the next ptwebqq; 103 and 121 stop the polling until the session is renewed,
// and the observer hears the connection go from online to reconnecting and back.
TEST_F(PollLoopTest, LostSessionIsRenewedBeforeTheNextPollAnd116BringsTheNextPtwebqq) {
  // In turn: 116 carrying the next ptwebqq in p, then 121 and 103, each of which loses the
  // session. The fourth poll is held.
  answer_in_turn_then_hold(
      {R"({"retcode":116,"p":"82e9ed3779cb68dafead5ac85f2c3ac8ae409308ddf18c71"})",
       R"({"retcode":121,"t":"0"})", R"({"retcode":103,"errmsg":""})"});
  std::atomic<int> renewals{0};
  std::atomic<std::size_t> requests_at_renewal{0};
  // The recovery runs once after the 121 (the second poll) and once after the 103 (the third),
  // returns true both times, and records how many polls had been sent when it ran.
  loop.set_recovery([&](std::string&) {
    requests_at_renewal = web.requests().size();
    ++renewals;
    return true;
  });
  loop.start();
  ASSERT_TRUE(web.wait_for_requests(4, std::chrono::seconds(10)));
  release_held_polls();
  loop.stop();
  EXPECT_EQ(renewals.load(), 2);
  EXPECT_EQ(requests_at_renewal.load(), 3u) << "no poll between the loss and the renewal";
  EXPECT_EQ(session.snapshot().ptwebqq, "82e9ed3779cb68dafead5ac85f2c3ac8ae409308ddf18c71");
  using S = ConnectionState;
  // Online at start, Reconnecting at each loss and Online after each renewal. The 116 reply
  // changes no state.
  EXPECT_EQ(connection_states(),
            (std::vector<S>{S::Online, S::Reconnecting, S::Online, S::Reconnecting, S::Online}));
}

// A long poll answers for the session it was sent on. When the operator went offline, or a
// newer channel login replaced that session while the poll was held, its 121 is no loss of
// the session now and starts no renewal.
TEST(PollOnce, LossOfASessionGivenUpOrReplacedMeanwhileIsNoLoss) {
  struct Case {
    std::string name;
    std::function<void(SessionState&)> while_held;
    bool lost;
  };
  const std::vector<Case> cases = {
      {"nothing happened", [](SessionState&) {}, true},
      {"the operator went offline", [](SessionState& s) { s.set_channel_offline(true); }, false},
      {"a newer channel login", [](SessionState& s) { s.count_new_session(); }, false},
  };
  for (const Case& c : cases) {
    FakeWebClient web;
    ServerSettings servers = ServerSettings::defaults();
    SessionState session;
    web.answer_with("/channel/poll2", [&](const testing::RecordedRequest&) {
      // The handler changes the session while the poll is out, and only then does the 121 arrive.
      c.while_held(session);
      return reply(R"({"retcode":121,"t":"0"})");
    });
    CoreObserver observer;
    PollLoop loop{Services{web, servers, session}, [](const std::string&, PollEventKind) {},
                  observer};
    loop.poll_once();
    // session_lost tells whether that 121 counted against the session as it stands now.
    EXPECT_EQ(loop.session_lost(), c.lost) << c.name;
  }
}

TEST_F(PollLoopTest, RenewalThatGivesUpLeavesTheLoopOfflineWithTheReason) {
  answer_then_hold(R"({"retcode":121,"t":"0"})");
  // A failing recovery sets the reason and takes the channel offline, and the reason must arrive
  // as the text of the Offline notice.
  loop.set_recovery([&](std::string& reason) {
    reason = "password refused";
    session.set_channel_offline(true);
    return false;
  });
  loop.start();
  ASSERT_TRUE(web.wait_for_requests(1, std::chrono::seconds(10)));
  // Three notices are awaited: Online, Reconnecting and Offline.
  ASSERT_TRUE(
      observer.wait_for(ObserverRecorder::Kind::ConnectionChanged, 3, std::chrono::seconds(10)));
  EXPECT_FALSE(web.wait_for_requests(2, milliseconds(200))) << "no polls while offline";
  release_held_polls();
  loop.stop();
  const auto told = observer.of(ObserverRecorder::Kind::ConnectionChanged);
  using S = ConnectionState;
  EXPECT_EQ(connection_states(), (std::vector<S>{S::Online, S::Reconnecting, S::Offline}));
  EXPECT_EQ(told.back().text, "password refused");
}

TEST_F(PollLoopTest, StopEndsAnOfflineOrBackingOffLoopAtOnce) {
  // A dead server: every poll fails at once, so the loop waits between polls.
  loop.start();
  ASSERT_TRUE(web.wait_for_requests(1, std::chrono::seconds(10)));
  const auto before = std::chrono::steady_clock::now();
  loop.stop();
  // Stop must cut short the wait between failed polls, which starts at 1000 ms and doubles, rather
  // than sleep it out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_LE(web.requests().size(), 2u) << "no spinning against a dead server";

  SessionState offline_session;
  offline_session.set_channel_offline(true);
  // This loop shares the fixture's web client, so its requests would add to the count checked
  // above.
  PollLoop offline{Services{web, servers, offline_session},
                   [](const std::string&, PollEventKind) {}, observer};
  offline.start();
  offline.stop();
  EXPECT_LE(web.requests().size(), 2u) << "no request while offline";
}

TEST_F(PollLoopTest, RawUtf8RepliesAreReadAsGbkAndOthersAsTheyCame) {
  struct Case {
    std::string name;
    std::string text;      // as the reply writes the message text
    std::string expected;  // the message text read from the element handed over
  };
  const std::string gbk_bytes = utf8_to_gbk("你好");
  const std::vector<Case> cases = {
      {"raw UTF-8", "你好世界 ok", utf8_to_gbk("你好世界 ok")},
      {"characters GBK cannot hold are dropped", "笑😀了", utf8_to_gbk("笑了")},
      {"escapes in a raw UTF-8 reply", "\\u4E2D文", utf8_to_gbk("中文")},
      {"pure ASCII with escapes", "\\u4F60\\u597D", utf8_to_gbk("你好")},
      {"bytes that are not UTF-8 stay as they came", gbk_bytes, gbk_bytes},
  };
  for (const Case& c : cases) {
    // The text is spliced raw between quotes inside the content list.
    web.answer("/channel/poll2",
               R"({"retcode":0,"result":[{"poll_type":"message","value":{"from_uin":1,)"
               R"("content":[["font",{"name":"x","style":[0,0,0]}],")" +
                   c.text + "\"]}}]}");
    loop.poll_once();
    const auto elements = decoded();
    ASSERT_FALSE(elements.empty()) << c.name;
    const std::string element = elements.back().substr(2);  // after "1 "
    // read_message_text returns the text with one trailing double quote, which the expected value
    // adds.
    EXPECT_EQ(read_message_text(element, PollEventKind::FriendMessage), c.expected + "\"")
        << c.name;
  }
}

// A channel server that takes every poll and never answers, like a server that ignores the
// sign-out: connections stay open, unread, until it goes away.
class HoldingChannelServer {
 public:
  ~HoldingChannelServer() {
    // Resetting the listener first means no connection is added while the kept sockets are being
    // closed.
    listener_.reset();
    for (int connection : connections_) close(connection);
  }

  std::string host_port() const { return "127.0.0.1:" + std::to_string(listener_->port()); }
  bool wait_for_connections(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // Waits without a busy loop until keep has stored at least count connections, or the limit
    // passes.
    return changed_.wait_for(lock, limit, [&] { return connections_.size() >= count; });
  }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }

 private:
  // Runs for each accepted connection. The socket is stored unread and unanswered, so the client's
  // request stays pending until the destructor closes it.
  void keep(int connection) {
    {
      std::lock_guard lock(mutex_);
      connections_.push_back(connection);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> connections_;
  std::unique_ptr<novrel::testing::LoopbackListener> listener_ =
      std::make_unique<novrel::testing::LoopbackListener>(
          [this](int connection) { keep(connection); });
};

TEST(PollLoopShutdown, StopEndsAPollTheServerHolds) {
  HoldingChannelServer server;
  WebEngine web;
  ServerSettings servers = ServerSettings::defaults();
  // Every server address points at the holding server, so the loop's first poll opens one
  // connection that never gets an answer.
  servers.point_all_at(server.host_port());
  SessionState session;
  ObserverRecorder observer;
  PollLoop loop{Services{web, servers, session}, [](const std::string&, PollEventKind) {},
                observer};
  loop.start();
  ASSERT_TRUE(server.wait_for_connections(1, std::chrono::seconds(10)));

  // The poll's own time-out is 90 s; stopping must not wait for it.
  std::future<void> stopped = std::async(std::launch::async, [&] { loop.stop(); });
  // Stop runs on another thread, so a hang shows up as a future that is not ready instead of a
  // stuck test.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  stopped.get();
  EXPECT_EQ(server.connections(), 1u) << "no new poll once shutting down";
}

// Serves one fixed reply to every request, then closes the connection.
class FixedReplyServer {
 public:
  explicit FixedReplyServer(std::string body) : body_(std::move(body)) {}
  std::string host_port() const { return "127.0.0.1:" + std::to_string(listener_.port()); }

 private:
  // Reads only until the blank line that ends the headers, ignoring any body, then writes the
  // whole reply in as many writes as it takes and closes. A read error or end of stream stops the
  // reading early, and the reply is still sent.
  void serve(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // Content-Length and Connection: close tell the client where the body ends.
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                              body_;
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t wrote = write(connection, reply.data() + sent, reply.size() - sent);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    close(connection);
  }

  std::string body_;
  novrel::testing::LoopbackListener listener_{[this](int connection) { serve(connection); }};
};

TEST(PollReplyLimit, AReplyOverTheLimitIsAFailedPollWithNothingDecoded) {
  // One friend message of 300 KB.
  const std::string reply =
      R"({"retcode":0,"result":[{"poll_type":"message","value":{"from_uin":1,"content":[)"
      R"(["font",{"name":"x"}],")" +
      std::string(300'000, 'a') + "\"]}}]}";
  FixedReplyServer server(reply);
  WebEngine web;
  ServerSettings servers = ServerSettings::defaults();
  servers.point_all_at(server.host_port());
  CoreObserver observer;
  struct Run {
    std::size_t limit;
    std::size_t decoded;
    int wait_ms;
  };
  // With a 100,000-byte limit the 300 KB reply is a failed poll: nothing decoded and a 1000 ms
  // wait. With a limit equal to the reply's size it is accepted, its one element is decoded and
  // the wait is 0.
  for (const Run& run : {Run{100'000, 0, 1000}, Run{reply.size(), 1, 0}}) {
    SessionState session;  // a loop's end shuts its session down
    std::size_t decoded = 0;
    PollLoop loop{Services{web, servers, session},
                  [&](const std::string&, PollEventKind) { ++decoded; }, observer};
    loop.set_reply_limit(run.limit);
    EXPECT_EQ(loop.poll_once(), milliseconds(run.wait_ms)) << run.limit;
    EXPECT_EQ(decoded, run.decoded) << run.limit;
  }
  // The default limit is 64 MiB.
  EXPECT_EQ(PollLoop::kReplyLimit, std::size_t{64} * 1024 * 1024);
}

}  // namespace
}  // namespace novrel
