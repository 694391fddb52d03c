#include "core/plugins/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>

#include "core/common/stored_file.h"
#include "core/web/codec.h"

namespace novrel {
namespace {

using InfoFunction = const char* (*)();
using MainFunction = const char* (*)(const char*);

constexpr std::string_view kLibrarySuffix = ".vxp.so";
constexpr std::size_t kInformationFields = 7;

// A plain file name of a plug-in library: no folder part, so it can only name a file inside
// the plugin folder.
bool is_library_name(std::string_view name) {
  return name.size() >= kLibrarySuffix.size() && name.ends_with(kLibrarySuffix) &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string copy_text(const char* text) {
  return text == nullptr ? std::string() : text;
}

struct LoadedLibrary {
  std::string name;
  void* handle = nullptr;
};

}  // namespace

struct PluginHost::Impl {
  std::filesystem::path plugin_dir;

  mutable std::mutex entries_mutex;
  std::vector<PluginEntry> entries;

  // The loaded libraries, earliest first, and every call into them.
  std::mutex library_mutex;
  std::deque<LoadedLibrary> loaded;

  std::filesystem::path file_path(std::string_view name) const {
    return plugin_dir / std::filesystem::path(std::string(name));
  }

  // With library_mutex held: the library's handle, loading it (and unloading the earliest
  // loaded one when the limit is reached) when needed; nullptr when it cannot be loaded.
  void* library(std::string_view name) {
    for (const LoadedLibrary& library : loaded) {
      if (library.name == name) return library.handle;
    }
    std::string path = file_path(name).string();
    // A path without a slash would send dlopen searching the system's library folders.
    if (path.find('/') == std::string::npos) path = "./" + path;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    if (loaded.size() >= kMaxLoadedLibraries) {
      ::dlclose(loaded.front().handle);
      loaded.pop_front();
    }
    loaded.push_back(LoadedLibrary{std::string(name), handle});
    return handle;
  }

  void unload_all() {
    for (const LoadedLibrary& library : loaded) ::dlclose(library.handle);
    loaded.clear();
  }

  std::vector<std::string> library_names() const {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(plugin_dir, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code status_error;
      if (!it->is_regular_file(status_error)) continue;
      std::string name = it->path().filename().string();
      if (is_library_name(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

PluginHost::PluginHost(std::filesystem::path plugin_dir) : impl_(std::make_unique<Impl>()) {
  impl_->plugin_dir = std::move(plugin_dir);
}

PluginHost::~PluginHost() {
  std::lock_guard lock(impl_->library_mutex);
  impl_->unload_all();
}

void PluginHost::discover_plugins() {
  std::vector<PluginEntry> found;
  {
    std::lock_guard lock(impl_->library_mutex);
    impl_->unload_all();
    for (const std::string& name : impl_->library_names()) {
      void* handle = impl_->library(name);
      if (handle == nullptr) continue;
      auto info = reinterpret_cast<InfoFunction>(::dlsym(handle, "info"));
      if (info == nullptr) continue;
      const std::vector<std::string> fields = split_text(copy_text(info()), ",");
      if (fields.size() != kInformationFields) continue;
      if (std::any_of(fields.begin(), fields.begin() + 6,
                      [](const std::string& field) { return field.empty(); })) {
        continue;
      }
      PluginEntry entry;
      entry.file = utf8_to_gbk(name);
      entry.disk_name = name;
      entry.name = fields[0];
      entry.version = fields[1];
      entry.author = fields[2];
      entry.description = fields[3];
      entry.keyword = fields[4];
      entry.parameter = fields[5];
      entry.end_marker = fields[6];
      found.push_back(std::move(entry));
    }
  }
  std::lock_guard lock(impl_->entries_mutex);
  impl_->entries = std::move(found);
}

void PluginHost::restore_plugin_switches() {
  std::vector<std::string> switched_on;
  for (const PluginEntry& entry : entries()) {
    const StoredFile content = read_stored_file(impl_->file_path(entry.disk_name + ".ini"));
    if (content.status == ReadStatus::Read && content.bytes == "1") {
      switched_on.push_back(entry.disk_name);
    }
  }
  std::lock_guard lock(impl_->entries_mutex);
  for (PluginEntry& entry : impl_->entries) {
    if (std::find(switched_on.begin(), switched_on.end(), entry.disk_name) != switched_on.end()) {
      entry.enabled = true;
    }
  }
}

void PluginHost::refresh_plugins() {
  discover_plugins();
  restore_plugin_switches();
}

bool PluginHost::save_plugin_switches() {
  bool all_written = true;
  for (const PluginEntry& entry : entries()) {
    if (!replace_file_atomically(impl_->file_path(entry.disk_name + ".ini"),
                                 entry.enabled ? "1" : "0")) {
      all_written = false;
    }
  }
  return all_written;
}

void PluginHost::set_enabled(std::size_t index, bool enabled) {
  std::lock_guard lock(impl_->entries_mutex);
  if (index < impl_->entries.size()) impl_->entries[index].enabled = enabled;
}

std::vector<PluginEntry> PluginHost::entries() const {
  std::lock_guard lock(impl_->entries_mutex);
  return impl_->entries;
}

std::string PluginHost::invoke_plugin(const PluginEntry& entry, std::string_view argument) {
  const std::string& name = entry.disk_name.empty() ? entry.file : entry.disk_name;
  if (!is_library_name(name)) return {};
  // The host's copy of the argument lives until the call returns.
  const std::string argument_text(argument);
  std::lock_guard lock(impl_->library_mutex);
  void* handle = impl_->library(name);
  if (handle == nullptr) return {};
  auto plugmain = reinterpret_cast<MainFunction>(::dlsym(handle, "plugmain"));
  if (plugmain == nullptr) return {};
  return copy_text(plugmain(argument_text.c_str()));
}

const std::filesystem::path& PluginHost::plugin_dir() const {
  return impl_->plugin_dir;
}

}  // namespace novrel
