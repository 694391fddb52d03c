/*
 * Tests that incoming message segments, given as a JSON segment array or as a CQ string, become
 * the same robot text that the older poll decoder produced, and that robot replies become outgoing
 * segments. The parity test uses read_message_text on an equivalent poll element as the reference,
 * and compares make_message_text over parse_message and over parse_cq_string against it. The other
 * tests pin exact results: quoting that depends on the message kind, log-only labels for non-text
 * segments, cutting of huge text, parsing of malformed CQ codes and oddly shaped arrays, and
 * turning placeholders into faces, line breaks and pictures.
 */
#include "core/onebot/onebot_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/channel/event_decoder.h"
#include "core/onebot/onebot_pictures.h"
#include "core/text/charset.h"
#include "support/temp_folder.h"

namespace novrel::onebot {
namespace {

using nlohmann::json;

// Expected robot texts are GBK, as the cases below show, so readable UTF-8 literals are converted
// before they are compared.
std::string g(const std::string& utf8) {
  return utf8_to_gbk(utf8);
}

// The element a WebQQ channel server sends for a message whose pieces (after the font) are
// `pieces`, written as the server wrote them.
std::string webqq_element(const std::string& pieces) {
  // The raw string ends right after the font piece and its comma, so `pieces` must be valid JSON
  // array elements; the caller's pieces then follow the font in the content array.
  return R"({"poll_type":"message","value":{"from_uin":2741929222,"content":[["font",{"size":10,"color":"808080","style":[0,0,0],"name":"\u65B0\u5B8B\u4F53"}],)" +
         pieces + "]}}";
}

// Friend and Group map to their own poll kinds, and every other kind falls through to
// SessionMessage.
PollEventKind poll_kind(MessageKind kind) {
  return kind == MessageKind::Friend  ? PollEventKind::FriendMessage
         : kind == MessageKind::Group ? PollEventKind::GroupMessage
                                      : PollEventKind::SessionMessage;
}

// One message as the WebQQ server sent it and as OneBot implementations send it (segment
// array and CQ string): the robot must see the same text from all three.
struct ParityCase {
  const char* name;
  MessageKind kind;
  // JSON array elements placed after the font; onebot_array is parsed as JSON and cq_string as CQ
  // code.
  std::string webqq_pieces;
  std::string onebot_array;
  std::string cq_string;
};

TEST(OneBotMessageText, SameRobotTextAsTheWebQQPath) {
  // The array forms swap key order and give face ids both as strings and as numbers, so the
  // resulting text must not depend on either. In the escape case the CQ form writes &, [ and ] as
  // &amp;, &#91; and &#93;, which must decode to the plain characters the array carries.
  const std::vector<ParityCase> cases = {
      {"plain friend text", MessageKind::Friend, R"("hello")",
       R"([{"type":"text","data":{"text":"hello"}}])", "hello"},
      {"text and faces interleaved", MessageKind::Friend, R"("123",["face",1],"2343",["face",3])",
       R"([{"type":"text","data":{"text":"123"}},{"type":"face","data":{"id":"1"}},
           {"data":{"text":"2343"},"type":"text"},{"type":"face","data":{"id":3}}])",
       "123[CQ:face,id=1]2343[CQ:face,id=3]"},
      {"group text in Chinese with a face", MessageKind::Group,
       R"("\u867D\u7136\u6211\u77E5\u9053\u7FA4\u4E3B\uFF0C\u4F60\u7684\u82F1\u8BED\u4E0D\u9519\uFF0C\u4F46\u662F",["face",57])",
       R"([{"type":"text","data":{"text":"虽然我知道群主，你的英语不错，但是"}},{"type":"face","data":{"id":"57"}}])",
       "虽然我知道群主，你的英语不错，但是[CQ:face,id=57]"},
      {"session text keeps both quotes", MessageKind::Session, R"("ok?")",
       R"([{"type":"text","data":{"text":"ok?"}}])", "ok?"},
      {"quotes, backslash and line break stay escaped", MessageKind::Friend,
       R"("say \"hi\" \\ now\nthen")",
       R"([{"type":"text","data":{"text":"say \"hi\" \\ now\nthen"}}])", "say \"hi\" \\ now\nthen"},
      {"CQ escapes and brackets in text", MessageKind::Group, R"("a&b[c]d")",
       R"([{"type":"text","data":{"text":"a&b[c]d"}}])", "a&amp;b&#91;c&#93;d"},
      {"characters GBK cannot hold are dropped", MessageKind::Friend,
       R"("hi\uD83E\uDD16 \u00E9t\u00E9")", R"([{"type":"text","data":{"text":"hi🤖 été"}}])",
       "hi🤖 été"},
      {"friend message starting with a face has no text", MessageKind::Friend, R"(["face",14],"x")",
       R"([{"type":"face","data":{"id":"14"}},{"type":"text","data":{"text":"x"}}])",
       "[CQ:face,id=14]x"},
      {"learning command", MessageKind::Friend, R"("\u5B66\u4E60 \u4F60\u597D|\u597D")",
       R"([{"type":"text","data":{"text":"学习 你好|好"}}])", "学习 你好|好"},
  };
  for (const ParityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The decoder's output on the poll element is the reference that both new parsers must
    // reproduce exactly.
    const std::string expected =
        read_message_text(webqq_element(c.webqq_pieces), poll_kind(c.kind));
    // ASSERT_TRUE ends this case before the dereference if the array is rejected.
    const std::optional<Segments> array = parse_message(json::parse(c.onebot_array));
    ASSERT_TRUE(array);
    EXPECT_EQ(make_message_text(*array, c.kind).text, expected);
    EXPECT_EQ(make_message_text(parse_cq_string(c.cq_string), c.kind).text, expected);
  }
}

TEST(OneBotMessageText, FixedTextsOfTheDecoderShapes) {
  const Segments hello = parse_cq_string("hello");
  // A friend message loses its opening quote but keeps the closing one, while a group message
  // keeps both: "hello" becomes hello" for a friend and "hello" for a group.
  EXPECT_EQ(make_message_text(hello, MessageKind::Friend).text, "hello\"");
  EXPECT_EQ(make_message_text(hello, MessageKind::Group).text, "\"hello\"");
  // Pieces are joined with commas, and a face becomes ["face",14] with a numeric id after the
  // quoted text.
  EXPECT_EQ(make_message_text(parse_cq_string("hi[CQ:face,id=14]"), MessageKind::Group).text,
            "\"hi\",[\"face\",14]");
  EXPECT_EQ(make_message_text(parse_cq_string("你好"), MessageKind::Friend).text, g("你好") + "\"");
}

TEST(OneBotMessageText, OtherSegmentsShowOnlyInTheLogText) {
  const json at_message = json::parse(
      R"([{"type":"at","data":{"qq":"1000000001"}},{"type":"text","data":{"text":" hi"}},
          {"type":"image","data":{"file":"a.jpg","sub_type":0,"url":"http://x/?a=1&b=2"}},
          {"type":"reply","data":{"id":"-12"}},{"type":"at","data":{"qq":"all"}},
          {"type":"face","data":{"id":"nope","raw":{"faceIndex":1}}},{"type":"weird"}])");
  // The robot text keeps only the text segment, so every at, image, reply, face and unknown
  // segment disappears from it. The log text labels each segment in order: an at shows its number,
  // "all" gets its own label, a face with an unusable id still gets the face label, and an unknown
  // type shows its own name in brackets.
  const MessageText text = make_message_text(*parse_message(at_message), MessageKind::Group);
  EXPECT_EQ(text.text, "\" hi\"");
  EXPECT_EQ(text.log_text,
            g(R"("[@1000000001]"," hi","[图片]","[回复]","[@全体成员]","[表情]","[weird]")"));

  const MessageText picture_only =
      make_message_text(parse_cq_string("[CQ:image,file=x.png]"), MessageKind::Friend);
  // With no text segment at all, the robot text is empty rather than a lone closing quote, while
  // the log text still follows the friend shape.
  EXPECT_EQ(picture_only.text, "");
  EXPECT_EQ(picture_only.log_text, g("[图片]\""));
}

TEST(OneBotMessageText, HugeTextsAreCutAtACharacterBoundary) {
  std::string huge = "a";
  // 20000 three-byte characters plus one byte give about 60 KB of UTF-8, far past the limit.
  for (int i = 0; i < 20000; ++i) huge += "你";
  const Segments segments = {{"text", {{"text", huge}}}, {"text", {{"text", "tail"}}}};
  // 1 + 3 * 5461 bytes of UTF-8 fit in the limit; the tail after it is left empty.
  std::string expected = "\"a";
  // With the leading "a", 5461 characters make 16384 bytes; a 5462nd character would need 16387,
  // so the cut falls between whole characters and never inside one.
  for (int i = 0; i < 5461; ++i) expected += g("你");
  // The tail segment still appears as an empty quoted piece after a comma, because the limit is
  // already used up.
  expected += "\",\"\"";
  EXPECT_EQ(make_message_text(segments, MessageKind::Group).text, expected);
}

TEST(OneBotMessageParse, CqStringsIncludingMalformedCodes) {
  struct Case {
    const char* input;
    Segments expected;
  };
  // Inside values, &#44; and &amp; decode and any "=" after the first stays in the value. In plain
  // text &#91; and &#93; decode but &#44; stays literal, and spaces are kept. An unclosed code, an
  // empty type or bracketed text that is not a CQ code stays text; a second "[CQ:" restarts
  // parsing, so only the inner code counts. Empty input gives no segments.
  const std::vector<Case> cases = {
      {"[CQ:face,id=178]看看[CQ:image,file=123.jpg]",
       {{"face", {{"id", "178"}}}, {"text", {{"text", "看看"}}}, {"image", {{"file", "123.jpg"}}}}},
      {"[CQ:share,title=a=b&#44;c&amp;d,url=http://x/?a=1&amp;b=2]",
       {{"share", {{"title", "a=b,c&d"}, {"url", "http://x/?a=1&b=2"}}}}},
      {"[CQ:shake]", {{"shake", {}}}},
      {"x &#44; [CQ:at,qq=1]   .r",
       {{"text", {{"text", "x &#44; "}}}, {"at", {{"qq", "1"}}}, {"text", {{"text", "   .r"}}}}},
      {"[CQ:face,id=1", {{"text", {{"text", "[CQ:face,id=1"}}}}},
      {"[CQ:[CQ:face,id=2]", {{"text", {{"text", "[CQ:"}}}, {"face", {{"id", "2"}}}}},
      {"[CQ:]x", {{"text", {{"text", "[CQ:]x"}}}}},
      {"[a]&#91;b&#93;", {{"text", {{"text", "[a][b]"}}}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(parse_cq_string(c.input), c.expected);
  }
}

TEST(OneBotMessageParse, SegmentArraysOfAnyShape) {
  // Entries that are not objects, or whose type is missing or not a string, are skipped. A missing
  // or non-object data gives a segment with no fields. Number and boolean values become strings,
  // while the nested array under raw is dropped.
  const json array = json::parse(R"([
      {"data":{"id":"14"},"type":"face"}, "stray", 5, {"type":7}, {"data":{}},
      {"type":"image","data":{"file":"a","sub_type":1,"file_size":"10","flag":true,"raw":[1]}},
      {"type":"text"}, {"type":"text","data":"not an object"}])");
  const Segments expected = {
      {"face", {{"id", "14"}}},
      {"image", {{"file", "a"}, {"file_size", "10"}, {"flag", "true"}, {"sub_type", "1"}}},
      {"text", {}},
      {"text", {}},
  };
  EXPECT_EQ(parse_segment_array(array), expected);
  // parse_message returns nothing for input that is not an array, here a number and an object.
  EXPECT_FALSE(parse_message(json(12)));
  EXPECT_FALSE(parse_message(json::object()));
}

TEST(OneBotOutgoing, RobotTextBecomesSegments) {
  // Only [pic2] resolves, so the other picture codes test the case where the lookup fails.
  const PictureResolver pictures = [](std::string_view code) -> std::optional<std::string> {
    if (code == "[pic2]") return "/work/pictures/b.png";
    return std::nullopt;
  };
  struct Case {
    std::string input;
    std::string expected;
  };
  // [bq1] to [bq134] in any letter case become faces with string ids, but [bq0] and [bq135] stay
  // text. [vxname] takes the robot name. [enter], CR LF and LF become LF, while a lone CR and a
  // tab are kept. A picture code becomes a file URI only when it resolves and nothing comes before
  // it. An empty input gives an empty array.
  const std::vector<Case> cases = {
      {"hi", R"([{"type":"text","data":{"text":"hi"}}])"},
      {"hi[bq14]", R"([{"type":"text","data":{"text":"hi"}},{"type":"face","data":{"id":"14"}}])"},
      {"[bq1][BQ2]ok", R"([{"type":"face","data":{"id":"1"}},{"type":"face","data":{"id":"2"}},
                           {"type":"text","data":{"text":"ok"}}])"},
      {"a\"b", R"([{"type":"text","data":{"text":"a\"b"}}])"},
      {"one[enter]two\r\nthree\nfour\rfive\tsix",
       R"([{"type":"text","data":{"text":"one\ntwo\nthree\nfour\rfive\tsix"}}])"},
      {"x\\y", R"([{"type":"text","data":{"text":"x\\y"}}])"},
      {"[vxname]说[bq0][bq135]", R"([{"type":"text","data":{"text":"小\"V\\说[bq0][bq135]"}}])"},
      {"[pic2]", R"([{"type":"image","data":{"file":"file:///work/pictures/b.png"}}])"},
      {"[pic9]", R"([{"type":"text","data":{"text":"[pic9]"}}])"},
      {" [pic2]", R"([{"type":"text","data":{"text":" [pic2]"}}])"},
      {"", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Text and robot name go in as GBK, and the expected JSON is UTF-8, so the output is converted
    // back to UTF-8.
    EXPECT_EQ(outgoing_segments(g(c.input), g("小\"V\\"), pictures), json::parse(c.expected));
  }
}

TEST(OneBotOutgoing, GbkTrailBytesThatLookLikeBackslashesSurvive) {
  // 0x5C is a valid second byte in GBK: the character must not be split or doubled.
  const std::string text = g("抃乗") + "\\" + g("[bq5]嘰\"");
  // The one real backslash stays a single backslash at the end of the first text segment. Neither
  // character's trail byte is doubled or split off, and the final quote passes through unchanged.
  EXPECT_EQ(
      outgoing_segments(text, ""),
      json::parse(R"([{"type":"text","data":{"text":"抃乗\\"}},{"type":"face","data":{"id":"5"}},
                           {"type":"text","data":{"text":"嘰\""}}])"));
}

TEST(OneBotOutgoing, CustomPicturesComeFromThePicturesFolderInNameOrder) {
  const novrel::testing::TempFolder work("onebot-pictures");
  const std::filesystem::path folder = work.path() / kPictureFolder;
  std::filesystem::create_directory(folder);
  // An upper-case extension and a text file are mixed in to test filtering and case handling.
  for (const char* name : {"b.PNG", "a.jpg", "notes.txt", "c.gif"}) {
    novrel::testing::write_bytes(folder / name, "x");
  }
  std::filesystem::create_directory(folder / "d.png");  // a folder, not a picture
  const PictureResolver pictures = folder_pictures(folder);
  auto image = [](const std::filesystem::path& file) {
    return json::array({{{"type", "image"}, {"data", {{"file", "file://" + file.string()}}}}});
  };
  // Numbers follow name order over picture files only: a.jpg, b.PNG, c.gif. The text file and the
  // folder named d.png are skipped, and the upper-case .PNG still counts.
  EXPECT_EQ(outgoing_segments("[pic1]", "", pictures), image(folder / "a.jpg"));
  EXPECT_EQ(outgoing_segments("[pic2]", "", pictures), image(folder / "b.PNG"));
  EXPECT_EQ(outgoing_segments("[pic3]", "", pictures), image(folder / "c.gif"));
  // Only three pictures exist, so [pic4] stays plain text.
  EXPECT_EQ(outgoing_segments("[pic4]", "", pictures),
            json::parse(R"([{"type":"text","data":{"text":"[pic4]"}}])"));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(list_pictures(work.path() / "missing").empty());
}

}  // namespace
}  // namespace novrel::onebot
