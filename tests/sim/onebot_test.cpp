// qqsim's OneBot v11 face, driven by a WebSocket peer: the handshake and its token, the actions
// answered from the world, the events in both message forms, held events across a dropped
// connection, raw frames and the reverse connection.
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sim/onebot_client.h"
#include "sim/testing/qqsim_fixture.h"

namespace {

using nlohmann::json;
using onebot_test::Headers;
using onebot_test::OneBotPeer;
using qqsim_test::QqsimProcess;
using namespace std::chrono_literals;

// Every frame's self_id must equal this number, or its decimal string on connections that ask for
// string ids.
constexpr unsigned long long kSelf = 2735534596ull;

// read() skips heartbeats, so this checks the first other frame. The self_id parameter lets a
// string-id connection expect a string.
void expect_lifecycle_connect(OneBotPeer& peer, const json& self_id = kSelf) {
  json first = peer.read();
  EXPECT_EQ(first["post_type"], "meta_event") << first;
  EXPECT_EQ(first["meta_event_type"], "lifecycle");
  EXPECT_EQ(first["sub_type"], "connect");
  EXPECT_EQ(first["self_id"], self_id);
}

// Every test built on this fixture starts qqsim with a forward OneBot server on a port chosen at
// start and a heartbeat interval of 0.
class OneBotFace : public ::testing::Test {
 protected:
  explicit OneBotFace(std::vector<std::string> args = {"--onebot-port", "0",
                                                       "--onebot-heartbeat-ms", "0"})
      : sim_(QQSIM_PATH, std::move(args)) {}

  // A client on `target` that got the lifecycle frame first.
  std::unique_ptr<OneBotPeer> connect(const std::string& target = "/",
                                      const json& self_id = kSelf) {
    // EXPECT rather than ASSERT, so a refused upgrade is reported and the test goes on with the
    // peer it has.
    auto peer = std::make_unique<OneBotPeer>();
    EXPECT_EQ(peer->connect(sim_.onebot_port(), target), 101);
    expect_lifecycle_connect(*peer, self_id);
    return peer;
  }

  json onebot_state() { return sim_.get("/sim/onebot-state"); }

  // Keeps qqsim's request log in order, filtered on the request's "network" field.
  json requests_of(const std::string& network) {
    json list = json::array();
    for (const auto& r : sim_.requests())
      if (r.value("network", "") == network) list.push_back(r);
    return list;
  }

  QqsimProcess sim_;
};

// Each case uses a fresh peer against the same qqsim. A missing token gives 401, and a wrong token
// or another scheme gives 403. The header is judged before the query, so a wrong bearer beats a
// right access_token. A path other than "/" gives 404 even with the right token.
TEST(OneBotToken, IsCheckedBeforeTheUpgrade) {
  QqsimProcess sim(QQSIM_PATH, {"--onebot-port", "0", "--onebot-token", "s3cret",
                                "--onebot-heartbeat-ms", "0"});
  struct Case {
    const char* name;
    std::string target;
    Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "/", {}, 401},
      {"wrong bearer", "/", {{"Authorization", "Bearer nope"}}, 403},
      {"other scheme", "/", {{"Authorization", "Token s3cret"}}, 403},
      {"wrong query token", "/?access_token=nope", {}, 403},
      {"header wins over a right query", "/?access_token=s3cret", {{"Authorization", "Bearer x"}},
       403},
      {"right bearer", "/", {{"Authorization", "Bearer s3cret"}}, 101},
      {"right query token", "/?access_token=s3cret", {}, 101},
      {"not the OneBot path", "/api", {{"Authorization", "Bearer s3cret"}}, 404},
  };
  // Six cases are refused, and each refusal must log exactly one violation tagged "onebot".
  // Because the cases run in order, the first violation is the 401.
  int refused = 0;
  for (const auto& c : cases) {
    OneBotPeer peer;
    EXPECT_EQ(peer.connect(sim.onebot_port(), c.target, c.headers), c.status) << c.name;
    if (c.status == 101)
      expect_lifecycle_connect(peer);
    else
      ++refused;
  }
  json violations = sim.violations();
  ASSERT_EQ(static_cast<int>(violations.size()), refused) << violations;
  for (const auto& v : violations) EXPECT_EQ(v["network"], "onebot") << v;
  EXPECT_EQ(violations[0]["status"], 401);
}

// List answers are compared element by element with /sim/world in the same order. The world keeps
// ids as digit strings, so they are parsed with stoull before being compared to the numeric ids.
TEST_F(OneBotFace, ActionsAreAnsweredFromTheWorld) {
  auto peer = connect();
  json world = sim_.get("/sim/world");

  json login = peer->call("get_login_info", json::object());
  EXPECT_EQ(login["status"], "ok");
  EXPECT_EQ(login["retcode"], 0);
  EXPECT_EQ(login["data"]["user_id"], kSelf);
  EXPECT_EQ(login["data"]["nickname"], world["account"]["nick"]);

  json friends = peer->call("get_friend_list", json::object())["data"];
  ASSERT_EQ(friends.size(), world["friends"].size());
  for (std::size_t i = 0; i < friends.size(); ++i) {
    EXPECT_EQ(friends[i]["user_id"], std::stoull(world["friends"][i]["qq"].get<std::string>()));
    EXPECT_EQ(friends[i]["nickname"], world["friends"][i]["nick"]);
  }

  json groups = peer->call("get_group_list", json::object())["data"];
  ASSERT_EQ(groups.size(), world["groups"].size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    EXPECT_EQ(groups[i]["group_id"], std::stoull(world["groups"][i]["number"].get<std::string>()));
    EXPECT_EQ(groups[i]["group_name"], world["groups"][i]["name"]);
    EXPECT_EQ(groups[i]["member_count"], world["groups"][i]["members"].size());
  }

  // 249818602 is the world's first group, since groups[0] holds its members, and only its first
  // member is expected to be "owner".
  json members = peer->call("get_group_member_list", {{"group_id", 249818602}})["data"];
  const json& world_members = world["groups"][0]["members"];
  ASSERT_EQ(members.size(), world_members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i]["group_id"], 249818602);
    EXPECT_EQ(members[i]["user_id"], std::stoull(world_members[i]["qq"].get<std::string>()));
    EXPECT_EQ(members[i]["role"], i == 0 ? "owner" : "member");
  }

  struct Case {
    const char* action;
    json params;
    const char* status;
    int retcode;
    const char* key;  // a data member to check, or nullptr
    json value;
  };
  // A user outside the group and the unknown group 1 both fail with retcode 100. get_cookies fails
  // with 1404.
  const std::vector<Case> cases = {
      {"get_group_member_info", {{"group_id", 249818602}, {"user_id", 20086001}}, "ok", 0,
       "nickname", "Romotc"},
      {"get_group_member_info", {{"group_id", 249818602}, {"user_id", 20086002}}, "failed", 100,
       nullptr, nullptr},
      {"get_stranger_info", {{"user_id", 10086003}}, "ok", 0, "nickname", "小明🐱"},
      {"get_status", json::object(), "ok", 0, "online", true},
      {"get_version_info", json::object(), "ok", 0, "protocol_version", "v11"},
      {"get_group_member_list", {{"group_id", 1}}, "failed", 100, nullptr, nullptr},
      {"get_cookies", json::object(), "failed", 1404, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    json answer = peer->call(c.action, c.params);
    EXPECT_EQ(answer["status"], c.status) << c.action << " " << answer;
    EXPECT_EQ(answer["retcode"], c.retcode) << c.action;
    if (c.key) {
      EXPECT_EQ(answer["data"][c.key], c.value) << c.action << " " << answer;
    }
  }

  // The echo comes back as it was sent, whatever its type; a frame without one gets none.
  for (const json& echo : {json(7), json({{"seq", 55}}), json("e-2")})
    EXPECT_EQ(peer->call("get_status", json::object(), echo)["echo"], echo);
  // An action frame without an echo is answered with no "echo" key at all.
  peer->send(R"({"action":"get_status"})");
  EXPECT_FALSE(peer->read().contains("echo"));
  // A frame that is not JSON is still answered, with retcode 1400 and a null echo.
  peer->send("this is not JSON");
  json broken = peer->read();
  EXPECT_EQ(broken["retcode"], 1400);
  EXPECT_TRUE(broken["echo"].is_null());

  // Ids as digit strings when the world says so.
  sim_.post("/sim/onebot-option", {{"id_format", "string"}});
  // The option changes answers on the already open connection; user_id comes back as kSelf's
  // decimal string.
  EXPECT_EQ(peer->call("get_login_info", json::object())["data"]["user_id"], std::to_string(kSelf));
  EXPECT_EQ(peer->call("get_friend_list", json::object())["data"][0]["user_id"], "10086001");

  json recorded = requests_of("onebot");
  // 18 calls: the four list and login calls, the seven cases, the three echoes, the echo-less
  // frame, the broken frame and the two string-id calls.
  EXPECT_EQ(recorded.size(), 18u);
  std::set<std::string> violating;
  for (const auto& r : recorded)
    if (!r["violation"].is_null()) violating.insert(r["action"].is_null() ? "" : r["action"]);
  EXPECT_EQ(violating, (std::set<std::string>{"get_group_member_list", "get_cookies", ""}));
}

// For each case, the answer status, the new sent records and this call's own request record are
// checked. sent_before advances only on success, so a failed send must leave no sent record
// behind.
TEST_F(OneBotFace, SendsAreRecordedWithTheirTargetAndText) {
  auto peer = connect();
  const json face_text = json::array({{{"type", "text"}, {"data", {{"text", "你好"}}}},
                                      {{"type", "face"}, {"data", {{"id", "14"}}}}});
  struct Case {
    const char* name;
    const char* action;
    json params;
    bool ok;
    const char* text;
    const char* to;
    json group;
    const char* violation;  // part of the recorded violation, or nullptr
  };
  // A session send carries group_id and is recorded with that group. A user_id given as a digit
  // string still succeeds but logs a violation mentioning "string". A session partner named with a
  // group they are not in fails with "not a member".
  const std::vector<Case> cases = {
      {"friend, segments", "send_private_msg", {{"user_id", 10086003}, {"message", face_text}},
       true, "你好[face 14]", "10086003", nullptr, nullptr},
      {"friend, CQ string with escapes", "send_private_msg",
       {{"user_id", 10086003}, {"message", "a&#91;b&#93; [CQ:face,id=5]&amp;"}}, true,
       "a[b] [face 5]&", "10086003", nullptr, nullptr},
      {"friend, auto_escape", "send_private_msg",
       {{"user_id", 10086003}, {"message", "[CQ:face,id=5]"}, {"auto_escape", true}}, true,
       "[CQ:face,id=5]", "10086003", nullptr, nullptr},
      {"temporary session", "send_private_msg",
       {{"user_id", 20086002}, {"group_id", 126658727}, {"message", "在"}}, true, "在", "20086002",
       "126658727", nullptr},
      {"group with picture", "send_group_msg",
       {{"group_id", 249818602},
        {"message", json::array({{{"type", "text"}, {"data", {{"text", "看"}}}},
                                 {{"type", "image"}, {"data", {{"file", "a.jpg"}}}}})}},
       true, "看[pic a.jpg]", "249818602", "249818602", nullptr},
      {"id as a digit string", "send_private_msg",
       {{"user_id", "10086003"}, {"message", "x"}}, true, "x", "10086003", nullptr, "string"},
      {"not a friend", "send_private_msg", {{"user_id", 20086002}, {"message", "x"}}, false,
       nullptr, nullptr, nullptr, "not a friend"},
      {"session partner outside the group", "send_private_msg",
       {{"user_id", 20086002}, {"group_id", 249818602}, {"message", "x"}}, false, nullptr,
       nullptr, nullptr, "not a member"},
      {"foreign group", "send_group_msg", {{"group_id", 1234}, {"message", "x"}}, false, nullptr,
       nullptr, nullptr, "not a group"},
      {"empty message", "send_group_msg", {{"group_id", 249818602}, {"message", ""}}, false,
       nullptr, nullptr, nullptr, "empty"},
  };
  std::size_t sent_before = sim_.sent().size();
  for (const auto& c : cases) {
    const std::size_t requests_before = sim_.requests().size();
    json answer = peer->call(c.action, c.params);
    EXPECT_EQ(answer["status"], c.ok ? "ok" : "failed") << c.name << " " << answer;
    // "since=N" returns the records from index N onward, so only this case's send is seen.
    json sent = sim_.get("/sim/sent?since=" + std::to_string(sent_before));
    if (c.ok) {
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0]["network"], "onebot");
      EXPECT_EQ(sent[0]["action"], c.action);
      EXPECT_EQ(sent[0]["params"], c.params) << c.name;
      EXPECT_EQ(sent[0]["message"], c.params["message"]) << c.name;
      EXPECT_EQ(sent[0]["text"], c.text) << c.name;
      EXPECT_EQ(sent[0]["to"], c.to) << c.name;
      EXPECT_EQ(sent[0]["group"], c.group) << c.name;
      EXPECT_EQ(answer["data"]["message_id"], sent[0]["message_id"]) << c.name;
      ++sent_before;
    } else {
      EXPECT_TRUE(sent.empty()) << c.name;
    }
    // The first request logged after requests_before is this call itself.
    json record = sim_.get("/sim/requests?since=" + std::to_string(requests_before))[0];
    if (c.violation)
      EXPECT_NE(record["violation"].get<std::string>().find(c.violation), std::string::npos)
          << c.name << " " << record;
    else
      EXPECT_TRUE(record["violation"].is_null()) << c.name << " " << record;
  }
}

// One connection uses array messages and numeric ids; the other asks for string messages and
// string ids in its query. Eleven events are injected, but input_notify yields no frame, so each
// connection reads the ten expected frames in injection order.
TEST_F(OneBotFace, InjectedEventsArriveInBothMessageForms) {
  auto arrays = connect();
  auto strings = connect("/?message_format=string&id_format=string", std::to_string(kSelf));
  sim_.inject(json::array({
      {{"type", "message"},
       {"from_qq", "10086003"},
       {"content", json::array({"你好[1]&", json::array({"face", 14})})}},
      {{"type", "group_message"}, {"group", "249818602"}, {"from_qq", "20086001"}, {"text", "大家好"}},
      {{"type", "input_notify"}, {"from_qq", "10086003"}},  // nothing on OneBot
      {{"type", "sess_message"}, {"group", "126658727"}, {"from_qq", "20086002"}, {"text", "在吗"}},
      {{"type", "shake_message"}, {"from_qq", "10086001"}},
      {{"type", "sys_g_msg"}, {"group", "249818602"}, {"msg_type", 33}, {"op_type", 2},
       {"member_qq", "30001"}},
      {{"type", "sys_g_msg"}, {"group", "249818602"}, {"msg_type", 34}, {"op_type", 2},
       {"member_qq", "20086001"}},
      {{"type", "sys_g_msg"}, {"group", "249818602"}, {"msg_type", 34}, {"op_type", 3},
       {"member_qq", "10086007"}},
      {{"type", "sys_g_msg"}, {"group", "126658727"}, {"msg_type", 44}, {"op_type", 1},
       {"member_qq", "10086009"}},
      {{"type", "sys_g_msg"}, {"group", "126658727"}, {"msg_type", 44}, {"op_type", 0},
       {"member_qq", "10086009"}},
      {{"type", "sys_g_msg"}, {"group", "406247342"}, {"msg_type", 34}, {"op_type", 3},
       {"member_qq", std::to_string(kSelf)}},
  }));
  struct Expected {
    const char* post_type;
    const char* kind_key;
    const char* kind;
    const char* sub_type;
    unsigned long long user_id;
    unsigned long long group_id;  // 0: none
    unsigned long long operator_id;  // 0: not checked
  };
  // Per these expectations, sys_g_msg 33 becomes group_increase approve. 34 with op 2 is a leave
  // whose operator is the member, and 34 with op 3 is a kick, or kick_me when the member is kSelf.
  // 44 with op 1 or 0 sets or unsets an admin. shake_message becomes notify/poke.
  const std::vector<Expected> expected = {
      {"message", "message_type", "private", "friend", 10086003, 0, 0},
      {"message", "message_type", "group", "normal", 20086001, 249818602, 0},
      {"message", "message_type", "private", "group", 20086002, 0, 0},
      {"notice", "notice_type", "notify", "poke", 10086001, 0, 0},
      {"notice", "notice_type", "group_increase", "approve", 30001, 249818602, 0},
      {"notice", "notice_type", "group_decrease", "leave", 20086001, 249818602, 20086001},
      {"notice", "notice_type", "group_decrease", "kick", 10086007, 249818602, 10086001},
      {"notice", "notice_type", "group_admin", "set", 10086009, 126658727, 0},
      {"notice", "notice_type", "group_admin", "unset", 10086009, 126658727, 0},
      {"notice", "notice_type", "group_decrease", "kick_me", kSelf, 406247342, 10086010},
  };
  std::vector<json> as_arrays, as_strings;
  for (const auto& e : expected) {
    json a = arrays->read(), s = strings->read();
    as_arrays.push_back(a);
    as_strings.push_back(s);
    EXPECT_EQ(a["post_type"], e.post_type) << a;
    EXPECT_EQ(a[e.kind_key], e.kind) << a;
    EXPECT_EQ(a["sub_type"], e.sub_type) << a;
    EXPECT_EQ(a["self_id"], kSelf) << a;
    EXPECT_EQ(a["user_id"], e.user_id) << a;
    if (e.group_id) {
      EXPECT_EQ(a["group_id"], e.group_id) << a;
    }
    if (e.operator_id) {
      EXPECT_EQ(a["operator_id"], e.operator_id) << a;
    }
    // The same event with its ids as digit strings.
    EXPECT_EQ(s["user_id"], std::to_string(e.user_id)) << s;
    EXPECT_EQ(s["self_id"], std::to_string(kSelf)) << s;
    if (e.group_id) {
      EXPECT_EQ(s["group_id"], std::to_string(e.group_id)) << s;
    }
  }
  const json& friend_message = as_arrays[0];
  EXPECT_EQ(friend_message["message"],
            json::parse(R"([{"type":"text","data":{"text":"你好[1]&"}},)"
                        R"({"type":"face","data":{"id":"14"}}])"));
  // raw_message is the CQ form with '[', ']' and '&' escaped, and the string-format connection
  // gets exactly this as its message.
  EXPECT_EQ(friend_message["raw_message"], "你好&#91;1&#93;&amp;[CQ:face,id=14]");
  EXPECT_EQ(friend_message["sender"]["nickname"], "小明🐱");
  EXPECT_TRUE(friend_message["message_id"].is_number_integer());
  EXPECT_EQ(as_strings[0]["message"], "你好&#91;1&#93;&amp;[CQ:face,id=14]");
  EXPECT_TRUE(as_strings[0]["message_id"].is_string());
  EXPECT_EQ(as_arrays[1]["message"][0]["data"]["text"], "大家好");
  EXPECT_EQ(as_strings[1]["message"], "大家好");
  EXPECT_EQ(as_arrays[2]["sender"]["group_id"], 126658727);
  EXPECT_EQ(as_strings[2]["sender"]["group_id"], "126658727");
  // On the poke, target_id is the robot's own number.
  EXPECT_EQ(as_arrays[3]["target_id"], kSelf);
}

// onebot_group_in picks, per event, where the session's group number goes. Each case lists the
// pointers that must hold 126658727, and every other pointer must not. e.value returns null for an
// absent path, so a missing field passes EXPECT_NE.
TEST_F(OneBotFace, SessionSourceGroupGoesWhereTheDescriptionSays) {
  auto peer = connect();
  struct Case {
    const char* group_in;
    const char* sender_group;  // JSON pointers that must hold the group number, or ""
    const char* top_group;
    const char* temp_source;
  };
  const std::vector<Case> cases = {
      {"sender", "/sender/group_id", "", ""},
      {"group_id", "", "/group_id", ""},
      {"temp_source", "", "", "/temp_source"},
      {"none", "", "", ""},
  };
  for (const auto& c : cases) {
    sim_.inject({{"type", "sess_message"}, {"group", "126658727"}, {"from_qq", "20086002"},
                 {"text", "在吗"}, {"onebot_group_in", c.group_in}});
    json e = peer->read();
    EXPECT_EQ(e["sub_type"], "group") << c.group_in;
    for (const char* pointer : {"/sender/group_id", "/group_id", "/temp_source"}) {
      const bool expected = pointer == std::string(c.sender_group) ||
                            pointer == std::string(c.top_group) ||
                            pointer == std::string(c.temp_source);
      const json::json_pointer at(pointer);
      if (expected) {
        EXPECT_EQ(e.value(at, json()), 126658727) << c.group_in << " " << pointer;
      } else {
        EXPECT_NE(e.value(at, json()), 126658727) << c.group_in << " " << pointer;
      }
    }
  }
}

// The join request's flag has to be quoted back exactly. The flag with "0" appended fails and adds
// no one. The right flag approves, adds 30002 and records one join answer. The same flag a second
// time fails. Only those two flag failures count as violations; the second, failing kick is not
// one.
TEST_F(OneBotFace, JoinRequestFlagMustBeQuotedBackAndKicksChangeTheWorld) {
  auto peer = connect();
  sim_.inject({{"type", "sys_g_msg"}, {"group", "249818602"}, {"msg_type", 35}, {"op_type", 0},
               {"member_qq", "30002"}, {"msg", "我想加群"}});
  json request = peer->read();
  ASSERT_EQ(request["post_type"], "request") << request;
  EXPECT_EQ(request["request_type"], "group");
  EXPECT_EQ(request["sub_type"], "add");
  EXPECT_EQ(request["user_id"], 30002);
  EXPECT_EQ(request["comment"], "我想加群");
  const std::string flag = request["flag"];

  // Reads /sim/state afresh on each call and collects the member qqs of the matching group, giving
  // an empty set when no group matches.
  auto members_of = [&](const std::string& number) {
    std::set<std::string> qqs;
    const json state = sim_.state();
    for (const auto& g : state["groups"])
      if (g["number"] == number)
        for (const auto& m : g["members"]) qqs.insert(m["qq"]);
    return qqs;
  };
  json wrong = peer->call("set_group_add_request",
                          {{"flag", flag + "0"}, {"sub_type", "add"}, {"approve", true}});
  EXPECT_EQ(wrong["status"], "failed");
  EXPECT_FALSE(members_of("249818602").count("30002"));

  json right = peer->call("set_group_add_request",
                          {{"flag", flag}, {"sub_type", "add"}, {"approve", true}});
  EXPECT_EQ(right["status"], "ok") << right;
  EXPECT_TRUE(right["data"].is_null());
  EXPECT_TRUE(members_of("249818602").count("30002"));
  json answers = sim_.state()["join_answers"];
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["req_qq"], "30002");
  EXPECT_EQ(answers[0]["accept"], true);
  EXPECT_EQ(peer->call("set_group_add_request", {{"flag", flag}, {"sub_type", "add"}})["status"],
            "failed");

  json kick = peer->call("set_group_kick", {{"group_id", 249818602}, {"user_id", 30002}});
  EXPECT_EQ(kick["status"], "ok") << kick;
  EXPECT_FALSE(members_of("249818602").count("30002"));
  EXPECT_EQ(peer->call("set_group_kick", {{"group_id", 249818602}, {"user_id", 30002}})["status"],
            "failed");

  json violations = sim_.violations();
  ASSERT_EQ(violations.size(), 2u) << violations;
  EXPECT_NE(violations[0]["violation"].get<std::string>().find("flag"), std::string::npos);
  EXPECT_NE(violations[1]["violation"].get<std::string>().find("flag"), std::string::npos);
}

TEST_F(OneBotFace, RawFramesGoVerbatimToEveryClient) {
  auto first = connect();
  auto second = connect();
  // One body is valid JSON with odd spacing and the other is not JSON; both must reach each client
  // byte for byte. read_text is used because read() would try to parse.
  for (const std::string raw : {R"({"post_type":"message" , "odd":[1,2]} )", "not json {"}) {
    auto res = sim_.raw_post("/sim/onebot-raw", raw, "application/json");
    ASSERT_TRUE(res);
    // The control answer reports how many clients the frame went to.
    EXPECT_EQ(json::parse(res->body)["clients"], 2);
    EXPECT_EQ(first->read_text(), raw);
    EXPECT_EQ(second->read_text(), raw);
  }
}

TEST_F(OneBotFace, DroppedConnectionsGetTheHeldEventsInOrderWhenRemade) {
  auto peer = connect();
  // onebot-drop closes the connections and returns how many it closed. The peer must then see its
  // connection end.
  json dropped = sim_.post("/sim/onebot-drop", json::object());
  EXPECT_EQ(dropped["dropped"], 1);
  EXPECT_TRUE(peer->ended());
  EXPECT_EQ(onebot_state()["clients"], 0);
  for (const char* text : {"一", "二", "三"})
    sim_.inject({{"type", "message"}, {"from_qq", "10086003"}, {"text", text}});
  // Waited for rather than checked once. Frames for events arriving with no client connected are
  // held, three here.
  ASSERT_TRUE(sim_.wait_until([&] { return onebot_state()["held_frames"] == 3; }, 10s));

  auto again = connect();
  // After the lifecycle frame, the new connection gets the held frames in injection order, and the
  // hold count drops back to 0.
  for (const char* text : {"一", "二", "三"})
    EXPECT_EQ(again->read()["message"][0]["data"]["text"], text);
  EXPECT_EQ(onebot_state()["held_frames"], 0);

  // Without holding, what happens while nobody listens is gone.
  sim_.post("/sim/onebot-option", {{"hold_events", false}});
  sim_.post("/sim/onebot-drop", json::object());
  EXPECT_TRUE(again->ended());
  sim_.inject({{"type", "message"}, {"from_qq", "10086003"}, {"text", "丢"}});
  auto third = connect();
  sim_.inject({{"type", "message"}, {"from_qq", "10086003"}, {"text", "四"}});
  EXPECT_EQ(third->read()["message"][0]["data"]["text"], "四");
  EXPECT_EQ(onebot_state()["connections_made"], 3);
}

TEST(OneBotReverse, ConnectsWithItsHeadersAndComesBackAfterADrop) {
  onebot_test::asio::io_context io;
  onebot_test::tcp::acceptor acceptor(io);
  const onebot_test::tcp::endpoint endpoint(onebot_test::asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  // The acceptor is bound but not listening, so qqsim's first connect attempts are refused, and
  // the 20 ms reconnect interval keeps it retrying until listen().
  acceptor.bind(endpoint);  // not listening yet: the first attempts are refused
  const int port = acceptor.local_endpoint().port();
  QqsimProcess sim(QQSIM_PATH, {"--onebot-reverse",
                                "ws://127.0.0.1:" + std::to_string(port) + "/onebot/ws",
                                "--onebot-token", "tok", "--onebot-reconnect-ms", "20",
                                "--onebot-heartbeat-ms", "0"});
  acceptor.listen();

  // Sharing `io` with the acceptor lets the peer's accept run on the acceptor's context.
  OneBotPeer robot(io);
  robot.accept(acceptor);
  const auto& upgrade = robot.request();
  // The upgrade request carries the path of the reverse URL, the token as a bearer, the robot's
  // own number in X-Self-ID and the "Universal" client role.
  EXPECT_EQ(upgrade.target(), "/onebot/ws");
  EXPECT_EQ(upgrade["Authorization"], "Bearer tok");
  EXPECT_EQ(upgrade["X-Self-ID"], std::to_string(kSelf));
  EXPECT_EQ(upgrade["X-Client-Role"], "Universal");
  expect_lifecycle_connect(robot);
  EXPECT_EQ(robot.call("get_login_info", json::object())["data"]["user_id"], kSelf);
  sim.inject({{"type", "message"}, {"from_qq", "10086003"}, {"text", "反向"}});
  EXPECT_EQ(robot.read()["message"][0]["data"]["text"], "反向");

  // The robot goes away: qqsim comes back.
  robot.close();
  // After the robot closes its end, qqsim reconnects by itself; after qqsim's own drop it does so
  // again. Either way only one reverse client is counted at the end.
  OneBotPeer second(io);
  second.accept(acceptor);
  expect_lifecycle_connect(second);
  // qqsim drops it: it comes back again.
  EXPECT_EQ(sim.post("/sim/onebot-drop", json::object())["dropped"], 1);
  EXPECT_TRUE(second.ended());
  OneBotPeer third(io);
  third.accept(acceptor);
  expect_lifecycle_connect(third);
  EXPECT_EQ(sim.get("/sim/onebot-state")["reverse_clients"], 1);
}

TEST(OneBotHeartbeat, ComesWithItsInterval) {
  QqsimProcess sim(QQSIM_PATH, {"--onebot-port", "0", "--onebot-heartbeat-ms", "30"});
  OneBotPeer peer;
  ASSERT_EQ(peer.connect(sim.onebot_port()), 101);
  expect_lifecycle_connect(peer);
  // read_text rather than read, since read() would skip the heartbeat being checked. interval
  // echoes the 30 ms given on the command line.
  auto text = peer.read_text();
  ASSERT_TRUE(text);
  json beat = json::parse(*text);
  EXPECT_EQ(beat["meta_event_type"], "heartbeat") << beat;
  EXPECT_EQ(beat["interval"], 30);
  EXPECT_EQ(beat["status"]["online"], true);
  EXPECT_EQ(beat["self_id"], kSelf);
}

// With --chatter, qqsim makes up events on its own every 5 ms, with no WebQQ session.
TEST(OneBotChatter, TalksToAConnectedClientWithoutAWebQQSession) {
  QqsimProcess sim(QQSIM_PATH, {"--onebot-port", "0", "--onebot-heartbeat-ms", "0", "--chatter",
                                "--chatter-interval-ms", "5"});
  OneBotPeer peer;
  ASSERT_EQ(peer.connect(sim.onebot_port()), 101);
  expect_lifecycle_connect(peer);
  std::set<std::string> kinds;
  // Gathers post_type plus the first subkind present (message_type, then notice_type, then
  // request_type) until four distinct kinds are seen. Every read has its own 10 s deadline and
  // throws when it runs out, so the loop cannot hang.
  while (kinds.size() < 4) {
    json e = peer.read();
    kinds.insert(e["post_type"].get<std::string>() + "/" +
                 e.value("message_type", e.value("notice_type", e.value("request_type", ""))));
  }
  EXPECT_TRUE(kinds.count("message/private")) << json(kinds);
  EXPECT_TRUE(kinds.count("message/group")) << json(kinds);
}

}  // namespace
