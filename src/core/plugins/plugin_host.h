// Plug-in libraries plugin/*.vxp.so with the C entry points `info` and `plugmain`.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

struct PluginEntry {
  bool enabled = false;
  std::string file;  // file name inside the plugin folder
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string keyword;
  std::string parameter;   // " " for none
  std::string end_marker;  // " " for none
};

class PluginHost {
 public:
  explicit PluginHost(std::filesystem::path plugin_dir);
  ~PluginHost();

  void discover_plugins();
  void restore_plugin_switches();
  void refresh_plugins();  // discover, then restore
  void save_plugin_switches();
  void set_enabled(std::size_t index, bool enabled);

  // A copy of the entries, in discovery order.
  std::vector<PluginEntry> entries() const;
  // Calls the entry's plugmain; "" when the library or entry point cannot be used.
  std::string invoke_plugin(const PluginEntry& entry, std::string_view argument);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace novrel
