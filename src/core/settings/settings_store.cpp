/*
 * Ties the form to the settings file and the group file on disk, and publishes the records the
 * running robot reads. Loading fills the form from both files; saving writes the switch files, the
 * settings and the group list in that order. The group table is published on every load and save,
 * but RobotSettings is published only by take_settings_snapshot, so a saved form reaches the robot
 * only once that is called.
 */
#include "core/settings/settings_store.h"

#include <utility>

#include "core/plugins/plugin_host.h"
#include "core/common/stored_file.h"
#include "core/settings/group_admin_file.h"
#include "core/settings/settings_file.h"

namespace novrel {

RobotSettings robot_settings_from(const SettingsForm& form) {
  RobotSettings settings;
  settings.auto_reply = form.auto_reply;
  settings.robot_name = form.robot_name;
  settings.allow_learning = form.allow_learning;
  settings.member_notice = form.member_notice;
  // 15 matches kSizeCount in settings_file.cpp; index 2 gives "10", and no size chosen gives "7".
  const bool size_chosen = form.font_size_index >= 0 && form.font_size_index < 15;
  settings.font_size = std::to_string((size_chosen ? form.font_size_index : -1) + 8);
  settings.random_colour = form.random_colour;
  settings.colour = form.colour;
  settings.blacklist = form.blacklist;
  settings.bold = form.bold;
  settings.italic = form.italic;
  settings.underline = form.underline;
  settings.reply_probability = form.reply_probability;
  settings.default_reply = form.default_reply;
  settings.shake_reply = form.shake_reply;
  settings.group_admin = form.group_admin;
  settings.auto_agree = form.auto_agree;
  return settings;
}

void take_settings_snapshot(const SettingsForm& form, SettingsHub& hub) {
  hub.robot.publish(robot_settings_from(form));
}

SettingsStore::SettingsStore(std::filesystem::path config_dir, SettingsHub& hub,
                             PluginHost* plugins)
    : config_dir_(std::move(config_dir)), hub_(hub), plugins_(plugins) {}

void SettingsStore::load_settings(SettingsForm& form) const {
  // A missing or unreadable file is read as empty text, so every key takes its default.
  read_settings_text(read_whole_file(settings_file()).value_or(std::string()), form);
  load_group_admin_list(form);
}

bool SettingsStore::save_settings(const SettingsForm& form) const {
  // Each write runs even when an earlier one failed; the three results are combined only at the
  // end.
  const bool switches_written = plugins_ == nullptr || plugins_->save_plugin_switches();
  const bool settings_written = replace_file_atomically(settings_file(), format_settings_text(form));
  const bool group_written = save_group_admin_list(form);
  return switches_written && settings_written && group_written;
}

void SettingsStore::take_settings_snapshot(const SettingsForm& form) const {
  novrel::take_settings_snapshot(form, hub_);
}

void SettingsStore::load_group_admin_list(SettingsForm& form) const {
  form.group_admin_rows =
      parse_group_admin_file(read_whole_file(group_file()).value_or(std::string()));
  // Published even when the file is missing, in which case the table is empty.
  hub_.group_admin.publish(form.group_admin_rows);
}

bool SettingsStore::save_group_admin_list(const SettingsForm& form) const {
  const bool written =
      replace_file_atomically(group_file(), format_group_admin_file(form.group_admin_rows));
  // Published even when the write failed, so the robot follows the form rather than the file.
  hub_.group_admin.publish(form.group_admin_rows);
  return written;
}

}  // namespace novrel
