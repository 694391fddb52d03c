// Moves the settings form to and from config/vxset.ini and config/group.ini and publishes
// the snapshots that the running robot reads.
#pragma once

#include <filesystem>

#include "core/settings/robot_settings.h"
#include "core/settings/settings_form.h"

namespace novrel {

class PluginHost;

// A new record from the form: font_size is the chosen index plus 8 ("7" with none chosen),
// texts copied as they stand.
RobotSettings robot_settings_from(const SettingsForm& form);

// Publishes robot_settings_from(form) as the current RobotSettings.
void take_settings_snapshot(const SettingsForm& form, SettingsHub& hub);

class SettingsStore {
 public:
  // `config_dir` holds vxset.ini and group.ini. `plugins` (may be null) has its switch files
  // written first on every save.
  SettingsStore(std::filesystem::path config_dir, SettingsHub& hub, PluginHost* plugins = nullptr);

  // Fills the form from vxset.ini (a missing or unreadable file gives every default), then
  // loads the group-administration list.
  void load_settings(SettingsForm& form) const;
  // Writes the plug-in switch files, vxset.ini, then group.ini (each file whole and
  // atomically; a failed write leaves the old file). GroupAdminTable is rebuilt either way.
  // False when a switch file or either settings file could not be written.
  bool save_settings(const SettingsForm& form) const;
  void take_settings_snapshot(const SettingsForm& form) const;

  // Reads group.ini into the form's rows and publishes them as GroupAdminTable.
  void load_group_admin_list(SettingsForm& form) const;
  // Writes the form's rows to group.ini and publishes them as GroupAdminTable. False when
  // the file could not be written.
  bool save_group_admin_list(const SettingsForm& form) const;

  std::filesystem::path settings_file() const { return config_dir_ / "vxset.ini"; }
  std::filesystem::path group_file() const { return config_dir_ / "group.ini"; }

 private:
  std::filesystem::path config_dir_;
  SettingsHub& hub_;
  PluginHost* plugins_;
};

}  // namespace novrel
