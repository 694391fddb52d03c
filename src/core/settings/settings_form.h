// The editable settings as the settings window shows them (one field per control). The
// store fills it from config/vxset.ini and config/group.ini and publishes snapshots of it.
#pragma once

#include <string>
#include <string_view>

#include "core/settings/robot_settings.h"

namespace novrel {

struct SettingsForm {
  std::string blacklist;             // "过滤列表1"
  std::string robot_name;            // "编辑框5"
  bool allow_learning = false;       // "选择框4"
  bool member_notice = false;        // "选择框3"
  int font_size_index = -1;          // "组合框1": 0 ("8") .. 14 ("22"); -1 nothing chosen
  bool random_colour = false;        // "选择框1"
  std::string colour;                // "编辑框1"
  bool bold = false;                 // "选择框5"
  bool italic = false;               // "选择框6"
  bool underline = false;            // "选择框7"
  std::string reply_probability;     // "编辑框7"
  std::string default_reply;         // "编辑框2"
  std::string shake_reply;           // "编辑框6"
  bool group_admin = false;          // "选择框8"
  bool auto_agree = false;           // "选择框9"
  bool auto_reply = false;           // "选择框2", never stored
  GroupAdminTable group_admin_rows;  // "群管列表"

  // The controls' texts before any file is read (GBK).
  static SettingsForm initial();
  bool colour_edit_enabled() const { return !random_colour; }

  // "添加": appends a row reading "群号", "成员", "理由"; returns its index.
  int add_group_admin_row();
  // "删除": deletes row `current` and returns the row that becomes current: the one before it,
  // or the first when the first was deleted; -1 when the list is now empty. Nothing happens
  // (and -1 is returned) when `current` names no row.
  int delete_group_admin_row(int current);
  // A keystroke in "编辑框9" (column 0), "编辑框8" (1) or "编辑框10" (2): the edit's whole text
  // becomes that cell of row `current`; false when `current` or `column` names no cell.
  bool set_group_admin_cell(int current, int column, std::string text);
};

// The rules the settings window applies while the operator types (GBK in, GBK out).
std::string colour_after_change(std::string_view text);  // empty becomes "0"
// Upper-cased; "FFFFFF" unless that gives exactly six hexadecimal digits.
std::string colour_after_focus_lost(std::string_view text);
// The leading integer as decimal text; "100" when it is 0 or less or above 100.
std::string percentage_after_focus_lost(std::string_view text);
std::string blacklist_after_focus_lost(std::string_view text);  // "\r\n" becomes ","

// Exactly six hexadecimal digits (either letter case).
bool is_colour_text(std::string_view text);

}  // namespace novrel
