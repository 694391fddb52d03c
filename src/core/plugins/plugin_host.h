// Plug-in libraries plugin/*.vxp.so with the C entry points `info` and `plugmain`
// (plugin-examples/novrel_plugin.h documents them for plug-in authors).
// Thread-safe: the UI thread discovers, switches and saves while the poll thread reads a copy
// of the entries and calls the libraries. One lock covers the loaded libraries and every call
// into them, so a library is never unloaded while one of its entry points runs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace novrel {

struct PluginEntry {
  bool enabled = false;
  std::string file;  // file name inside the plugin folder (GBK, as shown)
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string keyword;
  std::string parameter;   // " " for none
  std::string end_marker;  // " " for none
  std::string disk_name;   // the file name as stored on disk (UTF-8)
};

// What the reply rules need of the plug-ins: the list and a call (PluginHost, or a test's).
class PluginCaller {
 public:
  virtual ~PluginCaller() = default;
  virtual std::vector<PluginEntry> entries() const = 0;
  virtual std::string invoke_plugin(const PluginEntry& entry, std::string_view argument) = 0;
};

class PluginHost final : public PluginCaller {
 public:
  static constexpr std::size_t kMaxLoadedLibraries = 20;

  explicit PluginHost(std::filesystem::path plugin_dir);
  ~PluginHost() override;
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Rebuilds the list from the folder's *.vxp.so files in file-name order; every entry starts
  // switched off. Libraries loaded before are unloaded first, so a replaced file is read anew.
  void discover_plugins();
  // Switches on every entry whose switch file (<file>.ini) holds exactly "1".
  void restore_plugin_switches();
  void refresh_plugins();  // discover, then restore
  // Writes every entry's switch file ("1" or "0"); false when one could not be written.
  bool save_plugin_switches();
  // Takes effect at once for the next call; the files change only with save_plugin_switches.
  void set_enabled(std::size_t index, bool enabled);

  // A copy of the entries, in discovery order.
  std::vector<PluginEntry> entries() const override;
  // Calls the entry's plugmain; "" when the library or entry point cannot be used.
  std::string invoke_plugin(const PluginEntry& entry, std::string_view argument) override;

  const std::filesystem::path& plugin_dir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace novrel
