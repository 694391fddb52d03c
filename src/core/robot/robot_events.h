// The robot's side of the network: logs the messages that arrive, hands them to the reply rules
// while auto-reply is on, answers shakes, announces group changes and runs the group
// administration. Runs on the network's event thread, one event at a time. It asks the network
// for numbers and nicks itself, lazily and in a fixed order, so that a message that is dropped
// or a switch that is off costs no lookup. A message whose id was among the last 1,000 seen is
// the network delivering it again and is dropped before anything else.
#pragma once

#include <string>
#include <string_view>

#include "core/network/network.h"
#include "core/robot/history_tap.h"
#include "core/robot/recent_ids.h"
#include "core/settings/robot_settings.h"

namespace novrel {

class CoreObserver;
class MessageLogSink;
class MessageReplier;
class OutgoingQueue;

// Group administration by the settings and rows given (pure; the robot passes the current
// snapshots).
bool should_kick_joiner(const RobotSettings& settings, const GroupAdminTable& rows,
                        std::string_view group_number, std::string_view qq_number);
// "1" accept, "2" leave open, any other text: refuse with that text as the reason.
std::string join_request_answer(const RobotSettings& settings, const GroupAdminTable& rows,
                                std::string_view group_number, std::string_view qq_number);

struct RobotEventLinks {
  SettingsHub& settings;
  ContactLookup& lookups;
  GroupAdministration& admin;
  MessageReplier& replies;
  MessageLogSink& log;
  OutgoingQueue& queue;
  CoreObserver* observer = nullptr;  // told when the network signs the account out
  // Records what arrives; answers link to it when `queue` is this tap too. Null: no history.
  HistoryTap* history = nullptr;
};

class RobotEvents final : public NetworkEvents {
 public:
  explicit RobotEvents(RobotEventLinks links) : links_(links) {}

  void friend_message(const FriendMessage& message) override;
  void group_message(const GroupMessage& message) override;
  void session_message(const SessionMessage& message) override;
  void shake(const Shake& shake) override;
  void group_changed(const GroupChange& change) override;
  void join_requested(const JoinRequest& request) override;
  void kicked_offline() override;
  void session_lost() override;
  void more_events_waiting(bool waiting) override;

 private:
  HistoryTap::Answering remember(HistoryDirection direction, const std::string& category,
                                 const std::string& contact, const std::string& group_number,
                                 const std::string& text, const std::string& nick = {},
                                 HistoryText text_form = HistoryText::kAsIs);
  // False for a message already handled (the network delivered it again).
  bool first_time(char kind, const std::string& message_id);

  RobotEventLinks links_;
  RecentIds recent_;
};

}  // namespace novrel
