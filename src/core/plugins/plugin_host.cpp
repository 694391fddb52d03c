#include "core/plugins/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/common/stored_file.h"
#include "core/text/search.h"
#include "core/text/charset.h"

namespace novrel {
namespace {

using InfoFunction = const char* (*)();
using MainFunction = const char* (*)(const char*);
using AbiFunction = int (*)();

constexpr std::string_view kLibrarySuffix = ".vxp.so";
constexpr std::size_t kInformationFields = 7;
constexpr int kAbiVersion = 1;  // what a library without `abi_version` speaks

// A plain file name of a plug-in library: no folder part, so it can only name a file inside
// the plugin folder.
bool is_library_name(std::string_view name) {
  return name.size() >= kLibrarySuffix.size() && name.ends_with(kLibrarySuffix) &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string copy_text(const char* text) {
  return text == nullptr ? std::string() : text;
}

// One loaded library. Whoever calls into it holds a reference, so the library is unloaded
// only when it has left the cache and its last call has returned.
struct Library {
  Library(std::string library_name, void* library_handle)
      : name(std::move(library_name)), handle(library_handle) {}
  ~Library() { ::dlclose(handle); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  template <class Function>
  Function entry_point(const char* symbol) const {
    return reinterpret_cast<Function>(::dlsym(handle, symbol));
  }

  const std::string name;
  void* const handle;
};

std::string refusal_message(const std::string& file, int version) {
  return utf8_to_gbk("插件 " + file + " 的接口版本为 " + std::to_string(version) +
                     "，本程序只支持版本 " + std::to_string(kAbiVersion) + "，已跳过。");
}

}  // namespace

struct PluginHost::Impl {
  std::filesystem::path plugin_dir;
  CoreObserver* observer = nullptr;

  mutable std::mutex entries_mutex;
  std::vector<PluginEntry> entries;

  // The loaded libraries, earliest first. Held only to look up, add or drop a library, never
  // while a library runs, so one library's call never holds up another's.
  std::mutex cache_mutex;
  std::deque<std::shared_ptr<Library>> loaded;

  // One plugmain call at a time, as the interface promises plug-in authors.
  std::mutex plugmain_mutex;
  // The file of the library whose plugmain runs now; empty between calls.
  mutable std::mutex running_mutex;
  std::string running_file;
  // One discovery at a time (start-up and "刷新" may overlap).
  std::mutex discovery_mutex;

  std::filesystem::path file_path(std::string_view name) const {
    return plugin_dir / std::filesystem::path(std::string(name));
  }

  std::shared_ptr<Library> cached(std::string_view name) {
    for (const std::shared_ptr<Library>& library : loaded) {
      if (library->name == name) return library;
    }
    return nullptr;
  }

  // The library, loading it (and dropping the earliest loaded one when the limit is reached)
  // when needed; nullptr when it cannot be loaded. Loading runs outside the cache lock.
  std::shared_ptr<Library> library(std::string_view name) {
    {
      std::lock_guard lock(cache_mutex);
      if (std::shared_ptr<Library> library = cached(name)) return library;
    }
    std::string path = file_path(name).string();
    // A path without a slash would send dlopen searching the system's library folders.
    if (path.find('/') == std::string::npos) path = "./" + path;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    auto opened = std::make_shared<Library>(std::string(name), handle);
    std::shared_ptr<Library> dropped;  // unloaded (when unused) after the lock is let go
    std::lock_guard lock(cache_mutex);
    if (std::shared_ptr<Library> library = cached(name)) return library;  // loaded meanwhile
    if (loaded.size() >= kMaxLoadedLibraries) {
      dropped = std::move(loaded.front());
      loaded.pop_front();
    }
    loaded.push_back(opened);
    return opened;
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

  // The entry a library describes, or nothing when it is refused.
  std::optional<PluginEntry> describe(const std::string& name) {
    const std::shared_ptr<Library> library = this->library(name);
    if (library == nullptr) return std::nullopt;
    const auto abi_version = library->entry_point<AbiFunction>("abi_version");
    const int version = abi_version == nullptr ? kAbiVersion : abi_version();
    if (version != kAbiVersion) {
      if (observer != nullptr) observer->plugin_refused(refusal_message(name, version));
      return std::nullopt;
    }
    const auto info = library->entry_point<InfoFunction>("info");
    if (info == nullptr) return std::nullopt;
    const std::vector<std::string> fields = split_text(copy_text(info()), ",");
    if (fields.size() != kInformationFields) return std::nullopt;
    if (std::any_of(fields.begin(), fields.begin() + 6,
                    [](const std::string& field) { return field.empty(); })) {
      return std::nullopt;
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
    return entry;
  }
};

PluginHost::PluginHost(std::filesystem::path plugin_dir, CoreObserver* observer)
    : impl_(std::make_unique<Impl>()) {
  impl_->plugin_dir = std::move(plugin_dir);
  impl_->observer = observer;
}

PluginHost::~PluginHost() = default;

void PluginHost::discover_plugins() {
  std::lock_guard discovery(impl_->discovery_mutex);
  {
    // Every library is read anew; one still in a call stays loaded until the call returns.
    std::deque<std::shared_ptr<Library>> unloaded;
    {
      std::lock_guard lock(impl_->cache_mutex);
      unloaded.swap(impl_->loaded);
    }
  }
  std::vector<PluginEntry> found;
  for (const std::string& name : impl_->library_names()) {
    if (std::optional<PluginEntry> entry = impl_->describe(name)) found.push_back(*entry);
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
  const std::shared_ptr<Library> library = impl_->library(name);
  if (library == nullptr) return {};
  const auto plugmain = library->entry_point<MainFunction>("plugmain");
  if (plugmain == nullptr) return {};
  std::lock_guard call(impl_->plugmain_mutex);
  struct RunningMark {
    Impl& impl;
    RunningMark(Impl& host, const std::string& file) : impl(host) {
      std::lock_guard lock(impl.running_mutex);
      impl.running_file = file;
    }
    ~RunningMark() {
      std::lock_guard lock(impl.running_mutex);
      impl.running_file.clear();
    }
  } running(*impl_, entry.file);
  return copy_text(plugmain(argument_text.c_str()));
}

std::string PluginHost::running_call() const {
  std::lock_guard lock(impl_->running_mutex);
  return impl_->running_file;
}

const std::filesystem::path& PluginHost::plugin_dir() const {
  return impl_->plugin_dir;
}

}  // namespace novrel
