/*
 * Holds the settings window's typing rules and the row edits of its group-administration list. The
 * form is plain data, and each rule function returns the text the control should show next.
 */
#include "core/settings/settings_form.h"

#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/text/numbers.h"
#include "core/text/case.h"

namespace novrel {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

SettingsForm SettingsForm::initial() {
  SettingsForm form;
  // These values match the kKeys defaults, so a missing file and a fresh form agree; the blacklist
  // text set here is what read_settings_text keeps when its key is absent.
  form.blacklist = utf8_to_gbk("设置需要拉黑或不回复的QQ号");
  form.robot_name = utf8_to_gbk("NovrelQQ机器人");
  form.allow_learning = true;
  form.member_notice = true;
  form.font_size_index = 2;
  form.random_colour = true;
  form.colour = "000000";
  form.reply_probability = "100";
  return form;
}

int SettingsForm::add_group_admin_row() {
  group_admin_rows.push_back({utf8_to_gbk("群号"), utf8_to_gbk("成员"), utf8_to_gbk("理由")});
  return static_cast<int>(group_admin_rows.size()) - 1;
}

int SettingsForm::delete_group_admin_row(int current) {
  if (current < 0 || current >= static_cast<int>(group_admin_rows.size())) return -1;
  group_admin_rows.erase(group_admin_rows.begin() + current);
  if (group_admin_rows.empty()) return -1;
  // With four rows, deleting row 2 makes row 1 current; deleting row 0 keeps index 0, which now
  // holds the former row 1.
  return current > 0 ? current - 1 : 0;
}

bool SettingsForm::set_group_admin_cell(int current, int column, std::string text) {
  if (current < 0 || current >= static_cast<int>(group_admin_rows.size())) return false;
  GroupAdminRow& row = group_admin_rows[static_cast<std::size_t>(current)];
  switch (column) {
    case 0:
      row.group = std::move(text);
      return true;
    case 1:
      row.members = std::move(text);
      return true;
    case 2:
      row.reason = std::move(text);
      return true;
    default:
      return false;
  }
}

bool is_colour_text(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::string colour_after_change(std::string_view text) {
  return text.empty() ? std::string("0") : std::string(text);
}

std::string colour_after_focus_lost(std::string_view text) {
  std::string upper = upper_ascii_letters(text);
  // Case is folded before the check, so "ab12cd" becomes "AB12CD", while "12345" becomes "FFFFFF".
  return is_colour_text(upper) ? upper : std::string("FFFFFF");
}

std::string percentage_after_focus_lost(std::string_view text) {
  const long long value = leading_integer(text);
  // "150" and "0" both give "100", while "50" stays "50".
  if (value <= 0 || value > 100) return "100";
  return std::to_string(value);
}

std::string blacklist_after_focus_lost(std::string_view text) {
  // A lone CR or LF is left as it is.
  return replace_all(text, "\r\n", ",");
}

}  // namespace novrel
