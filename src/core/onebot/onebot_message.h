// OneBot message content: both wire forms (CQ-code string and segment array) read into
// segments, the robot text the reply rules see, and the robot's outgoing text turned into a
// segment array. Pure functions; safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace novrel::onebot {

// One message segment. `data` keeps the scalar values as UTF-8 text (numbers in decimal,
// booleans as "true"/"false"); nested objects and arrays are left out.
struct MessageSegment {
  std::string type;
  std::vector<std::pair<std::string, std::string>> data;

  // The value of `key`, or nullopt when the segment has none.
  std::optional<std::string> value(std::string_view key) const;

  bool operator==(const MessageSegment&) const = default;
};

using Segments = std::vector<MessageSegment>;

// "[CQ:face,id=14]hi &amp; bye" and the like. Text outside codes is unescaped (&amp; &#91;
// &#93;), parameter values also &#44;. A "[" that does not open a well-formed code is text.
Segments parse_cq_string(std::string_view utf8);

// A JSON array of {"type":..., "data":{...}} objects in any key order. Elements that are not
// objects with a string "type" are left out; a missing or non-object "data" reads as empty.
Segments parse_segment_array(const nlohmann::json& array);

// Either form, chosen by the JSON type of `message`; nullopt when it is neither a string
// nor an array.
std::optional<Segments> parse_message(const nlohmann::json& message);

// Which robot message a OneBot message stands for.
enum class MessageKind { Friend, Group, Session };

// The texts the robot keeps of one received message, both GBK.
struct MessageText {
  // What the reply rules, learning and plug-ins get: exactly the text the WebQQ path makes of
  // the same text pieces and faces (JSON strings, ["face",N], a friend message's trailing
  // quote, a group or session message's two quotes). Other segments leave no trace here.
  std::string text;
  // The same with a short placeholder piece ("[图片]", "[@N]", ...) where other segments
  // stood; for the message box log.
  std::string log_text;
};

// Text beyond this many UTF-8 bytes per message is cut off: the \u reader shared with the WebQQ
// path takes time that grows with the square of the length.
inline constexpr std::size_t kMaxTextBytes = 16 * 1024;

MessageText make_message_text(const Segments& segments, MessageKind kind);

// The content array a WebQQ channel server would have sent for these segments: the font
// element, then text pieces as JSON strings (non-ASCII as \uXXXX) and ["face",N] elements;
// text pieces together hold at most kMaxTextBytes.
// With `placeholders`, other segments appear as text pieces holding their placeholder.
std::string webqq_content(const Segments& segments, bool placeholders);

// The GBK placeholder of a segment other than text and face ("[图片]", "[@123]", ...).
std::string segment_placeholder(const MessageSegment& segment);

// Resolves a custom picture's send code ("[pic3]") to the picture's local file (a path as
// the file system spells it); nullopt when there is no such picture.
using PictureResolver = std::function<std::optional<std::string>(std::string_view send_code)>;

// The robot's outgoing GBK text as a segment array (UTF-8 JSON) for send_private_msg and
// send_group_msg: "[vxname]", "[enter]", CR LF and "[bqN]" read exactly as for WebQQ; text
// pieces become "text" segments, faces "face" segments with the id as a string. A text that
// is exactly a picture's send code becomes one "image" segment with a file:// address.
nlohmann::json outgoing_segments(std::string_view gbk_text, std::string_view robot_name,
                                 const PictureResolver& pictures = {});

}  // namespace novrel::onebot
