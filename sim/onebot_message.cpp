/*
 * Converts OneBot message content between segment arrays, CQ-code strings and readable text,
 * checks the messages that actions give, and renders frames in a connection's format. Segments are
 * built with segment(), and add_text merges neighbouring text into one text segment. escape and
 * unescape mirror each other for the &, [ and ] entities and, in parameter values, the comma
 * entity; to_cq_string writes these and parse_cq_string reads them. parse_message keeps a single
 * problem string, so a later problem overwrites an earlier one.
 */
#include "onebot_message.h"

#include <set>

namespace qqsim {
namespace {

ojson segment(const std::string& type, ojson data) {
  ojson s;
  s["type"] = type;
  s["data"] = std::move(data);
  return s;
}

ojson text_segment(const std::string& text) {
  return segment("text", ojson{{"text", text}});
}

// A string gives its content, null gives empty text, and any other value gives its JSON text, so
// 14 gives "14" and true gives "true".
std::string value_text(const ojson& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

// Works in one pass per character, so an '&' that this function writes is never escaped again.
// Commas become &#44; only in comma mode, because parameters are comma-separated and text is not.
// Example: "a,[b]" gives "a,&#91;b&#93;" as text and "a&#44;&#91;b&#93;" as a value.
std::string escape(const std::string& text, bool comma) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '[': out += "&#91;"; break;
      case ']': out += "&#93;"; break;
      case ',':
        out += comma ? "&#44;" : ",";
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

// At each position it decodes one known five-byte entity, or else copies one byte. Other entities
// such as &lt; pass through unchanged. Without comma mode, &#44; also stays as written, which
// matches what escape writes for text.
std::string unescape(const std::string& text, bool comma) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // compare clamps the length to what is left of the text, so an entity cut off at the end never
    // matches.
    auto starts = [&](const char* s) { return text.compare(i, std::char_traits<char>::length(s), s) == 0; };
    if (starts("&amp;")) {
      out.push_back('&');
      i += 5;
    } else if (starts("&#91;")) {
      out.push_back('[');
      i += 5;
    } else if (starts("&#93;")) {
      out.push_back(']');
      i += 5;
    } else if (comma && starts("&#44;")) {
      out.push_back(',');
      i += 5;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Appends text to the segments, joining it with a text segment just before.
void add_text(ojson& segments, const std::string& text) {
  // Empty text adds nothing, so this function never creates an empty text segment. Adding "a" and
  // then "b" gives one segment with text "ab".
  if (text.empty()) return;
  if (!segments.empty() && segments.back()["type"] == "text") {
    segments.back()["data"]["text"] = segments.back()["data"]["text"].get<std::string>() + text;
    return;
  }
  segments.push_back(text_segment(text));
}

// Plain text before each "[CQ:" is unescaped and added. The code up to the next ']' becomes a
// segment: its type is the part before the first comma, and its data holds each name=value
// parameter, with the value unescaped in comma mode. Example: "hi[CQ:face,id=14]" gives a text
// segment "hi" and a face segment with id "14".
ParsedMessage parse_cq_string(const std::string& text) {
  ParsedMessage parsed;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find("[CQ:", at);
    if (open == std::string::npos) {
      add_text(parsed.segments, unescape(text.substr(at), false));
      break;
    }
    add_text(parsed.segments, unescape(text.substr(at, open - at), false));
    std::size_t close = text.find(']', open);
    if (close == std::string::npos) {
      // Without a closing ']' the rest of the input is kept as text without unescaping, and
      // parsing stops.
      parsed.problem = "unclosed CQ code at byte " + std::to_string(open);
      add_text(parsed.segments, text.substr(open));
      break;
    }
    std::string inner = text.substr(open + 4, close - open - 4);
    std::size_t comma = inner.find(',');
    std::string type = inner.substr(0, comma);
    ojson data = ojson::object();
    while (comma != std::string::npos) {
      std::size_t next = inner.find(',', comma + 1);
      // The last parameter runs to the end of inner, because npos is passed as the length; any
      // other parameter stops before the next comma.
      std::string param = inner.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
      std::size_t eq = param.find('=');
      // A parameter with no '=' or an empty name is noted and dropped, and the loop goes on with
      // the next one; a repeated name keeps its later value.
      if (eq == std::string::npos || eq == 0) {
        parsed.problem = "CQ code parameter \"" + param + "\" has no name=value";
      } else {
        data[param.substr(0, eq)] = unescape(param.substr(eq + 1), true);
      }
      comma = next;
    }
    if (type.empty()) parsed.problem = "CQ code without a type";
    // The segment is added even when its type is empty; only the problem records that case.
    parsed.segments.push_back(segment(type, std::move(data)));
    at = close + 1;
  }
  return parsed;
}

// True for an empty array and when every segment is text with empty text; any other segment type,
// such as a face, makes the message non-empty.
bool is_empty_message(const ojson& segments) {
  for (const auto& s : segments)
    if (s["type"] != "text" || !value_text(s["data"].value("text", ojson(""))).empty()) return false;
  return true;
}

}  // namespace

// Face and at ids are dumped and reparsed into ojson and then read with value_text, so ["face",14]
// and ["face","14"] both give id "14".
ojson segments_from_pieces(const nlohmann::json& pieces) {
  ojson segments = ojson::array();
  for (const auto& piece : pieces) {
    if (piece.is_string()) {
      add_text(segments, piece.get<std::string>());
    } else if (piece.is_array() && piece.size() >= 2 && piece[0] == "face") {
      segments.push_back(segment("face", ojson{{"id", value_text(ojson::parse(piece[1].dump()))}}));
    } else if (piece.is_array() && piece.size() >= 2 && piece[0] == "cface") {
      // The file name is the last element of the cface piece, however many elements the piece has.
      const auto& name = piece[piece.size() - 1];
      segments.push_back(
          segment("image", ojson{{"file", name.is_string() ? name.get<std::string>() : name.dump()}}));
    } else if (piece.is_array() && piece.size() >= 2 && piece[0] == "at") {
      segments.push_back(segment("at", ojson{{"qq", value_text(ojson::parse(piece[1].dump()))}}));
    }
  }
  return segments;
}

// Text is escaped without commas. Any other segment becomes [CQ:type,key=value...] with values
// escaped including commas, and data that is missing or not an object gives just [CQ:type].
// Example: text "a]" followed by face 14 gives "a&#93;[CQ:face,id=14]".
std::string to_cq_string(const ojson& segments) {
  std::string out;
  for (const auto& s : segments) {
    const std::string type = s.value("type", std::string());
    const ojson data = s.contains("data") && s["data"].is_object() ? s["data"] : ojson::object();
    if (type == "text") {
      out += escape(value_text(data.value("text", ojson(""))), false);
      continue;
    }
    out += "[CQ:" + type;
    for (const auto& [key, value] : data.items()) out += "," + key + "=" + escape(value_text(value), true);
    out += "]";
  }
  return out;
}

// With auto_escape a string becomes one text segment; without it the string is parsed as CQ codes.
// Each element of an array or single object is checked, bad segments are skipped with a problem
// noted, and null or missing data becomes an empty object. Text and face segments are then
// checked, and a message with no other problem can still get "message is empty".
ParsedMessage parse_message(const nlohmann::json& message, bool auto_escape) {
  ParsedMessage parsed;
  if (message.is_string()) {
    if (auto_escape)
      add_text(parsed.segments, message.get<std::string>());
    else
      parsed = parse_cq_string(message.get<std::string>());
  } else if (message.is_array() || message.is_object()) {
    const nlohmann::json list = message.is_array() ? message : nlohmann::json::array({message});
    if (message.is_object()) parsed.problem = "message is one segment object, not an array";
    for (const auto& s : list) {
      if (!s.is_object() || !s.contains("type") || !s["type"].is_string()) {
        parsed.problem = "a segment is not an object with a string \"type\"";
        continue;
      }
      const auto data = s.find("data");
      if (data != s.end() && !data->is_object() && !data->is_null()) {
        parsed.problem = "the data of a " + s["type"].get<std::string>() + " segment is not an object";
        continue;
      }
      ojson copy = ojson::parse(s.dump());
      if (!copy.contains("data") || copy["data"].is_null()) copy["data"] = ojson::object();
      parsed.segments.push_back(std::move(copy));
    }
  } else {
    parsed.problem = "message is neither a string nor a segment array";
    return parsed;
  }
  for (const auto& s : parsed.segments) {
    const std::string type = s["type"];
    const ojson& data = s["data"];
    if (type == "text" && !(data.contains("text") && data["text"].is_string()))
      parsed.problem = "a text segment without a string \"text\"";
    if (type == "face") {
      std::string id = data.contains("id") ? value_text(data["id"]) : std::string();
      // A face id must be non-empty and made only of decimal digits; through value_text a numeric
      // id 14 passes as "14".
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        parsed.problem = "a face segment without a numeric \"id\"";
    }
  }
  if (parsed.problem.empty() && is_empty_message(parsed.segments)) parsed.problem = "message is empty";
  return parsed;
}

// Example: text "hi", face 14 and an at of 10001 give "hi[face 14][at 10001]".
std::string plain_text(const ojson& segments) {
  std::string text;
  for (const auto& s : segments) {
    const std::string type = s.value("type", std::string());
    const ojson data = s.contains("data") && s["data"].is_object() ? s["data"] : ojson::object();
    if (type == "text")
      text += value_text(data.value("text", ojson("")));
    else if (type == "face")
      text += "[face " + value_text(data.value("id", ojson(""))) + "]";
    else if (type == "image")
      text += "[pic " + value_text(data.value("file", ojson(""))) + "]";
    else if (type == "at")
      text += "[at " + value_text(data.value("qq", ojson(""))) + "]";
    else
      text += "[" + type + "]";
  }
  return text;
}

namespace {

// Recurses through arrays and, inside objects, only into "sender" and "data". Integer values under
// the listed keys become their decimal text, so {"user_id":10001} becomes {"user_id":"10001"}. Ids
// nested under any other key keep their numbers.
void ids_to_strings(ojson& value) {
  static const std::set<std::string> id_keys = {"self_id",     "user_id",   "group_id",
                                                "target_id",   "operator_id", "sender_id",
                                                "message_id"};
  if (value.is_array()) {
    for (auto& element : value) ids_to_strings(element);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) {
    if (member.is_number_integer() && id_keys.count(key))
      member = member.dump();
    else if (key == "sender" || key == "data")
      ids_to_strings(member);
  }
}

}  // namespace

// The frame is a by-value parameter, so the conversions here never change the caller's object, and
// one event can be rendered again for a connection with another format.
std::string render_frame(ojson frame, const OneBotFormat& format) {
  if (format.string_message && frame.is_object() && frame.contains("message") &&
      frame["message"].is_array())
    frame["message"] = to_cq_string(frame["message"]);
  if (format.string_ids) ids_to_strings(frame);
  return format.escape_unicode ? dump_escaped(frame) : dump_utf8(frame);
}

bool parse_ws_url(const std::string& url, WsUrl& out) {
  const std::string scheme = "ws://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos) {
    out.host = authority;
    out.port = "80";
  } else {
    out.host = authority.substr(0, colon);
    out.port = authority.substr(colon + 1);
  }
  return !out.host.empty() && !out.port.empty() &&
         out.port.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace qqsim
