// The simulator's own helpers, checked against independent computations.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "sim_util.h"
#include "world.h"

namespace {

// Builds upper-case hex, two characters per digest byte with the high nibble first, so the byte
// 0xAB becomes "AB"; the login digest it checks against is expected in upper case.
std::string md5_hex(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    s.push_back(d[out[i] >> 4]);
    s.push_back(d[out[i] & 15]);
  }
  return s;
}

// Returns the raw digest bytes rather than hex, 16 of them for MD5, so the result can be hashed
// again directly.
std::string md5_bytes(const std::string& bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

TEST(SimDigest, KeepsTheLowByteOfEachUtf16Unit) {
  struct Case {
    const char* password;
    std::string low_bytes;
  };
  // Each password's expected low bytes come from its UTF-16 units: "é" is U+00E9 and keeps E9
  // rather than its two UTF-8 bytes, and the emoji's surrogate pair leaves 3D and 00, so the
  // explicit length keeps the zero byte.
  for (const Case& c : std::vector<Case>{
           {"abc123", "abc123"},
           {"密码", std::string("\xC6\x01", 2)},  // U+5BC6 U+7801
           {"x😀", std::string("x\x3D\x00", 3)},   // surrogates D83D DE00
           {"é", std::string("\xE9", 1)},
       }) {
    // The expected digest is computed independently: MD5 twice over the low bytes, kept raw, then
    // upper-case hex of that result.
    std::string h = md5_hex(md5_bytes(md5_bytes(c.low_bytes)));
    // The salt is passed in lower case but the expected value hashes "!ABC", so login_digest must
    // upper-case the salt before appending it.
    EXPECT_EQ(qqsim::login_digest(c.password, "!abc"), md5_hex(h + "!ABC")) << c.password;
  }
}

TEST(SimJson, EscapesNonAsciiInUpperCaseButLeavesEscapedTextAlone) {
  qqsim::ojson value;
  value["t"] = "\\uabcd é 😀 \"q\"";
  EXPECT_EQ(qqsim::dump_escaped(value), R"({"t":"\\uabcd \u00E9 \uD83D\uDE00 \"q\""})");
  EXPECT_EQ(qqsim::dump_utf8(value), R"({"t":"\\uabcd é 😀 \"q\""})");
}

TEST(SimForm, DecodesPiecesAndReportsBrokenEscapes) {
  bool ok = true;
  // Five pieces give four entries because the empty piece between "&&" is dropped, while
  // "psessionid=" keeps an empty value; '+' turns into a space and the broken "%zz" stays verbatim
  // but clears ok.
  auto form = qqsim::parse_form("r=%7B%22a%22%3A1%7D&clientid=12+3&&psessionid=&bad=%zz", ok);
  ASSERT_EQ(form.size(), 4u);
  EXPECT_EQ(form[0], std::make_pair(std::string("r"), std::string("{\"a\":1}")));
  EXPECT_EQ(form[1].second, "12 3");
  EXPECT_EQ(form[2], std::make_pair(std::string("psessionid"), std::string()));
  EXPECT_EQ(form[3].second, "%zz");
  EXPECT_FALSE(ok);
  // With the third argument false, '+' stays literal and '?' is not a separator, yet percent
  // escapes still decode, so %E4%BD%A0 becomes 你; ok ends true after the earlier false, so
  // parse_form assigns it on success.
  auto query = qqsim::parse_form("cmd=1?t=5&msg=a+b%E4%BD%A0", ok, false);
  EXPECT_TRUE(ok);
  EXPECT_EQ(query[0].second, "1?t=5");
  EXPECT_EQ(query[1].second, "a+b你");
}

TEST(SimPicture, IsAPngOfTheRightSize) {
  std::string png = qqsim::render_text_png("AB12", 2);
  // 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk: length, type, 13 data bytes and
  // CRC.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR sits after the signature and its 4-byte length field, which puts width at 16 and height
  // at 20.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // For "AB12" at scale 2: (4*6 - 1 + 4) * 2 = 54.
  EXPECT_EQ(be32(16), (4 * 6 - 1 + 4) * 2);  // width: glyphs, gaps and margins, scaled
  // Height is one 7-row glyph plus margins, scaled: (7 + 4) * 2 = 22.
  EXPECT_EQ(be32(20), (7 + 4) * 2);
  // The final chunk has no data, so its type lies 8 bytes from the end, just before its 4-byte
  // CRC.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST(SimWorld, MalformedWorldsAreRefusedWithAReason) {
  for (const char* text : {
           R"([])",
           R"({"friends":[]})",
           R"({"account":{"qq":"10001"}})",
           R"({"account":{"qq":"1x","password":"p"}})",
           R"({"account":{"qq":"1","password":"p"},"friends":[{"nick":"n"}]})",
           R"({"account":{"qq":"1","password":"p"},"groups":[{"gid":"1","code":"2"}]})",
           R"({"account":{"qq":"1","password":"p"},"pictures":[5]})",
       }) {
    EXPECT_THROW(qqsim::world_from_json(nlohmann::json::parse(text)), std::runtime_error) << text;
  }
  // The friend's qq is a JSON number and comes back as the string "20"; the missing uin is filled
  // in.
  qqsim::World world = qqsim::world_from_json(
      nlohmann::json::parse(R"({"account":{"qq":"1","password":"p"},"friends":[{"qq":20}]})"));
  EXPECT_EQ(world.account.uin, "1");
  EXPECT_EQ(world.friends[0].qq, "20");
  EXPECT_FALSE(world.friends[0].uin.empty());
}

// Lookups go through maps; every change made through World must leave them answering like a
// scan of the vectors would, and a vector changed directly must not leave them stale.
TEST(SimWorld, LookupsFollowEveryChange) {
  // Person 12 is both a friend and a member of the first group, and 13 belongs to both groups, so
  // removals must only drop a person once no list still holds them.
  qqsim::World world = qqsim::world_from_json(nlohmann::json::parse(R"({
    "account": {"qq": "1", "password": "p"},
    "friends": [{"uin": "11", "qq": "101"}, {"uin": "12", "qq": "102"}],
    "groups": [{"gid": "21", "code": "31", "number": "41",
                "members": [{"uin": "12", "qq": "102"}, {"uin": "13", "qq": "103"}]},
               {"gid": "22", "code": "32", "number": "42",
                "members": [{"uin": "13", "qq": "103"}, {"uin": "14", "qq": "104"}]}],
    "pictures": ["A.JPG"]})"));
  auto expect_people = [&](std::initializer_list<std::pair<const char*, const char*>> present,
                           std::initializer_list<const char*> absent_uins) {
    for (const auto& [uin, qq] : present) {
      const qqsim::Person* by_uin = world.person_by_uin(uin);
      ASSERT_TRUE(by_uin) << uin;
      EXPECT_EQ(by_uin->qq, qq);
      const qqsim::Person* by_qq = world.person_by_qq(qq);
      ASSERT_TRUE(by_qq) << qq;
      EXPECT_EQ(by_qq->uin, uin);
    }
    for (const char* uin : absent_uins) EXPECT_FALSE(world.person_by_uin(uin)) << uin;
  };
  // The account itself answers person lookups under its qq "1".
  expect_people({{"1", "1"}, {"11", "101"}, {"12", "102"}, {"13", "103"}, {"14", "104"}}, {"15"});
  EXPECT_EQ(world.group_by_code("32")->number, "42");
  EXPECT_EQ(world.group_by_number("41")->gid, "21");
  EXPECT_FALSE(world.group_by_code("41"));  // a number is not a code

  EXPECT_TRUE(world.remove_friend("12"));
  EXPECT_FALSE(world.friend_by_uin("12"));
  EXPECT_EQ(world.friend_by_qq("101")->uin, "11");
  expect_people({{"12", "102"}}, {});  // still a member of the first group

  // remove_group is given the code, not the gid; dropping group 21 makes 12 vanish, while 13
  // survives through group 22.
  EXPECT_TRUE(world.remove_group("31"));  // the first group: later positions move down
  EXPECT_FALSE(world.group_by_gid("21"));
  EXPECT_EQ(world.group_by_number("42")->code, "32");
  expect_people({{"13", "103"}, {"14", "104"}}, {"12"});

  qqsim::Group& group = *world.group_by_gid("22");
  // A member whose uin is already present is refused.
  EXPECT_FALSE(world.add_member(group, {"14", "104", "x", ""}));  // already in
  EXPECT_TRUE(world.add_member(group, {"15", "105", "x", ""}));
  EXPECT_TRUE(world.remove_member_by_qq(group, "103"));
  EXPECT_TRUE(world.remove_member_by_uin(group, "14"));
  EXPECT_FALSE(world.remove_member_by_uin(group, "14"));
  expect_people({{"15", "105"}}, {"13", "14"});
  EXPECT_EQ(group.member_by_uin("15")->qq, "105");

  // A picture name already in the world is refused.
  EXPECT_FALSE(world.add_picture({"A.JPG", 0, ""}));
  EXPECT_TRUE(world.add_picture({"B.GIF", 0, ""}));
  EXPECT_TRUE(world.picture_by_name("B.GIF"));

  // Changed behind World's back: the lookups notice the new sizes.
  world.friends.push_back({"16", "106", "n", ""});
  // These pushes bypass World, so the lookups must notice the changed sizes rather than trust
  // their maps.
  group.members.push_back({"17", "107", "n", ""});
  EXPECT_EQ(world.friend_by_qq("106")->uin, "16");
  EXPECT_EQ(group.member_by_qq("107")->uin, "17");

  // A copy answers from its own vectors.
  qqsim::World copy = world;
  // The copy's lookups must point into its own vectors; if they pointed into the original's,
  // removing friend 11 here would show in both.
  copy.remove_friend("11");
  EXPECT_TRUE(world.friend_by_uin("11"));
  EXPECT_FALSE(copy.friend_by_uin("11"));
}

}  // namespace
