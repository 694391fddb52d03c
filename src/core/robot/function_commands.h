// The function list ("@功能") and the plug-in commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/plugins/plugin_host.h"
#include "core/settings/robot_settings.h"

namespace novrel {

// What ask_plugins needs from the plug-in host; PluginHost is adapted by PluginHostCaller.
class PluginCaller {
 public:
  virtual ~PluginCaller() = default;
  virtual std::vector<PluginEntry> entries() const = 0;
  virtual std::string invoke_plugin(const PluginEntry& entry, std::string_view argument) = 0;
};

class PluginHostCaller final : public PluginCaller {
 public:
  explicit PluginHostCaller(PluginHost& host) : host_(host) {}
  std::vector<PluginEntry> entries() const override { return host_.entries(); }
  std::string invoke_plugin(const PluginEntry& entry, std::string_view argument) override {
    return host_.invoke_plugin(entry, argument);
  }

 private:
  PluginHost& host_;
};

// The welcome lines, the learning line when learning is allowed, then one line per switched-on
// plug-in: "发送：" keyword parameter end_marker " 作用：" description. "[vxname]" stays in the
// text (it is expanded when the answer is sent).
std::string build_function_list(const RobotSettings& settings,
                                const std::vector<PluginEntry>& plugins);

// Asks the switched-on plug-ins whose command the message holds, in list order, and returns
// the first non-empty answer ("" when none answers).
std::string ask_plugins(std::string_view message, PluginCaller& plugins);
std::string ask_plugins(std::string_view message, PluginHost& plugins);

}  // namespace novrel
