// Plug-in libraries plugin/*.vxp.so with the C entry points `info` and `plugmain` and the
// optional `abi_version` (plugin-examples/novrel_plugin.h documents them for plug-in authors).
// Thread-safe: discovery runs on whichever thread refreshes (the start-up sequence, a
// background call of the settings window) while the poll thread reads a copy of the entries
// and calls `plugmain`. A call never holds a lock that another library's call or a discovery
// needs: every caller holds a reference to the loaded library, which is unloaded only when
// it has left the cache and its last call has returned. `plugmain` calls never overlap one
// another; `info` may run while a `plugmain` call is under way.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/observer.h"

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

  // `observer` (may be null) hears of libraries refused for their interface version.
  explicit PluginHost(std::filesystem::path plugin_dir, CoreObserver* observer = nullptr);
  ~PluginHost() override;
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Rebuilds the list from the folder's *.vxp.so files in file-name order; every entry starts
  // switched off. Libraries loaded before are unloaded first (each once its running call has
  // returned), so a replaced file is read anew. A library whose `abi_version` is not 1 is
  // refused without a call of its `info`, and the observer is told why.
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
  // The file name (GBK, as shown) of the library whose plugmain is running now; empty when
  // none is. Any thread: for telling which plug-in holds up the program's end.
  std::string running_call() const;

  const std::filesystem::path& plugin_dir() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace novrel
