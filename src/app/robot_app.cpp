/*
 * Owns the robot's parts, wires them to each other at construction, then starts and stops them.
 * start_robot loads the words, settings and plug-ins and fetches the friend and group lists before
 * it starts the poll loop and the send queue. stop requests shutdown, joins the poll thread and
 * only then stops the send queue. Two atomic flags let start_robot and stop each do their work
 * once.
 */
#include "app/robot_app.h"

namespace novrel {

// Members are initialized in the header's declaration order, not this list's, so each one must be
// declared after every member it is handed here.
RobotApp::RobotApp(WorkingFolder folder, Services services)
    : folder_(std::move(folder)),
      services_(services),
      settings_form_(SettingsForm::initial()),
      plugins_(folder_.plugin_dir()),
      settings_store_(folder_.config_dir(), settings_hub_, &plugins_),
      words_(folder_.config_dir() / "reply.ini", &observers_),
      sender_(services_, settings_hub_, pictures_, message_ids_),
      send_queue_(sender_, settings_hub_),
      custom_pictures_(services_, pictures_, &observers_),
      lookups_(services_),
      contacts_(services_, send_queue_, lookups_, &observers_),
      message_box_(&observers_),
      reply_rules_(settings_hub_, words_, plugins_, send_queue_),
      presence_(services_),
      adapters_(lookups_, reply_rules_, message_box_),
      decoder_(EventDecoderLinks{services_, settings_hub_, adapters_, adapters_, adapters_,
                                 send_queue_}),
      poll_loop_(
          services_,
          [this](const std::string& element, PollEventKind kind) {
            // Runs on the poll thread and passes each element straight to the decoder.
            decoder_.decode_event(element, kind);
          },
          observers_) {
  // Set after construction because contacts_ is built from send_queue_, so the queue cannot take
  // it in its own constructor.
  send_queue_.set_list_fill_handler(&contacts_);
}

RobotApp::~RobotApp() {
  stop();
}

void RobotApp::start_robot() {
  // exchange returns the old value, so a second call returns without loading or starting anything
  // again.
  if (started_.exchange(true)) return;
  message_box_.reset_unseen();
  signature_ = presence_.get_signature();
  face_ = presence_.get_face();
  own_nick_ = presence_.get_own_nick();

  // A failed word load does not stop the start; its text is kept in start_notices_.
  if (!words_.load_word_database()) start_notices_.push_back(word_load_failure_text());
  settings_store_.load_settings(settings_form_);
  // The override is applied before the snapshot, so the snapshot holds the forced auto-reply
  // value.
  if (auto_reply_override_) settings_form_.auto_reply = *auto_reply_override_;
  settings_store_.take_settings_snapshot(settings_form_);
  plugins_.refresh_plugins();

  contacts_.load_friend_list();
  contacts_.load_group_list();

  poll_loop_.start();
  send_queue_.start();
}

void RobotApp::stop() {
  if (stopped_.exchange(true)) return;
  services_.session.request_shutdown();
  poll_loop_.join();
  send_queue_.stop();
}

void RobotApp::sign_out_and_stop() {
  if (stopped_) return;
  services_.session.request_shutdown();
  // Shutdown is requested before the sign-out, and sign-out is sent only if start_robot ran.
  if (started_) presence_.sign_out();
  stop();
}

}  // namespace novrel
