// OneBot message content and frame formats: segment arrays, CQ-code strings, the plain text
// kept in the sent records, and the per-connection rendering of frames. Pure functions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "sim_util.h"

namespace qqsim {

// How one connection gets its frames.
struct OneBotFormat {
  bool string_message = false;  // "message" as a CQ-code string instead of a segment array
  bool string_ids = false;      // ids as digit strings instead of numbers
  bool escape_unicode = false;  // non-ASCII as \u escapes instead of raw UTF-8
};

// Segments for the pieces of a WebQQ content array (without the font element): strings become
// text, ["face",N] a face with id "N", ["cface",...,NAME] an image with file NAME, ["at",QQ] an
// at. Other pieces are left out.
ojson segments_from_pieces(const nlohmann::json& pieces);

// The CQ-code string of a segment array: text escaped (& [ ]), parameter values also (,).
std::string to_cq_string(const ojson& segments);

struct ParsedMessage {
  ojson segments = ojson::array();
  std::string problem;  // empty when the message is well formed
};

// A message as an action gives it: a CQ-code string (plain text with `auto_escape`), a segment
// array, or (tolerated, with a problem noted) a single segment object.
ParsedMessage parse_message(const nlohmann::json& message, bool auto_escape);

// Readable text of segments: text as is, a face as "[face N]", an image as "[pic FILE]", an at
// as "[at QQ]", anything else as "[TYPE]".
std::string plain_text(const ojson& segments);

// The text of a frame for a connection: ids (self_id, user_id, group_id, target_id,
// operator_id, sender_id, message_id, also inside "sender" and "data") as digit strings when
// asked, a segment-array "message" as a CQ-code string when asked.
std::string render_frame(ojson frame, const OneBotFormat& format);

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;  // path and query, at least "/"
};
// Parses "ws://HOST[:PORT][/PATH]"; false when it is not such a URL.
bool parse_ws_url(const std::string& url, WsUrl& out);

}  // namespace qqsim
