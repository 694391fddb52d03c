// The world as a OneBot v11 implementation shows it: events built from the simulator's event
// descriptions, answers to actions, and the OneBot-only state (open join requests and their
// flags, administrators, sent message ids).
//
// Threads: everything here runs under the simulator's lock. The *_locked members are called
// with it held (from the simulator's listener hooks); answer() and record_refusal() take it
// (they run on the OneBot face's network thread).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "sim_util.h"

namespace qqsim {

class Simulator;

class OneBotWorld {
 public:
  // What an action answers: retcode 0 with data, or a failure; and any violation it showed.
  struct Reply {
    int retcode = 0;
    ojson data = nullptr;
    std::string message;
    std::string violation;
    void fail(int code, const std::string& why) {
      if (retcode != 0) return;
      retcode = code;
      message = why;
    }
    void violate(const std::string& why) {
      if (!violation.empty()) violation += "; ";
      violation += why;
    }
    bool failed() const { return retcode != 0; }
  };

  explicit OneBotWorld(Simulator& sim);

  // The account's QQ number (fixed for the simulator's life).
  const std::string& self_id() const { return self_id_; }

  // The OneBot event for an injected description and its poll element, with ids as numbers and
  // the message as a segment array; nothing when OneBot has no such event.
  std::optional<ojson> event_locked(const nlohmann::json& description, const ojson& element);
  ojson lifecycle_connect() const;
  ojson heartbeat(int interval_ms) const;

  // One frame received from a client on `path`: recorded in the requests, answered from the
  // world. The answer has ids as numbers.
  ojson answer(const std::string& frame, const std::string& path);

  // A connection refused before the upgrade, recorded as a violation.
  void record_refusal(const std::string& path, const std::string& query, int status,
                      const std::string& reason);

  void reset_locked();
  void add_state_locked(nlohmann::json& onebot);

 private:
  struct JoinRequest {
    std::string group;  // group number
    std::string qq;
    std::string sub_type;
  };
  using Action = void (OneBotWorld::*)(const nlohmann::json& params, Reply& reply);

  // Actions; each runs with the simulator's lock held.
  void get_login_info(const nlohmann::json& params, Reply& reply);
  void get_friend_list(const nlohmann::json& params, Reply& reply);
  void get_group_list(const nlohmann::json& params, Reply& reply);
  void get_group_member_list(const nlohmann::json& params, Reply& reply);
  void get_group_member_info(const nlohmann::json& params, Reply& reply);
  void get_stranger_info(const nlohmann::json& params, Reply& reply);
  void get_status(const nlohmann::json& params, Reply& reply);
  void get_version_info(const nlohmann::json& params, Reply& reply);
  void send_private_msg(const nlohmann::json& params, Reply& reply);
  void send_group_msg(const nlohmann::json& params, Reply& reply);
  void set_group_add_request(const nlohmann::json& params, Reply& reply);
  void set_group_kick(const nlohmann::json& params, Reply& reply);

  void record_send_locked(const std::string& action, const nlohmann::json& params,
                          const std::string& to, const std::string& group, const ojson& segments,
                          Reply& reply);
  ojson member_object_locked(const std::string& group_number, const std::string& qq,
                             const std::string& nick);
  std::string role_locked(const std::string& group_number, const std::string& qq);

  Simulator& sim_;
  const std::string self_id_;
  // Guarded by the simulator's lock.
  std::map<std::string, JoinRequest> open_requests_;  // by flag
  std::set<std::pair<std::string, std::string>> admins_;  // (group number, qq)
  std::uint64_t next_flag_ = 0;
  std::int32_t next_message_id_ = 0;
};

}  // namespace qqsim
