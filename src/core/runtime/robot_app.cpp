/*
 * Builds every core object of the robot from a working folder and the shared services. It uses the
 * OneBot network when one is handed in and otherwise makes its own WebQQ network. start_robot()
 * then reads the account's presence, loads the reply database, settings and plug-ins, and starts
 * history, events and send workers in that order before loading the lists. stop() tears the
 * threads down in reverse order, and both start and stop let only their first call through.
 */
#include "core/runtime/robot_app.h"

namespace novrel {

namespace {

std::unique_ptr<WebQqNetwork> make_webqq(WebQqLinks links) {
  return std::make_unique<WebQqNetwork>(links);
}

}  // namespace

// Without an OneBot network, the robot builds its own WebQQ network on the shared services.
RobotApp::RobotApp(WorkingFolder folder, Services services)
    : RobotApp(std::move(folder), services, std::unique_ptr<onebot::OneBotNetwork>()) {}

// Members are built in declaration order, and several take references to members built before
// them. Exactly one of webqq_ and onebot_ ends up non-null, through the casts of network_.
RobotApp::RobotApp(WorkingFolder folder, Services services,
                   std::unique_ptr<onebot::OneBotNetwork> network)
    : folder_(std::move(folder)),
      services_(services),
      settings_form_(SettingsForm::initial()),
      plugins_(folder_.plugin_dir(), &observers_),
      settings_store_(folder_.config_dir(), settings_hub_, &plugins_),
      words_(folder_.config_dir() / "reply.ini", &observers_),
      network_(network ? std::unique_ptr<QqNetwork>(std::move(network))
                       : make_webqq(WebQqLinks{services_, settings_hub_, pictures_, message_ids_,
                                               send_queue_, &observers_})),
      webqq_(dynamic_cast<WebQqNetwork*>(network_.get())),
      onebot_(dynamic_cast<onebot::OneBotNetwork*>(network_.get())),
      send_queue_(*network_, settings_hub_),
      custom_pictures_(services_, pictures_, &observers_),
      folder_pictures_(folder_.root() / onebot::kPictureFolder, &observers_),
      message_box_(&observers_),
      robot_history_(send_queue_, nullptr, network_name()),
      operator_history_(send_queue_, nullptr, network_name(), HistoryDirection::kOperator),
      reply_rules_(settings_hub_, words_, plugins_, robot_history_),
      events_(RobotEventLinks{settings_hub_, *network_, *network_, reply_rules_, message_box_,
                              robot_history_, &observers_, &robot_history_}) {
  // Only the WebQQ network fills list rows through the send queue.
  if (webqq_) send_queue_.set_list_fill_handler(&webqq_->contacts());
  send_queue_.set_drop_log(&message_box_);
  // The gate holds or resumes the send queue on each change of connection state it is told of.
  observers_.add(&queue_gate_);
}

void RobotApp::set_operator_prompt(OperatorPrompt* prompt) {
  if (webqq_) webqq_->set_operator_prompt(prompt);
}

RobotApp::~RobotApp() {
  stop();
  observers_.remove(&queue_gate_);  // an OneBot link may still report until it is closed
}

void RobotApp::start_robot() {
  // The atomic exchange lets only the first call through, even when two threads race.
  if (started_.exchange(true)) return;
  // Here rather than at construction, so that every observer added by now hears the link's
  // state as it is.
  if (onebot_) onebot_->attach(settings_hub_, &observers_);
  message_box_.reset_unseen();
  AccountPresence account = network_->read_presence();
  signature_ = std::move(account.signature);
  face_ = std::move(account.face);
  own_nick_ = std::move(account.nick);

  if (!words_.load_word_database()) start_notices_.push_back(word_load_failure_text());
  settings_store_.load_settings(settings_form_);
  if (auto_reply_override_) settings_form_.auto_reply = *auto_reply_override_;
  settings_store_.take_settings_snapshot(settings_form_);
  plugins_.refresh_plugins();

  // Events and send workers first: a message waiting at sign-in is answered while a big
  // account's lists are still loading, and its answer goes ahead of their row fills.
  start_history();
  network_->start_events(events_);
  send_queue_.start();

  network_->load_friend_list();
  network_->load_group_list();
}

std::string RobotApp::network_name() const {
  return onebot_ ? "onebot" : "webqq";
}

void RobotApp::start_history() {
  HistoryWriterOptions options;
  options.file = history_file();
  // The retention is read from the config folder at each start.
  options.retention = read_history_retention(folder_.config_dir());
  // The lambda holds `this`. It stays valid because stop(), which the destructor calls, ends the
  // writer first.
  options.report = [this](const std::string& message) { observers_.history_problem(message); };
  history_ = std::make_unique<HistoryWriter>(std::move(options));
  robot_history_.set_recorder(history_.get());
  operator_history_.set_recorder(history_.get());
}

void RobotApp::stop() {
  if (stopped_.exchange(true)) return;
  // The shutdown comes first, so a poll the server holds ends and stop_events() need not wait for
  // it. The history writer stops last, after the threads that feed it.
  services_.session.request_shutdown();
  network_->stop_events();
  send_queue_.stop();
  if (history_) history_->stop();
}

void RobotApp::sign_out_and_stop() {
  // Once stopped, no sign-out is sent; a robot that never started sends none either.
  if (stopped_) return;
  stop();
  if (started_) network_->sign_out();
}

}  // namespace novrel
