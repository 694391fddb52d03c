/*
 * Builds the robot's function list and passes a message on to the switched-on plug-ins.
 * plugin_argument uses an entry's parameter and end marker to decide whether the message holds its
 * command and what to pass. ask_plugins copies the entry list and calls each matching plug-in in
 * turn.
 */
#include "core/robot/function_commands.h"

#include <optional>

#include "core/text/search.h"
#include "core/text/charset.h"

namespace novrel {
namespace {

constexpr std::string_view kNothing = " ";

// The argument to call the plug-in with, or nullopt when the message does not hold its command.
std::optional<std::string> plugin_argument(std::string_view message, const PluginEntry& entry) {
  // With neither a parameter nor an end marker, the keyword alone is the command and the plug-in
  // gets an empty argument.
  if (entry.parameter == kNothing && entry.end_marker == kNothing) {
    if (!contains(message, entry.keyword)) return std::nullopt;
    return std::string();
  }
  if (entry.end_marker != kNothing) {
    std::string argument = text_between(message, entry.keyword, entry.end_marker);
    // An empty result counts as no command, so a keyword and end marker with nothing between them
    // calls no plug-in.
    if (argument.empty()) return std::nullopt;
    return argument;
  }
  if (!contains(message, entry.keyword)) return std::nullopt;
  // With only a parameter, the argument is the text between the keyword and a double quote.
  return text_between(message, entry.keyword, "\"");
}

}  // namespace

std::string build_function_list(const RobotSettings& settings,
                                const std::vector<PluginEntry>& plugins) {
  static const std::string welcome =
      utf8_to_gbk("欢迎使用[vxname]机器人！\r\n您可以发送命令让我干一些事哦！\r\n");
  static const std::string learning =
      utf8_to_gbk("发送：@问：XX 答：XX 作用：可以让我学习说话哦！(只限好友)\r\n");
  static const std::string send = utf8_to_gbk("发送：");
  static const std::string purpose = utf8_to_gbk(" 作用：");
  std::string list = welcome;
  if (settings.allow_learning) list.append(learning);
  for (const PluginEntry& entry : plugins) {
    if (!entry.enabled) continue;
    // A missing parameter or end marker is stored as " ", and that space is appended as it stands.
    list.append(send)
        .append(entry.keyword)
        .append(entry.parameter)
        .append(entry.end_marker)
        .append(purpose)
        .append(entry.description)
        .append("\r\n");
  }
  return list;
}

std::string ask_plugins(std::string_view message, PluginCaller& plugins) {
  for (const PluginEntry& entry : plugins.entries()) {
    if (!entry.enabled) continue;
    const std::optional<std::string> argument = plugin_argument(message, entry);
    if (!argument) continue;
    std::string answer = plugins.invoke_plugin(entry, *argument);
    // An empty answer lets the next matching plug-in try.
    if (!answer.empty()) return answer;
  }
  return {};
}

}  // namespace novrel
