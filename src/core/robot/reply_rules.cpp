/*
 * Decides the robot's answer to friend, group and session messages and queues it for sending. Each
 * entry point reads one settings snapshot, returns early for a blacklisted sender, then tries the
 * function list, plug-ins and the reply database in turn. An empty answer sends nothing. Friends
 * may also teach pairs first, and a group message that no plug-in answers must pass a random
 * chance before the database is asked.
 */
#include "core/robot/reply_rules.h"

#include "core/outgoing/outgoing_queue.h"
#include "core/robot/function_commands.h"
#include "core/robot/word_database.h"
#include "core/settings/robot_settings.h"
#include "core/text/search.h"
#include "core/text/charset.h"
#include "core/text/numbers.h"
#include "core/common/random.h"

namespace novrel {
namespace {

// Converted to GBK on the first call and kept for the program's life, so later calls do no
// conversion.
const std::string& function_command() {
  static const std::string text = utf8_to_gbk("@功能");
  return text;
}

// An unknown (empty) number blacklists nobody.
bool listed(const RobotSettings& settings, const std::string& number) {
  return !number.empty() && contains(settings.blacklist, number);
}

// Compares the setting's leading integer with a draw in 1..100. A setting of 30 passes on draws 1
// through 30, about three times in ten; 0 never passes and 100 always does.
bool chance_passes(const RobotSettings& settings) {
  return leading_integer(settings.reply_probability) >= random_int(1, 100);
}

// The answer to a friend's or a session's message: the function list, else a pair the message
// teaches (friends only, when learning is allowed), a plug-in's answer or the reply database's.
std::string direct_answer(const RobotSettings& settings, WordDatabase& words, PluginCaller& plugins,
                          const std::string& text, bool may_learn) {
  // The function command anywhere in the text wins over learning, plug-ins and the database.
  if (contains(text, function_command())) return build_function_list(settings, plugins.entries());
  std::string answer;
  // learn_from_message returns empty when the text teaches nothing, so the search goes on.
  if (may_learn && settings.allow_learning) answer = words.learn_from_message(text);
  if (answer.empty()) answer = ask_plugins(text, plugins);
  // Falls back to the default reply, which may itself be empty; then nothing is queued.
  if (answer.empty()) answer = words.find_reply(text, settings.default_reply);
  return answer;
}

}  // namespace

ReplyRules::ReplyRules(SettingsHub& settings, WordDatabase& words, PluginCaller& plugins,
                       OutgoingQueue& queue)
    : settings_(settings), words_(words), plugins_(plugins), queue_(queue) {}

void ReplyRules::reply_to_friend(const std::string& number, const std::string& from_uin,
                                 const std::string& text) {
  // One snapshot serves the whole decision, so a settings change made meanwhile is never half
  // applied.
  const auto settings = settings_.robot.get();
  if (listed(*settings, number)) return;
  std::string answer = direct_answer(*settings, words_, plugins_, text, /*may_learn=*/true);
  if (!answer.empty()) queue_.enqueue_send(kSendFriend, from_uin, std::move(answer));
}

void ReplyRules::reply_to_group(const std::string& info_seq, const std::string& group_code,
                                const std::string& text, const std::string& from_uin,
                                const std::string& number) {
  const auto settings = settings_.robot.get();
  // Either the sender's number or the group's number on the blacklist silences the reply.
  if (listed(*settings, number) || listed(*settings, info_seq)) return;
  std::string answer;
  if (contains(text, function_command())) {
    answer = build_function_list(*settings, plugins_.entries());
  } else {
    answer = ask_plugins(text, plugins_);
    if (answer.empty()) {
      // The chance is rolled only before asking the database; the function list and plug-in
      // answers always go out.
      if (!chance_passes(*settings)) return;
      answer = words_.find_reply(text, settings->default_reply);
    }
  }
  // The answer goes to the uin the caller passed as from_uin, with the group code alongside.
  if (!answer.empty()) queue_.enqueue_send(kSendGroup, from_uin, std::move(answer), group_code);
}

void ReplyRules::reply_to_session(const std::string& number, const std::string& from_uin,
                                  const std::string& id, const std::string& text) {
  const auto settings = settings_.robot.get();
  if (listed(*settings, number)) return;
  // Session partners may not teach pairs.
  std::string answer = direct_answer(*settings, words_, plugins_, text, /*may_learn=*/false);
  if (!answer.empty()) queue_.enqueue_send(kSendSession, from_uin, std::move(answer), id);
}

// Rolls the same chance as group replies, with the settings current at the call.
bool ReplyRules::roll_reply_chance() const {
  return chance_passes(*settings_.robot.get());
}

}  // namespace novrel
