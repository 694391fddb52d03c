// The content of an outgoing text message: the encoded list items and the font element.
#pragma once

#include <string>
#include <string_view>

#include "core/outgoing/outgoing_queue.h"
#include "core/settings/robot_settings.h"

namespace novrel {

// Turns a GBK message into the comma-separated items of the content list, escaped for a
// JSON string nested in a JSON string: "[vxname]" becomes `robot_name`, "[enter]" and CR LF
// become line breaks, "[bq1]".."[bq134]" become face elements (placeholders in any letter
// case); text pieces are wrapped in \" and the list never ends with a face.
std::string encode_content(std::string_view text, std::string_view robot_name);

// The font element's values of one outgoing message.
struct FontStyle {
  std::string name;       // GBK: "宋体", or "微软雅黑" for session messages
  std::string size;       // RobotSettings::font_size
  std::string bold;       // "1" or "0"
  std::string italic;     // "1" or "0"
  std::string underline;  // "1" or "0"
  std::string colour;     // six hexadecimal digits, no "#"
};

// The font of a message of `send_kind` (kSendFriend, kSendGroup or kSendSession). The colour
// is a fresh random one when random_colour is on, else the stored colour; a stored colour
// that is not six hexadecimal digits is sent as "000000".
FontStyle font_style_for(const RobotSettings& settings, int send_kind = kSendFriend);

}  // namespace novrel
