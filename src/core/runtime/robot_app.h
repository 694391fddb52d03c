// The composition root of the robot: owns every core object, joins the robot to its network
// (WebQQ, or OneBot) and runs the main window's start-up sequence. The desktop windows and the
// headless runner both drive the robot through it. Constructed, started and stopped on one thread
// (the UI thread, or the headless runner's); the parts say which threads use them afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel/message_box_log.h"
#include "core/common/observer.h"
#include "core/common/random.h"
#include "core/contacts/contact_lists.h"
#include "core/history/history_writer.h"
#include "core/network/network.h"
#include "core/onebot/onebot_network.h"
#include "core/onebot/onebot_pictures.h"
#include "core/outgoing/custom_pictures.h"
#include "core/outgoing/picture_table.h"
#include "core/outgoing/send_queue.h"
#include "core/plugins/plugin_host.h"
#include "core/robot/history_tap.h"
#include "core/robot/reply_rules.h"
#include "core/robot/robot_events.h"
#include "core/robot/word_database.h"
#include "core/session/account_files.h"
#include "core/session/presence.h"
#include "core/session/services.h"
#include "core/settings/robot_settings.h"
#include "core/settings/settings_form.h"
#include "core/settings/settings_store.h"
#include "core/webqq/webqq_network.h"

namespace novrel {

class RobotApp {
 public:
  // `folder` holds config/ and plugin/; `services` (web client, server hosts, session) belong
  // to the program-wide records and outlive the robot.
  RobotApp(WorkingFolder folder, Services services);
  // The robot on an OneBot network that has already signed in.
  RobotApp(WorkingFolder folder, Services services, std::unique_ptr<onebot::OneBotNetwork> network);
  ~RobotApp();  // stop()
  RobotApp(const RobotApp&) = delete;
  RobotApp& operator=(const RobotApp&) = delete;

  // Who answers when the robot must ask while it runs (a picture code for signing in again
  // by itself); before start_robot(). Without one such a sign-in gives up.
  void set_operator_prompt(OperatorPrompt* prompt);

  // The auto-reply switch for this run, put into the settings form before the snapshot and
  // never stored (the headless --auto-reply).
  void set_auto_reply_override(std::optional<bool> on) { auto_reply_override_ = on; }

  // After a successful sign-in: the face, nick and signature; the reply database, settings
  // and their snapshot, plug-ins; the poll thread and the five send workers; then the friend
  // and group lists. Runs once; later calls do nothing.
  void start_robot();
  // Ends polling (the program-wide shutdown, which also ends a poll the server holds) and the
  // send workers, and waits for them.
  void stop();
  // The program's own end: shutdown, stop(), then "/channel/logout2": no poll of the robot's
  // is still open when the server ends the session.
  void sign_out_and_stop();
  bool running() const { return started_ && !stopped_; }
  // What the start-up found that the operator must hear of (GBK), to be shown once the
  // robot runs: a reply database that could not be read (and is therefore never saved over).
  const std::vector<std::string>& start_notices() const { return start_notices_; }

  // True once the send queue is empty and no worker holds an item; false at the deadline.
  bool wait_send_idle(std::chrono::steady_clock::time_point deadline) {
    return send_queue_.wait_idle(deadline);
  }

  // What the start-up read for the main window (GBK; the face as picture bytes).
  const std::string& signature() const { return signature_; }
  const std::string& face() const { return face_; }
  const std::string& own_nick() const { return own_nick_; }

  const WorkingFolder& folder() const { return folder_; }
  ObserverHub& observers() { return observers_; }
  WebClient& web() { return services_.web; }
  const ServerSettings& servers() const { return services_.servers; }
  SessionState& session() { return services_.session; }
  Services& services() { return services_; }
  SettingsHub& settings_hub() { return settings_hub_; }
  SettingsForm& settings_form() { return settings_form_; }
  SettingsStore& settings_store() { return settings_store_; }
  WordDatabase& words() { return words_; }
  PluginHost& plugins() { return plugins_; }
  MessageIdSequence& message_ids() { return message_ids_; }
  PictureTable& pictures() { return pictures_; }
  // The custom pictures of the network that runs: WebQQ's server, or OneBot's pictures folder.
  PictureCollection& custom_pictures() {
    return webqq_ ? static_cast<PictureCollection&>(custom_pictures_) : folder_pictures_;
  }
  SendQueue& send_queue() { return send_queue_; }
  // The send queue for the operator's own messages: the same queue, recorded in the history.
  OutgoingQueue& operator_queue() { return operator_history_; }
  // The history database of this working folder (data/history.sqlite).
  std::filesystem::path history_file() const { return novrel::history_file(folder_.root()); }
  // Test seam: true once every row recorded so far is in the database; false at the deadline.
  bool wait_history_settled(std::chrono::steady_clock::time_point deadline) {
    return !history_ || history_->wait_settled(deadline);
  }
  QqNetwork& network() { return *network_; }
  ContactLookup& lookups() { return *network_; }
  // The WebQQ network's own parts, for the windows (which run on WebQQ only); null otherwise.
  WebQqNetwork* webqq() { return webqq_; }
  onebot::OneBotNetwork* onebot() { return onebot_; }
  ContactLists& contacts() { return webqq_->contacts(); }
  Presence& presence() { return webqq_->presence(); }
  // The friend and group lists of whichever network runs, as the windows show them.
  FriendTable& friend_table() { return webqq_ ? webqq_->contacts().friends() : onebot_->friends(); }
  GroupTable& group_table() { return webqq_ ? webqq_->contacts().groups() : onebot_->groups(); }
  MessageBoxLog& message_box() { return message_box_; }
  ReplyRules& reply_rules() { return reply_rules_; }

 private:
  std::string network_name() const;  // how history rows name the network
  void start_history();

  WorkingFolder folder_;
  ObserverHub observers_;
  Services services_;
  SettingsHub settings_hub_;
  SettingsForm settings_form_;
  PluginHost plugins_;
  SettingsStore settings_store_;
  WordDatabase words_;
  MessageIdSequence message_ids_;
  PictureTable pictures_;
  // The network queues its list fills into send_queue_, which is built after it: the queue
  // takes the network as its sender. Nothing is queued before start_robot().
  std::unique_ptr<QqNetwork> network_;
  WebQqNetwork* webqq_ = nullptr;            // network_ when it is WebQQ
  onebot::OneBotNetwork* onebot_ = nullptr;  // network_ when it is OneBot
  SendQueue send_queue_;
  CustomPictures custom_pictures_;
  onebot::FolderPictures folder_pictures_;
  MessageBoxLog message_box_;
  // Made by start_robot(), before the first event; ended by stop() after the last one.
  std::unique_ptr<HistoryWriter> history_;
  HistoryTap robot_history_;     // the robot's answers and what arrives (event thread)
  HistoryTap operator_history_;  // the operator's sends (UI thread)
  ReplyRules reply_rules_;
  RobotEvents events_;

  // Holds the send queue while the robot is not online, on the thread that reports it.
  class QueueGate final : public CoreObserver {
   public:
    explicit QueueGate(SendQueue& queue) : queue_(queue) {}
    void connection_changed(const ConnectionStatus& status) override {
      if (status.state == ConnectionState::Online) {
        queue_.resume();
      } else {
        queue_.hold();
      }
    }

   private:
    SendQueue& queue_;
  };
  QueueGate queue_gate_{send_queue_};

  std::optional<bool> auto_reply_override_;
  std::string signature_;
  std::string face_;
  std::string own_nick_;
  std::vector<std::string> start_notices_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace novrel
