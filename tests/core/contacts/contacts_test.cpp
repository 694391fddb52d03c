/*
 * Tests the contact code against canned server replies. Lookups turns a uin into an account number
 * or a nickname. ContactLists loads the friend and group tables, queues one fill item per row and
 * serves each fill by looking up that row's number. ContactOperations fetches group members and
 * leaves groups or deletes friends after asking the operator. Fixture tests share one web client,
 * session and queue, so they clear recorded requests and drain the queue between steps. Request
 * URLs end in a timestamp that without_timestamp strips before comparison.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/contacts/contact_lists.h"
#include "core/contacts/contact_operations.h"
#include "core/contacts/lookups.h"
#include "core/text/charset.h"
#include "support/core_fakes.h"

namespace novrel {
namespace {

using testing::FakeWebClient;
using testing::RecordingQueue;
using testing::ScriptedOperator;

// Expected texts are compared in GBK: names decoded from the UTF-8 replies are expected converted
// the same way.
std::string g(const char* utf8) {
  return utf8_to_gbk(utf8);
}

// Replies as real WebQQ servers sent them.
const char* const kFriendsReply =
    R"({"retcode":0,"result":{"friends":[{"flag":4,"uin":803280493,"categories":1},{"flag":4,"uin":2803938218,"categories":1},{"flag":4,"uin":666761292,"categories":1}],"marknames":[{"uin":3462595753,"markname":"转身离开","type":0}],"categories":[{"index":1,"sort":1,"name":""},{"index":2,"sort":2,"name":"柳州英腾软件"}],"vipinfo":[{"vip_level":1,"u":803280493,"is_vip":1},{"vip_level":0,"u":2803938218,"is_vip":0},{"vip_level":0,"u":666761292,"is_vip":0}],"info":[{"face":0,"flag":298336774,"nick":"承∮诺","uin":803280493},{"face":0,"flag":13107714,"nick":"梧桐","uin":2803938218},{"face":0,"flag":285737474,"nick":"承∮诺","uin":666761292}]}})";
const char* const kGroupsReply =
    R"({"retcode":0,"result":{"gmasklist":[{"gid":1000,"mask":0},{"gid":997133412,"mask":0},{"gid":1914297267,"mask":0}],"gnamelist":[{"flag":167772177,"name":"iQQ","gid":997133412,"code":3990821786},{"flag":1048577,"name":"iQQ核心开发区","gid":1914297267,"code":1583772009}],"gmarklist":[]}})";
const char* const kMembersReply =
    R"({"retcode":0,"result":{"stats":[{"client_type":41,"uin":917362009,"stat":10}],"minfo":[{"nick":"承∮诺","province":"","gender":"male","uin":803280493,"country":"瑞典","city":"西诺尔兰"},{"nick":"Romotc","province":"","gender":"unknown","uin":3478170122,"country":"","city":""},{"nick":"solosky","province":"北京","gender":"male","uin":3419954096,"country":"中国","city":"昌平"},{"nick":"肥包","province":"广东","gender":"male","uin":2203080745,"country":"中国","city":""},{"nick":"de意","province":"","gender":"unknown","uin":1132282886,"country":"","city":""},{"nick":"平凡","province":"","gender":"male","uin":917362009,"country":"","city":""},{"nick":"冰封雪域abc","province":"四川","gender":"male","uin":444605455,"country":"中国","city":"成都"}],"ginfo":{"face":0,"memo":"世界上最可怕的事是，比你聪明的人却比你还努力。 ","class":31,"fingermemo":"","code":1583772009,"createtime":1313417688,"flag":1048577,"level":1,"name":"iQQ核心开发区","gid":1914297267,"owner":803280493,"members":[{"muin":803280493,"mflag":132},{"muin":3478170122,"mflag":64}],"option":2}}})";
const char* const kNumberReply =
    R"({"retcode":0,"result":{"uiuin":"","account":2489288370,"uin":10077914}})";
// The line breaks inside this raw string check that the reply reader does not need a single-line
// reply.
const char* const kStrangerReply = R"({"retcode":0,"result":
{"face":0,"birthday":{"month":0,"year":0,"day":0},
"phone":"","occupation":"","allow":1,"college":"","uin":2842465527,"blood":0,
"constel":0,"homepage":"","stat":10,"country":"","city":"","personal":"","nick":"平凡",
"shengxiao":0,"email":"","token":"d04e802bda6ff115e31c3792199f15aa74f92eb435e75d93",
"client_type":1,"province":"","gender":"male","mobile":"-"}})";

// The base URL is built from the host that the fixture sets for ServerKind::Api.
const std::string kApi = "http://api.test:8080";

// Splits "...&t=DIGITS" into the part before the timestamp and checks the timestamp.
std::string without_timestamp(const std::string& url) {
  // rfind takes the last &t=, so an earlier parameter of that name stays in the returned prefix.
  const std::size_t at = url.rfind("&t=");
  // Problems are returned as the URL plus a note instead of being asserted, so a mismatch shows up
  // in the caller's EXPECT_EQ message.
  if (at == std::string::npos) return url + " (no &t=)";
  const std::string stamp = url.substr(at + 3);
  if (stamp.empty() || stamp.find_first_not_of("0123456789") != std::string::npos) {
    return url + " (bad timestamp)";
  }
  return url.substr(0, at);
}

class ContactsTest : public ::testing::Test {
 protected:
  ContactsTest() {
    // Only the API host and the vfwebqq session value are set, and every expected URL and body
    // below carries them.
    servers.hosts[static_cast<std::size_t>(ServerKind::Api)] = "api.test:8080";
    session.update([](SessionValues& values) { values.vfwebqq = "ae586cc90d83"; });
  }

  // The only request made was a POST of `body` to `path` on the API server.
  void expect_one_post(const std::string& path, const std::string& body) {
    const auto requests = web.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].url, kApi + path);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, body);
  }

  FakeWebClient web;
  ServerSettings servers;
  SessionState session;
  // Each of these members is built from ones declared earlier, and C++ initialises members in
  // declaration order, so this order must be kept.
  Services services{web, servers, session};
  RecordingQueue queue;
  Lookups lookups{services};
  ContactLists lists{services, queue, lookups, nullptr};
  ContactOperations operations{services, lists};
};

TEST_F(ContactsTest, LookupNumberAsksByFormAndReadsTheAccount) {
  struct Case {
    int form;
    std::string reply;
    std::string expected_url;  // without the timestamp; "" when nothing may be sent
    std::string expected;
  };
  // Forms 1 and 2 send type=1 and type=4. Any other form sends nothing and yields "". The two
  // short replies pin how the account is cut out: it is the text from after "account": up to the
  // next comma, giving "5}}" here and nothing when no comma follows.
  const std::vector<Case> cases = {
      {1, kNumberReply,
       kApi + "/api/get_friend_uin2?tuin=10077914&verifysession=&type=1&code=&vfwebqq=ae586cc90d83",
       "2489288370"},
      {2, kNumberReply,
       kApi + "/api/get_friend_uin2?tuin=10077914&verifysession=&type=4&code=&vfwebqq=ae586cc90d83",
       "2489288370"},
      {1, R"({"result":{"account":5}},{"x":1})", "", "5}}"},
      {1, R"({"result":{"account":5}})", "", ""},
      {1, "", "", ""},
      {3, kNumberReply, "", ""},
      {0, kNumberReply, "", ""},
  };
  for (const Case& c : cases) {
    // Requests are cleared each round so the checks see only this lookup's traffic.
    web.forget_requests();
    web.answer("/api/get_friend_uin2", c.reply);
    EXPECT_EQ(lookups.lookup_number("10077914", c.form), c.expected) << c.form << " " << c.reply;
    const auto requests = web.requests();
    if (c.form != 1 && c.form != 2) {
      EXPECT_TRUE(requests.empty()) << "form " << c.form << " must send nothing";
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].method.empty() || requests[0].method == "GET");
    if (!c.expected_url.empty()) {
      EXPECT_EQ(without_timestamp(requests[0].url), c.expected_url);
    }
  }
}

TEST_F(ContactsTest, LookupNickConvertsAndDecodesEscapes) {
  struct Case {
    std::string reply, expected;
  };
  const std::vector<Case> cases = {
      {kStrangerReply, g("平凡")},
      {R"({"result":{"nick":"\u4e2d\u0e01x","uin":1}})", g("中") + "x"},
      {R"({"result":{"nick":"A\u3000"}})", "A"},
      {R"({"result":{"nick":"\"q\" \\","uin":1}})", "\"q\" \\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    web.forget_requests();
    web.answer("/api/get_stranger_info2", c.reply);
    EXPECT_EQ(lookups.lookup_nick("2842465527"), c.expected) << c.reply;
    ASSERT_EQ(web.requests().size(), 1u);
    EXPECT_EQ(without_timestamp(web.requests()[0].url),
              kApi +
                  "/api/get_stranger_info2?tuin=2842465527&verifysession=&gid=0&code=&vfwebqq="
                  "ae586cc90d83");
  }
}

TEST_F(ContactsTest, IdentifiersFromRepliesCannotAddQueryParameters) {
  web.answer("/api/get_friend_uin2", kNumberReply);
  // The & and = in the uin must be percent-encoded as %26 and %3D, so the value stays one tuin
  // parameter instead of adding a type parameter.
  lookups.lookup_number("1&type=9", 1);
  ASSERT_EQ(web.requests().size(), 1u);
  EXPECT_NE(web.requests()[0].url.find("tuin=1%26type%3D9&verifysession="), std::string::npos)
      << web.requests()[0].url;
}

TEST_F(ContactsTest, FriendListLoadBuildsTableAndQueuesFills) {
  web.answer("/api/get_user_friends2", kFriendsReply);
  lists.load_friend_list();

  // Decoded, the body is r={"h":"hello","vfwebqq":"ae586cc90d83"}, which is the JSON sent as a
  // form field.
  ASSERT_NO_FATAL_FAILURE(
      expect_one_post("/api/get_user_friends2",
                      "r=%7B%22h%22%3A%22hello%22%2C%22vfwebqq%22%3A%22ae586cc90d83%22%7D"));

  // Loading sets only the uin, leaving qq and nick empty. Each row gets a fill item carrying its
  // 1-based row number as target, the uin as text, the GBK nickname as extra and the list's
  // current generation.
  const auto rows = lists.friends().rows();
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::string> uins = {"803280493", "2803938218", "666761292"};
  const std::vector<std::string> nicks = {g("承∮诺"), g("梧桐"), g("承∮诺")};
  const auto items = queue.take();
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].uin, uins[i]);
    EXPECT_EQ(rows[i].qq, "");
    EXPECT_EQ(rows[i].nick, "");
    EXPECT_EQ(items[i].kind, kFillFriendRow);
    EXPECT_EQ(items[i].target, std::to_string(i + 1));
    EXPECT_EQ(items[i].text, uins[i]);
    EXPECT_EQ(items[i].extra, nicks[i]);
    EXPECT_EQ(items[i].list_load, lists.friends().generation());
  }
}

TEST_F(ContactsTest, GroupListLoadBuildsTableAndQueuesFills) {
  web.answer("/api/get_group_name_list_mask2", kGroupsReply);
  lists.load_group_list();

  ASSERT_NO_FATAL_FAILURE(expect_one_post("/api/get_group_name_list_mask2",
                                          "r=%7B%22vfwebqq%22%3A%22ae586cc90d83%22%7D"));

  const auto rows = lists.groups().rows();
  // The gmasklist gid 1000 has no gnamelist entry, so only the two named groups become rows. A
  // group fill carries the code, not the gid, as its text.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].gid, "997133412");
  EXPECT_EQ(rows[0].code, "3990821786");
  EXPECT_EQ(rows[1].gid, "1914297267");
  EXPECT_EQ(rows[1].code, "1583772009");
  const auto items = queue.take();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, kFillGroupRow);
  EXPECT_EQ(items[0].target, "1");
  EXPECT_EQ(items[0].text, "3990821786");
  EXPECT_EQ(items[0].extra, "iQQ");
  EXPECT_EQ(items[1].target, "2");
  EXPECT_EQ(items[1].text, "1583772009");
  // The group name arrives as UTF-8 and is expected in GBK, while an ASCII name compares
  // unchanged.
  EXPECT_EQ(items[1].extra, g("iQQ核心开发区"));
}

TEST(ListReaders, CopeWithOddReplies) {
  struct FriendCase {
    std::string name, reply;
    std::vector<std::string> uins;
  };
  // Friends come from the info array. An empty or missing list yields none, and the uin is read
  // whether it comes before or after nick.
  const std::vector<FriendCase> friend_cases = {
      {"no info list", R"({"retcode":0,"result":{"friends":[]}})", {}},
      {"empty reply", "", {}},
      {"uin not the last member",
       R"({"info":[{"uin":11,"nick":"a"},{"uin":22,"nick":"b"}]})",
       {"11", "22"}},
      {"one friend", R"({"info":[{"nick":"a","uin":7}]})", {"7"}},
  };
  for (const auto& c : friend_cases) {
    std::vector<std::string> uins;
    for (const auto& entry : read_friend_list(c.reply)) uins.push_back(entry.uin);
    EXPECT_EQ(uins, c.uins) << c.name;
  }
  const auto groups = read_group_list(R"({"gnamelist":[{"name":"a\u4e2d","gid":5,"code":6}]})");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "a" + g("中"));
  EXPECT_EQ(groups[0].gid, "5");
  EXPECT_EQ(groups[0].code, "6");
  // A gmasklist alone gives no groups, because only gnamelist entries count.
  EXPECT_TRUE(read_group_list(R"({"result":{"gmasklist":[]}})").empty());
}

// Names are JSON strings: an escaped quote or backslash is part of the name, not its end.
TEST(ListReaders, DecodeNamesWithQuotesAndBackslashes) {
  // An escaped quote just before the closing quote must not end the name early, and \/ decodes to
  // a plain slash.
  const auto friends = read_friend_list(
      R"({"info":[{"face":0,"flag":1,"nick":"say \"hi\"","uin":11},)"
      R"({"face":0,"flag":1,"nick":"a\\b\"","uin":22},{"face":0,"flag":1,"nick":"\u4e2d\/","uin":33}]})");
  ASSERT_EQ(friends.size(), 3u);
  EXPECT_EQ(friends[0].nick, "say \"hi\"");
  EXPECT_EQ(friends[1].nick, "a\\b\"");
  EXPECT_EQ(friends[2].nick, g("中") + "/");
  EXPECT_EQ(friends[1].uin, "22");

  const auto groups = read_group_list(
      R"({"gnamelist":[{"flag":1,"name":"\"Q\" \\ group","gid":5,"code":6}]})");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "\"Q\" \\ group");
  EXPECT_EQ(groups[0].code, "6");

  const auto members = read_group_members(
      R"({"result":{"minfo":[{"nick":"m\"1","uin":1},{"nick":"m\\2","uin":2}]}})");
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].nick, "m\"1");
  EXPECT_EQ(members[1].nick, "m\\2");
}

TEST_F(ContactsTest, ReplyWithoutListEmptiesTheTable) {
  web.answer("/api/get_group_name_list_mask2", kGroupsReply);
  lists.load_group_list();
  ASSERT_EQ(lists.groups().rows().size(), 2u);
  // Drain the first load's fills so the final check sees only what the second load queued.
  queue.take();
  // An error retcode with no list must clear the rows loaded before.
  web.answer("/api/get_group_name_list_mask2", R"({"retcode":100,"errmsg":"x"})");
  lists.load_group_list();
  EXPECT_TRUE(lists.groups().rows().empty());
  EXPECT_TRUE(queue.take().empty());
}

TEST_F(ContactsTest, ListFillWritesNumberAndNameIntoItsRow) {
  web.answer("/api/get_user_friends2", kFriendsReply);
  web.answer("/api/get_group_name_list_mask2", kGroupsReply);
  lists.load_friend_list();
  lists.load_group_list();
  const auto items = queue.take();
  ASSERT_EQ(items.size(), 5u);

  web.answer("/api/get_friend_uin2", kNumberReply);
  web.forget_requests();
  lists.serve_list_fill(items[2]);  // friend row 3
  lists.serve_list_fill(items[4]);  // group row 2
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A friend row is looked up by its uin with type=1, a group row by its code with type=4.
  EXPECT_EQ(without_timestamp(requests[0].url),
            kApi +
                "/api/get_friend_uin2?tuin=666761292&verifysession=&type=1&code=&vfwebqq="
                "ae586cc90d83");
  EXPECT_EQ(without_timestamp(requests[1].url),
            kApi +
                "/api/get_friend_uin2?tuin=1583772009&verifysession=&type=4&code=&vfwebqq="
                "ae586cc90d83");

  const auto friends = lists.friends().rows();
  EXPECT_EQ(friends[2].qq, "2489288370");
  EXPECT_EQ(friends[2].nick, g("承∮诺"));
  EXPECT_EQ(friends[0].qq, "");
  const auto groups = lists.groups().rows();
  // The group fill writes the found account into number and keeps the name from the load.
  EXPECT_EQ(groups[1].number, "2489288370");
  EXPECT_EQ(groups[1].name, g("iQQ核心开发区"));

  // A failed lookup still shows the name, with an empty number.
  web.answer("/api/get_friend_uin2", "");
  lists.serve_list_fill(items[0]);
  EXPECT_EQ(lists.friends().rows()[0].qq, "");
  EXPECT_EQ(lists.friends().rows()[0].nick, g("承∮诺"));
}

TEST_F(ContactsTest, FillOfAnEarlierLoadIsDroppedWithoutALookup) {
  web.answer("/api/get_user_friends2", kFriendsReply);
  web.answer("/api/get_friend_uin2", kNumberReply);
  lists.load_friend_list();
  const auto stale = queue.take();
  // The second load starts a new generation, so the first load's items are stale even though the
  // rows are identical.
  lists.load_friend_list();
  const auto fresh = queue.take();
  web.forget_requests();

  for (const auto& item : stale) lists.serve_list_fill(item);
  // A stale item must not even reach the lookup: no request is made and every qq stays empty.
  EXPECT_TRUE(web.requests().empty());
  for (const auto& row : lists.friends().rows()) EXPECT_EQ(row.qq, "");

  lists.serve_list_fill(fresh[0]);
  EXPECT_EQ(lists.friends().rows()[0].qq, "2489288370");

  // A target past the last row is dropped rather than growing the table.
  SendQueueItem beyond = fresh[0];
  beyond.target = "9";
  lists.serve_list_fill(beyond);
  EXPECT_EQ(lists.friends().rows().size(), 3u);
}

// Numbers that tell which uin they were looked up for.
class EchoLookups : public Lookups {
 public:
  using Lookups::Lookups;
  // Builds a number from the form and the uin, so a row whose qq differs from N1: plus its own uin
  // received another row's fill.
  std::string lookup_number(const std::string& value, int form) override {
    return "N" + std::to_string(form) + ":" + value;
  }
};

TEST_F(ContactsTest, ConcurrentFillsDuringReloadsNeverMixRows) {
  EchoLookups echo{services};
  ContactLists echo_lists{services, queue, echo, nullptr};
  const std::string first =
      R"({"info":[{"nick":"a","uin":1},{"nick":"b","uin":2},{"nick":"c","uin":3}]})";
  const std::string second =
      R"({"info":[{"nick":"x","uin":30},{"nick":"y","uin":20},{"nick":"z","uin":10}]})";
  web.answer("/api/get_user_friends2", first);
  echo_lists.load_friend_list();
  // These first-load items are the ones the workers keep replaying, and they go stale after the
  // first reload.
  std::vector<SendQueueItem> items = queue.take();

  std::atomic<bool> loading{true};
  std::vector<std::thread> workers;
  // Five threads keep serving fills while the main thread alternates two lists whose uins sit in
  // reverse order. A fill applied to the wrong load would put one uin's number on another uin's
  // row.
  for (int w = 0; w < 5; ++w) {
    workers.emplace_back([&] {
      while (loading) {
        for (const auto& item : items) echo_lists.serve_list_fill(item);
      }
    });
  }
  std::vector<SendQueueItem> all_items = items;
  for (int round = 0; round < 20; ++round) {
    web.answer("/api/get_user_friends2", round % 2 ? first : second);
    echo_lists.load_friend_list();
    const auto more = queue.take();
    all_items.insert(all_items.end(), more.begin(), more.end());
  }
  loading = false;
  for (auto& worker : workers) worker.join();
  // Serving every item ever queued must still leave each row consistent, since only fills of the
  // latest load may write.
  for (const auto& item : all_items) echo_lists.serve_list_fill(item);

  const auto rows = echo_lists.friends().rows();
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row.qq, "N1:" + row.uin);
}

TEST_F(ContactsTest, GroupMembersAreReadFromTheRealReply) {
  web.answer("/api/get_group_info_ext2", kMembersReply);
  const auto members = operations.fetch_group_members("1583772009");
  ASSERT_EQ(web.requests().size(), 1u);
  // Members come from the seven minfo entries, not from the two in ginfo.members.
  EXPECT_EQ(without_timestamp(web.requests()[0].url),
            kApi + "/api/get_group_info_ext2?gcode=1583772009&vfwebqq=ae586cc90d83");
  ASSERT_EQ(members.size(), 7u);
  EXPECT_EQ(members[0].uin, "803280493");
  EXPECT_EQ(members[0].nick, g("承∮诺"));
  EXPECT_EQ(members[6].uin, "444605455");
  EXPECT_EQ(members[6].nick, g("冰封雪域abc"));

  web.answer("/api/get_group_info_ext2", "");
  EXPECT_TRUE(operations.fetch_group_members("1").empty());
}

TEST_F(ContactsTest, LeaveGroupAsksWithTheNumberAndSendsTheCode) {
  struct Case {
    bool answer;
    bool sent;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    queue.take();  // fills queued by the previous round's reload
    web.answer("/api/get_group_name_list_mask2", kGroupsReply);
    lists.load_group_list();
    const auto items = queue.take();
    web.answer("/api/get_friend_uin2", kNumberReply);
    // Filling row 1 first gives the group its number, which the confirmation question quotes.
    lists.serve_list_fill(items[0]);
    web.forget_requests();

    ScriptedOperator person({c.answer});
    GroupRow group;
    // Rows are numbered from 1, as the fill targets are.
    ASSERT_TRUE(lists.groups().row(1, group));
    EXPECT_EQ(operations.leave_group(group, person), c.sent);
    ASSERT_EQ(person.questions().size(), 1u);
    EXPECT_EQ(person.questions()[0],
              g("您真的要退出群") + "2489288370" + g("吗？\r\n（退群通知仅群管理员可见）"));
    const auto requests = web.requests();
    if (!c.sent) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, kApi + "/api/quit_group2");
    EXPECT_EQ(requests[0].method, "POST");
    // The quit body holds the group's code as an unquoted JSON number, and a successful quit is
    // followed by a reload of the group list.
    EXPECT_EQ(requests[0].body,
              "r=%7B%22gcode%22%3A3990821786%2C%22vfwebqq%22%3A%22ae586cc90d83%22%7D");
    EXPECT_EQ(requests[1].url, kApi + "/api/get_group_name_list_mask2");
  }
}

TEST_F(ContactsTest, DeleteFriendAnswersChooseTheDeleteType) {
  struct Case {
    std::deque<bool> answers;
    std::size_t questions;
    std::string del_type;  // "" when nothing may be sent
  };
  // The first answer confirms the deletion, and only then is a second question asked. Its answer
  // picks delType 2 for yes and 1 for no.
  const std::vector<Case> cases = {
      {{false}, 1, ""},
      {{true, false}, 2, "1"},
      {{true, true}, 2, "2"},
  };
  for (const Case& c : cases) {
    queue.take();  // fills queued by the previous round's reload
    web.answer("/api/get_user_friends2", kFriendsReply);
    lists.load_friend_list();
    const auto items = queue.take();
    web.answer("/api/get_friend_uin2", kNumberReply);
    // items[1] fills friend row 2, whose uin 2803938218 appears in the delete body.
    lists.serve_list_fill(items[1]);
    web.forget_requests();

    ScriptedOperator person(c.answers);
    FriendRow buddy;
    ASSERT_TRUE(lists.friends().row(2, buddy));
    // delete_friend returns true exactly when a delType was chosen and the request was sent.
    EXPECT_EQ(operations.delete_friend(buddy, person), !c.del_type.empty());
    ASSERT_EQ(person.questions().size(), c.questions);
    EXPECT_EQ(person.questions()[0], g("您真的要删除") + "2489288370" + g("吗？"));
    if (c.questions > 1) {
      EXPECT_EQ(person.questions()[1], g("是否将我在对方列表中删除？"));
    }
    const auto requests = web.requests();
    if (c.del_type.empty()) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].url, kApi + "/api/delete_friend");
    EXPECT_EQ(requests[0].method, "POST");
    // This body is plain form fields rather than an r= JSON parameter, and the delete is followed
    // by a friend list reload.
    EXPECT_EQ(requests[0].body, "tuin=2803938218&delType=" + c.del_type + "&vfwebqq=ae586cc90d83");
    EXPECT_EQ(requests[1].url, kApi + "/api/get_user_friends2");
  }
}

TEST_F(ContactsTest, ProfileItemsOnlyInform) {
  ScriptedOperator person;
  operations.show_unavailable(person);
  EXPECT_EQ(person.messages(), std::vector<std::string>{g("暂不开放,请联系联系管理员修复")});
  EXPECT_TRUE(web.requests().empty());
}

}  // namespace
}  // namespace novrel
