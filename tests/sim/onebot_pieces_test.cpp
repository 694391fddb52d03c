// OneBot message content and frame rendering of the simulator, checked case by case.
#include <gtest/gtest.h>

#include "onebot_message.h"

namespace {

using nlohmann::json;
using qqsim::ojson;

// Each case gives a message (a CQ string, a segment array, a lone segment object or another JSON
// type), the auto_escape flag, the expected plain text and a fragment that the reported problem
// must contain. For example, "a&#91;b&#93;&amp;c" unescapes to "a[b]&c". A face renders as "[face
// 178]", an image as "[pic 1.jpg]" and a share only as "[share]".
TEST(SimOneBotMessage, CqStringsAreReadAsTheStandardSays) {
  struct Case {
    json message;
    bool auto_escape;
    const char* text;     // plain text of the segments
    const char* problem;  // part of the problem, or "" for none
  };
  // With auto_escape true, a CQ code stays literal text. An unclosed code is kept as text and
  // flagged "unclosed". A face without an id still renders but is flagged "numeric". A lone
  // segment object is accepted but flagged "one segment", while a segment whose data is not an
  // object yields no text.
  const std::vector<Case> cases = {
      {"a&#91;b&#93;&amp;c", false, "a[b]&c", ""},
      {"[CQ:face,id=178]看[CQ:image,file=1.jpg]", false, "[face 178]看[pic 1.jpg]", ""},
      {"[CQ:share,title=等=号&#44;逗号,url=http://x/?a=1&amp;b=2]", false, "[share]", ""},
      {"[CQ:face,id=1]", true, "[CQ:face,id=1]", ""},
      {"半个[CQ:face,id=1", false, "半个[CQ:face,id=1", "unclosed"},
      {"[CQ:face]", false, "[face ]", "numeric"},
      {"", false, "", "empty"},
      {json::array(), false, "", "empty"},
      {json::parse(R"({"type":"text","data":{"text":"x"}})"), false, "x", "one segment"},
      {json::parse(R"([{"type":"text","data":"x"}])"), false, "", "not an object"},
      {json::parse(R"([{"type":"at","data":{"qq":"1"}},{"type":"text","data":{"text":" hi"}}])"),
       false, "[at 1] hi", ""},
      {42, false, "", "neither"},
  };
  for (const auto& c : cases) {
    qqsim::ParsedMessage parsed = qqsim::parse_message(c.message, c.auto_escape);
    EXPECT_EQ(qqsim::plain_text(parsed.segments), c.text) << c.message;
    // An empty expected problem means the parse must report none at all; otherwise the problem
    // only has to contain the fragment.
    if (*c.problem)
      EXPECT_NE(parsed.problem.find(c.problem), std::string::npos) << c.message << parsed.problem;
    else
      EXPECT_EQ(parsed.problem, "") << c.message;
  }
  // Only the first '=' splits a parameter from its value, so the title keeps "等=号". &#44; turns
  // back into a comma, and &amp; in the url into &.
  const auto share = qqsim::parse_message(
      "[CQ:share,title=等=号&#44;逗号,url=http://x/?a=1&amp;b=2]", false).segments[0]["data"];
  EXPECT_EQ(share["title"], "等=号,逗号");
  EXPECT_EQ(share["url"], "http://x/?a=1&b=2");
}

// Text segments escape '[', ']' and '&' but leave commas alone. Inside CQ parameters commas become
// &#44; as well, and parsing the result gives back equal segments.
TEST(SimOneBotMessage, CqStringOfSegmentsReadsBackToTheSameSegments) {
  const ojson segments = ojson::parse(
      R"([{"type":"text","data":{"text":"[x] & y,z"}},{"type":"face","data":{"id":"14"}},)"
      R"({"type":"share","data":{"title":"a,b]","url":"u&v"}}])");
  const std::string cq = qqsim::to_cq_string(segments);
  EXPECT_EQ(cq, "&#91;x&#93; &amp; y,z[CQ:face,id=14][CQ:share,title=a&#44;b&#93;,url=u&amp;v]");
  EXPECT_EQ(qqsim::parse_message(cq, false).segments, segments);
}

// WebQQ content pieces map as follows: a plain string becomes text, ["face",14] becomes a face
// whose id is the string "14", cface becomes an image named by its third element, and at becomes
// an at whose qq is a string.
TEST(SimOneBotMessage, WebqqPiecesBecomeSegments) {
  const json pieces = json::parse(R"(["看",["face",14],["cface","group","P.JPG"],["at",10001]," "])");
  EXPECT_EQ(qqsim::segments_from_pieces(pieces),
            ojson::parse(R"([{"type":"text","data":{"text":"看"}},)"
                         R"({"type":"face","data":{"id":"14"}},)"
                         R"({"type":"image","data":{"file":"P.JPG"}},)"
                         R"({"type":"at","data":{"qq":"10001"}},)"
                         R"({"type":"text","data":{"text":" "}}])"));
}

// Judging by the three calls, the first option renders the message as a CQ string, the second
// turns ids into strings and the third escapes non-ASCII characters.
TEST(SimOneBotFrame, IdsBecomeStringsOnlyWhereTheyAreIds) {
  const ojson frame = ojson::parse(
      R"({"time":1700000000,"self_id":1,"user_id":2,"message_id":-3,"interval":5000,)"
      R"("sender":{"user_id":2,"group_id":4,"age":0},"message":[{"type":"at","data":{"qq":"1"}}],)"
      R"("data":[{"user_id":5,"member_count":9}]})");
  // Id fields become strings wherever they sit: at the top, inside sender and inside array
  // elements, negative ones included. time, interval, age and member_count stay numbers, and the
  // message stays an array.
  const json strings = json::parse(qqsim::render_frame(frame, {false, true, false}));
  EXPECT_EQ(strings["self_id"], "1");
  EXPECT_EQ(strings["message_id"], "-3");
  EXPECT_EQ(strings["sender"]["group_id"], "4");
  EXPECT_EQ(strings["data"][0]["user_id"], "5");
  EXPECT_EQ(strings["time"], 1700000000);
  EXPECT_EQ(strings["interval"], 5000);
  EXPECT_EQ(strings["sender"]["age"], 0);
  EXPECT_EQ(strings["data"][0]["member_count"], 9);
  EXPECT_TRUE(strings["message"].is_array());

  // With only the CQ option set, the at segment becomes "[CQ:at,qq=1]" and user_id stays the
  // number 2.
  const json cq = json::parse(qqsim::render_frame(frame, {true, false, false}));
  EXPECT_EQ(cq["message"], "[CQ:at,qq=1]");
  EXPECT_EQ(cq["user_id"], 2);
  EXPECT_EQ(qqsim::render_frame(ojson{{"n", "é"}}, {false, false, true}), R"({"n":"\u00E9"})");
}

// A missing port defaults to "80" and a missing path to "/". The query stays part of the target.
// Rejected are any scheme other than ws, an empty host, an empty port and a port with non-digits.
TEST(SimOneBotFrame, ReverseAddressesAreParsed) {
  qqsim::WsUrl url;
  ASSERT_TRUE(qqsim::parse_ws_url("ws://127.0.0.1:8080/onebot/v11/ws?x=1", url));
  EXPECT_EQ(url.host, "127.0.0.1");
  EXPECT_EQ(url.port, "8080");
  EXPECT_EQ(url.target, "/onebot/v11/ws?x=1");
  ASSERT_TRUE(qqsim::parse_ws_url("ws://localhost", url));
  EXPECT_EQ(url.port, "80");
  EXPECT_EQ(url.target, "/");
  for (const char* bad : {"http://x:1/", "ws://:1/", "ws://x:/", "ws://x:1a/"})
    EXPECT_FALSE(qqsim::parse_ws_url(bad, url)) << bad;
}

}  // namespace
