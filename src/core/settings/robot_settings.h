// The robot's settings as the running robot reads them: immutable snapshots, replaced
// whole when the operator closes the settings window.
#pragma once

#include <string>
#include <vector>

#include "core/common/snapshot.h"

namespace novrel {

struct RobotSettings {
  bool auto_reply = false;
  std::string robot_name;
  bool allow_learning = false;
  bool member_notice = false;
  std::string font_size;  // "8".."22"; "7" when no size is chosen
  bool random_colour = false;
  std::string colour;  // six hexadecimal digits
  std::string blacklist;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  std::string reply_probability;
  std::string default_reply;
  std::string shake_reply;
  bool group_admin = false;
  bool auto_agree = false;

  bool operator==(const RobotSettings&) const = default;
};

struct GroupAdminRow {
  std::string group;    // "要管理的群"
  std::string members;  // "黑名成员", may hold "[t*]" and "[a*]"
  std::string reason;   // "拒绝理由"

  bool operator==(const GroupAdminRow&) const = default;
};
using GroupAdminTable = std::vector<GroupAdminRow>;

// The two published records that the poll thread and the send workers read.
struct SettingsHub {
  Snapshot<RobotSettings> robot;
  Snapshot<GroupAdminTable> group_admin;
};

}  // namespace novrel
