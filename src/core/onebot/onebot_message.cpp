/*
 * Converts OneBot message content both ways. Incoming content, as a CQ-code string or a segment
 * array, becomes a list of MessageSegment entries. webqq_content renders that list into the
 * content array that read_message_text already understands, and make_message_text runs it twice,
 * once without and once with placeholders for other segments. Outgoing GBK text goes through
 * encode_content; the JSON list it produces is unwrapped into text and face segments, unless the
 * whole text is a picture's send code.
 */
#include "core/onebot/onebot_message.h"

#include <charconv>
#include <cstdint>

#include "core/channel/event_decoder.h"
#include "core/outgoing/content_encoder.h"
#include "core/text/charset.h"

namespace novrel::onebot {
namespace {

using nlohmann::json;

// The font element a WebQQ channel server put before every message's pieces.
constexpr std::string_view kFontElement =
    R"(["font",{"size":10,"color":"000000","style":[0,0,0],"name":"\u5B8B\u4F53"}])";

// Numbers keep their JSON spelling (14 gives "14", 1.5 gives "1.5"); null, objects and arrays give
// "".
std::string scalar_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  return {};
}

bool is_scalar(const json& value) {
  return value.is_string() || value.is_boolean() || value.is_number();
}

// Replaces the CQ escapes; &#44; only where `in_value` (inside a code's parameter).
std::string cq_unescape(std::string_view text, bool in_value) {
  std::string out;
  out.reserve(text.size());
  // Each escape is five bytes: the `i += 4` plus the loop's `++i` steps past all of it. An '&'
  // that starts no known escape is copied unchanged.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const std::string_view rest = text.substr(i);
      if (rest.starts_with("&amp;")) {
        out.push_back('&');
        i += 4;
        continue;
      }
      if (rest.starts_with("&#91;")) {
        out.push_back('[');
        i += 4;
        continue;
      }
      if (rest.starts_with("&#93;")) {
        out.push_back(']');
        i += 4;
        continue;
      }
      if (in_value && rest.starts_with("&#44;")) {
        out.push_back(',');
        i += 4;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The code "[CQ:...]" whose inside (between "[CQ:" and "]") is `inside`; nullopt when the
// inside is not a well-formed code.
std::optional<MessageSegment> parse_cq_code(std::string_view inside) {
  // A '[' inside means another "[" came before this ']', as in "[CQ:a[CQ:face,id=1]". Refusing
  // lets the caller move on one byte and still find the inner code.
  if (inside.find('[') != std::string_view::npos) return std::nullopt;
  const std::size_t comma = inside.find(',');
  MessageSegment segment;
  segment.type = std::string(inside.substr(0, comma));
  if (segment.type.empty()) return std::nullopt;
  if (comma == std::string_view::npos) return segment;
  std::string_view params = inside.substr(comma + 1);
  while (true) {
    const std::size_t next = params.find(',');
    const std::string_view param = params.substr(0, next);
    const std::size_t equals = param.find('=');
    // A parameter with no '=' or an empty name is dropped. The type and the parameter names are
    // not unescaped; only the values are.
    if (equals != std::string_view::npos && equals > 0) {
      segment.data.emplace_back(std::string(param.substr(0, equals)),
                                cq_unescape(param.substr(equals + 1), true));
    }
    if (next == std::string_view::npos) break;
    params.remove_prefix(next + 1);
  }
  return segment;
}

void add_text(Segments& segments, std::string text) {
  // Dropping empty text keeps adjacent codes from producing empty text segments between them.
  if (text.empty()) return;
  segments.push_back(MessageSegment{"text", {{"text", std::move(text)}}});
}

// A face id as a number, or nullopt when it is not a plain non-negative decimal number.
std::optional<std::uint64_t> face_number(const MessageSegment& segment) {
  const std::optional<std::string> id = segment.value("id");
  // At most nine digits always fit in the integer. Signs, spaces and an empty id fail, so "-1" and
  // "+1" both give nullopt.
  if (!id || id->empty() || id->size() > 9) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(id->data(), id->data() + id->size(), number);
  if (error != std::errc() || end != id->data() + id->size()) return std::nullopt;
  return number;
}

// A UTF-8 text as a JSON string the way the WebQQ servers wrote it: non-ASCII characters as
// \uXXXX escapes with upper-case digits (surrogate pairs beyond the BMP).
std::string webqq_string(const std::string& utf8) {
  std::string text = json(utf8).dump(-1, ' ', true, json::error_handler_t::ignore);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u') {
      for (std::size_t k = i + 2; k < i + 6 && k < text.size(); ++k) {
        if (text[k] >= 'a' && text[k] <= 'f') text[k] = static_cast<char>(text[k] - 'a' + 'A');
      }
      i += 5;
    } else {
      ++i;
    }
  }
  return text;
}

std::string placeholder_utf8(const MessageSegment& segment) {
  const std::string& type = segment.type;
  if (type == "at") {
    const std::string qq = segment.value("qq").value_or("");
    return qq == "all" ? "[@全体成员]" : "[@" + qq + "]";
  }
  struct Name {
    std::string_view type;
    std::string_view shown;
  };
  static constexpr Name kNames[] = {
      {"image", "[图片]"},  {"face", "[表情]"},        {"mface", "[表情]"},
      {"reply", "[回复]"},  {"record", "[语音]"},      {"video", "[视频]"},
      {"file", "[文件]"},   {"forward", "[合并转发]"}, {"node", "[合并转发]"},
      {"json", "[卡片]"},   {"xml", "[卡片]"},         {"share", "[分享]"},
      {"music", "[音乐]"},  {"location", "[位置]"},    {"contact", "[名片]"},
      {"poke", "[戳一戳]"}, {"shake", "[窗口抖动]"},   {"dice", "[骰子]"},
      {"rps", "[猜拳]"},    {"markdown", "[消息]"},
  };
  // A type not in the table shows as its own name in brackets, e.g. "[foo]".
  for (const Name& name : kNames) {
    if (name.type == type) return std::string(name.shown);
  }
  return "[" + type + "]";
}

}  // namespace

std::optional<std::string> MessageSegment::value(std::string_view key) const {
  // With duplicate keys the first one wins.
  for (const auto& [name, text] : data) {
    if (name == key) return text;
  }
  return std::nullopt;
}

Segments parse_cq_string(std::string_view utf8) {
  Segments segments;
  std::string pending;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t open = utf8.find("[CQ:", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = utf8.find(']', open);
    // With no closing ']' left, the rest of the input, "[CQ:" included, becomes plain text below.
    if (close == std::string_view::npos) break;
    // The search for ']' starts at the "[CQ:", so the inside handed over runs up to the first ']'
    // after it.
    std::optional<MessageSegment> code = parse_cq_code(utf8.substr(open + 4, close - open - 4));
    // A malformed code keeps everything up to and including its '[' as text, and the scan resumes
    // one byte later.
    if (!code) {
      pending += cq_unescape(utf8.substr(pos, open + 1 - pos), false);
      pos = open + 1;
      continue;
    }
    pending += cq_unescape(utf8.substr(pos, open - pos), false);
    add_text(segments, std::move(pending));
    pending.clear();
    segments.push_back(std::move(*code));
    pos = close + 1;
  }
  pending += cq_unescape(utf8.substr(pos), false);
  add_text(segments, std::move(pending));
  return segments;
}

Segments parse_segment_array(const json& array) {
  Segments segments;
  if (!array.is_array()) return segments;
  for (const json& element : array) {
    if (!element.is_object()) continue;
    const auto type = element.find("type");
    if (type == element.end() || !type->is_string()) continue;
    MessageSegment segment;
    segment.type = type->get<std::string>();
    const auto data = element.find("data");
    if (data != element.end() && data->is_object()) {
      for (const auto& [key, value] : data->items()) {
        // Nested objects and arrays in data are dropped, since only scalars can be kept as text.
        if (is_scalar(value)) segment.data.emplace_back(key, scalar_text(value));
      }
    }
    segments.push_back(std::move(segment));
  }
  return segments;
}

std::optional<Segments> parse_message(const json& message) {
  if (message.is_string()) return parse_cq_string(message.get_ref<const std::string&>());
  if (message.is_array()) return parse_segment_array(message);
  return std::nullopt;
}

std::string webqq_content(const Segments& segments, bool placeholders) {
  std::string content = "[";
  content += kFontElement;
  std::size_t budget = kMaxTextBytes;
  for (const MessageSegment& segment : segments) {
    if (segment.type == "text") {
      std::string text = segment.value("text").value_or("");
      if (text.size() > budget) {
        std::size_t keep = budget;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        text.resize(keep);
      }
      // The budget is shared by all pieces. Once it is used up, later text pieces still appear,
      // but as "".
      budget -= text.size();
      content += ',';
      content += webqq_string(text);
      continue;
    }
    if (segment.type == "face") {
      // A face whose id is not a plain number falls through and is treated like any other segment.
      if (const std::optional<std::uint64_t> number = face_number(segment)) {
        content += ",[\"face\",";
        content += std::to_string(*number);
        content += ']';
        continue;
      }
    }
    // Without placeholders, segments other than text and face leave nothing in the content.
    if (placeholders) {
      content += ',';
      content += webqq_string(placeholder_utf8(segment));
    }
  }
  content += ']';
  return content;
}

std::string segment_placeholder(const MessageSegment& segment) {
  return utf8_to_gbk(placeholder_utf8(segment));
}

MessageText make_message_text(const Segments& segments, MessageKind kind) {
  const PollEventKind poll_kind = kind == MessageKind::Friend  ? PollEventKind::FriendMessage
                                  : kind == MessageKind::Group ? PollEventKind::GroupMessage
                                                               : PollEventKind::SessionMessage;
  // The same segments are rendered twice, once without and once with placeholders, and both go
  // through the shared reader with the poll kind that matches `kind`.
  auto read = [&](bool placeholders) {
    const std::string element = "{\"content\":" + webqq_content(segments, placeholders) + "}";
    return read_message_text(element, poll_kind);
  };
  MessageText text;
  text.text = read(false);
  text.log_text = read(true);
  return text;
}

json outgoing_segments(std::string_view gbk_text, std::string_view robot_name,
                       const PictureResolver& pictures) {
  json segments = json::array();
  if (pictures) {
    // Only a text that matches a send code as a whole becomes an image; any other text goes on to
    // encode_content.
    if (const std::optional<std::string> file = pictures(gbk_text)) {
      segments.push_back({{"type", "image"}, {"data", {{"file", "file://" + *file}}}});
      return segments;
    }
  }
  // The WebQQ content items are a JSON list nested in a JSON string: undo both levels.
  const std::string items = gbk_to_utf8(encode_content(gbk_text, robot_name));
  // An empty encoding gives an empty array, so nothing is sent.
  if (items.empty()) return segments;
  std::string outer = "\"[";
  for (const char c : items) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      outer += "\\\\u00";
      outer += kHex[byte >> 4];
      outer += kHex[byte & 0x0F];
    } else {
      outer += c;
    }
  }
  outer += "]\"";
  // The quotes and brackets turn the items into one JSON string literal. Parsing it gives the
  // list's text, and parsing that gives the list.
  const json inner = json::parse(outer, nullptr, false);
  const json pieces =
      inner.is_string() ? json::parse(inner.get<std::string>(), nullptr, false) : json(nullptr);
  // If either parse fails, the whole text is sent as one text segment in UTF-8.
  if (!pieces.is_array()) {
    segments.push_back({{"type", "text"}, {"data", {{"text", gbk_to_utf8(gbk_text)}}}});
    return segments;
  }
  for (const json& piece : pieces) {
    if (piece.is_string()) {
      // Empty text pieces are skipped. Only two-element arrays with an integer second element
      // become faces (["face",14] gives id "14"), and any other piece is dropped.
      if (piece.get_ref<const std::string&>().empty()) continue;
      segments.push_back({{"type", "text"}, {"data", {{"text", piece}}}});
    } else if (piece.is_array() && piece.size() == 2 && piece[1].is_number_integer()) {
      segments.push_back(
          {{"type", "face"}, {"data", {{"id", std::to_string(piece[1].get<long long>())}}}});
    }
  }
  return segments;
}

}  // namespace novrel::onebot
