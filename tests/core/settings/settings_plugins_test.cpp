/*
 * Checks that a SettingsStore given a PluginHost also writes one switch file per loaded plug-in on
 * each save. Each file sits beside its plug-in, is named after it with ".ini" appended, and holds
 * "1" or "0" for the enabled flag. These files are written even when save_settings returns false
 * because the config folder has been deleted.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/plugins/plugin_host.h"
#include "core/common/stored_file.h"
#include "core/settings/settings_store.h"
#include "core/settings/settings_test_support.h"

namespace novrel {
namespace {

namespace fs = std::filesystem;

// Saving the settings writes the plug-ins' switch files as well, even when the settings files
// themselves cannot be written.
TEST(SettingsPluginsTest, SaveWritesEveryPluginSwitchFile) {
  settings_testing::ScratchFolder folder;
  const fs::path plugins = folder.path() / "plugin";
  const fs::path config = folder.path() / "config";
  fs::create_directories(plugins);
  fs::create_directories(config);
  for (const char* name : {"clock.vxp.so", "echo.vxp.so"}) {
    fs::copy_file(fs::path(NOVREL_SAMPLE_PLUGINS_DIR) / name, plugins / name);
  }
  PluginHost host(plugins);
  host.refresh_plugins();
  // refresh_plugins has to run before set_enabled so that indices 0 and 1 exist; the checks below
  // rely on entry 1 being the echo plug-in.
  ASSERT_EQ(host.entries().size(), 2u);
  host.set_enabled(1, true);

  SettingsHub hub;
  const SettingsStore store(config, hub, &host);
  SettingsForm form = SettingsForm::initial();
  ASSERT_TRUE(store.save_settings(form));
  EXPECT_EQ(read_whole_file(plugins / "clock.vxp.so.ini"), "0");
  EXPECT_EQ(read_whole_file(plugins / "echo.vxp.so.ini"), "1");
  EXPECT_TRUE(fs::exists(store.settings_file()));

  // Entry 0 is the clock plug-in. The next save fails, yet its switch file still changes from "0"
  // to "1".
  host.set_enabled(0, true);
  fs::remove_all(config);
  EXPECT_FALSE(store.save_settings(form));
  EXPECT_EQ(read_whole_file(plugins / "clock.vxp.so.ini"), "1");
}

}  // namespace
}  // namespace novrel
