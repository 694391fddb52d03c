// The function list ("@功能") and the plug-in commands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/plugins/plugin_host.h"
#include "core/settings/robot_settings.h"

namespace novrel {

// The welcome lines, the learning line when learning is allowed, then one line per switched-on
// plug-in: "发送：" keyword parameter end_marker " 作用：" description. "[vxname]" stays in the
// text (it is expanded when the answer is sent).
std::string build_function_list(const RobotSettings& settings,
                                const std::vector<PluginEntry>& plugins);

// Asks the switched-on plug-ins whose command the message holds, in list order, and returns
// the first non-empty answer ("" when none answers).
std::string ask_plugins(std::string_view message, PluginCaller& plugins);

}  // namespace novrel
