// The simulated QQ web servers: every protocol path plus the /sim/ control API.
// The definitions live in one file per server kind (sim_login.cpp, sim_channel.cpp,
// sim_service_api.cpp, sim_web_client.cpp, sim_control.cpp), with poll events in sim_events.cpp,
// the chatter in sim_chatter.cpp and the plumbing in simulator.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim_util.h"
#include "world.h"

namespace qqsim {

struct SimOptions {
  int poll_hold_ms = 30000;
  bool chatter = false;
  int chatter_interval_ms = 4000;
};

// Another face on the same world (the OneBot face, onebot_face.h). The simulator calls these
// with its lock held, on whichever thread injected the event or reset the world.
class WorldListener {
 public:
  virtual ~WorldListener() = default;
  // `description` is what /sim/events or the chatter gave; `element` the poll element built
  // from it (its message id, time and administrator).
  virtual void event_injected_locked(const nlohmann::json& description, const ojson& element) = 0;
  virtual void world_reset_locked() = 0;
  virtual void add_state_locked(nlohmann::json& state) = 0;
  // Whether a client listens, so the chatter talks (safe to call with the lock held).
  virtual bool has_clients() const = 0;
};

struct Fault {
  std::string mode;
  int count = 0;
  int delay_ms = 0;
  int retcode = 0;
};

class Simulator {
 public:
  Simulator(World world, SimOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Registers every route on `server` and sizes its thread pool.
  void install(httplib::Server& server);
  // Wakes every held poll and ends the chatter; call before server.stop().
  void stop();

  // Control operations (also reachable over HTTP); throw std::invalid_argument on bad input.
  void inject(const nlohmann::json& events);
  nlohmann::json state();

  // Attaches (or, with nullptr, detaches) the other face; takes the lock.
  void attach_listener(WorldListener* listener);

 private:
  // The OneBot face's world side reads and changes the world under mutex_.
  friend class OneBotWorld;

  struct Call;
  using Handler = std::function<void(const httplib::Request&, httplib::Response&, Call&)>;
  using HandlerMethod = void (Simulator::*)(const httplib::Request&, httplib::Response&, Call&);

  // Route registration: install() (simulator.cpp) calls one of these per server kind, each
  // defined in that kind's file.
  void install_login_routes(httplib::Server& server);
  void install_channel_routes(httplib::Server& server);
  void install_service_api_routes(httplib::Server& server);
  void install_web_client_routes(httplib::Server& server);
  void install_control_routes(httplib::Server& server);

  // Plumbing (simulator.cpp): every protocol request is recorded, may meet a fault, then runs.
  Handler handler_for(HandlerMethod method);
  void route(httplib::Server& server, const char* method, const std::string& path, Handler handler);
  void control(httplib::Server& server, const char* method, const std::string& path,
               std::function<void(const httplib::Request&, httplib::Response&)> handler);
  // Registers a POST route that reads bodies up to 64 MB; a larger one is answered 413.
  void post(httplib::Server& server, const std::string& path,
            std::function<void(const httplib::Request&, httplib::Response&)> handler);
  bool apply_fault(const httplib::Request& req, httplib::Response& res, Call& call);
  std::size_t record_request(const httplib::Request& req);
  std::size_t record_entry_locked(nlohmann::json entry);
  void set_violation(std::size_t id, const std::string& reason);

  // Login server and picture server (sim_login.cpp).
  void handle_check(const httplib::Request&, httplib::Response&, Call&);
  void handle_getimage(const httplib::Request&, httplib::Response&, Call&);
  void handle_login(const httplib::Request&, httplib::Response&, Call&);
  // Channel server (sim_channel.cpp).
  void handle_login2(const httplib::Request&, httplib::Response&, Call&);
  void handle_poll(const httplib::Request&, httplib::Response&, Call&);
  void handle_send(const httplib::Request&, httplib::Response&, Call&, const std::string& kind);
  void handle_gface_sig(const httplib::Request&, httplib::Response&, Call&);
  void handle_c2c_sig(const httplib::Request&, httplib::Response&, Call&);
  void handle_change_status(const httplib::Request&, httplib::Response&, Call&);
  void handle_logout(const httplib::Request&, httplib::Response&, Call&);
  void handle_join_answer(const httplib::Request&, httplib::Response&, Call&);
  // Service API server (sim_service_api.cpp).
  void handle_friends(const httplib::Request&, httplib::Response&, Call&);
  void handle_groups(const httplib::Request&, httplib::Response&, Call&);
  void handle_friend_uin(const httplib::Request&, httplib::Response&, Call&);
  void handle_stranger_info(const httplib::Request&, httplib::Response&, Call&);
  void handle_group_info(const httplib::Request&, httplib::Response&, Call&);
  void handle_quit_group(const httplib::Request&, httplib::Response&, Call&);
  void handle_delete_friend(const httplib::Request&, httplib::Response&, Call&);
  void handle_get_long_nick(const httplib::Request&, httplib::Response&, Call&);
  void handle_set_long_nick(const httplib::Request&, httplib::Response&, Call&);
  void handle_friend_info(const httplib::Request&, httplib::Response&, Call&);
  // Face, group administration, web client, upload and update servers (sim_web_client.cpp).
  void handle_getface(const httplib::Request&, httplib::Response&, Call&);
  void handle_air(const httplib::Request&, httplib::Response&, Call&);
  void handle_webqq_app(const httplib::Request&, httplib::Response&, Call&);
  void handle_cface_upload(const httplib::Request&, httplib::Response&, Call&);

  // Helpers; the *_locked ones need mutex_ held.
  // simulator.cpp
  bool vfwebqq_ok_locked(const std::string& vfwebqq, Call& call);
  void reset_locked();
  // sim_channel.cpp
  bool channel_ok_locked(const std::string& clientid, const std::string& psessionid, Call& call,
                         std::string& why);
  void open_session_locked(const std::string& clientid, const std::string& status);
  // Ends the channel session as the server would: later requests with it get `retcode`
  // (103 or 121); with `expire_login` the ptwebqq of the last login is no longer taken either,
  // so only a new /login opens the channel again.
  void drop_session_locked(int retcode, bool expire_login);
  void reply_dropped_locked(httplib::Response& res);
  // What a poll reply carries, to be put back when the reply cannot be written.
  struct Delivery {
    std::optional<std::string> raw;
    std::deque<ojson> events;
    std::optional<std::string> status_before_kick;
    std::uint64_t reset_count = 0;
    std::uint64_t session_epoch = 0;
  };
  void deliver_poll_locked(httplib::Response& res, std::string body, Delivery delivery);
  // sim_service_api.cpp
  std::string qq_of_uin_locked(const std::string& uin);
  std::string nick_of_uin_locked(const std::string& uin);
  // sim_events.cpp
  ojson build_event_locked(const nlohmann::json& event);
  Person resolve_qq_locked(const std::string& qq);
  void inject_locked(const nlohmann::json& events);
  // sim_chatter.cpp
  void chatter_loop();

  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>>
      get_routes_;  // filled by install(), read-only afterwards
  SimOptions options_;
  const World initial_;

  std::mutex mutex_;
  std::condition_variable poll_wake_;
  std::condition_variable chatter_wake_;
  bool stopping_ = false;
  std::thread chatter_thread_;

  World world_;
  bool needs_picture_code_ = false;
  // Login progress and the session.
  std::string check_code_;
  std::string check_token_;
  std::string picture_code_;
  bool password_ok_ = false;
  std::string ptwebqq_;
  bool signed_in_ = false;
  // The session /sim/drop-session ended: requests that still carry it are refused with the
  // retcode chosen there, as the real servers did, and are no violation.
  std::string dropped_psessionid_;
  std::string dropped_vfwebqq_;
  int dropped_retcode_ = 121;
  std::string expired_ptwebqq_;  // refused by /channel/login2 without a violation
  std::string clientid_;
  std::string psessionid_;
  std::string vfwebqq_;
  std::string status_ = "offline";
  std::string signature_;
  std::uint64_t session_epoch_ = 0;
  std::uint64_t reset_count_ = 0;
  int waiting_polls_ = 0;
  // Events and what the robot did.
  std::deque<ojson> events_;
  std::deque<std::string> raw_polls_;
  // Copies of events described with "twice": they come again with the poll after the one that
  // carried them.
  std::deque<ojson> repeats_;
  std::uint64_t next_msg_id_ = 5596;
  nlohmann::json sent_ = nlohmann::json::array();
  std::deque<nlohmann::json> requests_;
  std::size_t requests_dropped_ = 0;
  nlohmann::json join_answers_ = nlohmann::json::array();
  nlohmann::json kicks_ = nlohmann::json::array();
  std::map<std::string, Fault> faults_;
  std::string gface_key_;
  std::string gface_sig_;
  std::map<std::string, std::string> session_sigs_;
  std::map<std::string, Person> strangers_;
  std::size_t chatter_step_ = 0;
  WorldListener* listener_ = nullptr;
  // Self-update files.
  std::string update_version_ = "V2.0";
  std::string update_file_;
};

}  // namespace qqsim
