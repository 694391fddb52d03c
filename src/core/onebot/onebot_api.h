// The robot's side of an OneBot link: API calls matched to their answers by echo, events
// read from the frames, heartbeats fed to the link's watchdog, and the calls the robot needs
// as typed helpers with GBK texts and decimal-text numbers.
//
// Threads: event, state and note handlers run on the link's I/O thread. call() blocks the
// calling thread and must not be used from those handlers (use call_async() there); the
// typed helpers are blocking calls too. call_async()'s `done` runs on the I/O thread, or at
// once on the calling thread when the call cannot be sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/onebot/onebot_connection.h"
#include "core/onebot/onebot_events.h"

namespace novrel::onebot {

inline constexpr std::chrono::milliseconds kDefaultCallTimeout{30000};

// The outcome of one API call.
struct ApiResult {
  bool ok = false;
  std::string status;  // as answered; "" when no answer came
  std::int64_t retcode = 0;
  std::string message;  // GBK
  std::string wording;  // GBK
  nlohmann::json data;
  std::string error;  // why the call failed, "" when ok (ASCII, GBK pieces from the answer)

  static ApiResult failure(std::string why);
};

template <typename T>
struct ApiReply {
  ApiResult result;
  T value{};
};

struct LoginInfo {
  std::string user_id;
  std::string nickname;  // GBK
};

struct FriendEntry {
  std::string user_id;
  std::string nickname;  // GBK
  std::string remark;    // GBK
};

struct GroupEntry {
  std::string group_id;
  std::string group_name;  // GBK
};

struct MemberEntry {
  std::string group_id;
  std::string user_id;
  std::string nickname;  // GBK
  std::string card;      // GBK
  std::string role;      // "owner", "admin", "member"
};

class OneBotClient {
 public:
  struct Handlers {
    std::function<void(Frame&& event)> on_event;  // every frame but API answers and skips
    std::function<void(const LinkStatus& status)> on_state;
    // Skipped frames, strays and the link's notes (refused connections).
    std::function<void(const std::string& note)> on_note;
  };

  OneBotClient(ConnectionOptions options, Handlers handlers);
  ~OneBotClient();
  OneBotClient(const OneBotClient&) = delete;
  OneBotClient& operator=(const OneBotClient&) = delete;

  std::string start();  // as OneBotConnection::start
  void stop();
  bool connected() const;
  std::uint16_t listening_port() const;

  ApiResult call(const std::string& action, nlohmann::json params,
                 std::chrono::milliseconds timeout = kDefaultCallTimeout);
  void call_async(const std::string& action, nlohmann::json params,
                  std::chrono::milliseconds timeout, std::function<void(ApiResult)> done);

  ApiReply<LoginInfo> get_login_info();
  ApiReply<std::vector<FriendEntry>> get_friend_list();
  ApiReply<std::vector<GroupEntry>> get_group_list();
  ApiReply<std::vector<MemberEntry>> get_group_member_list(const std::string& group_id);
  // A session message when `group_id` is given. The value is the message id ("" if none).
  ApiReply<std::string> send_private_msg(const std::string& user_id, nlohmann::json message,
                                         const std::string& group_id = {});
  ApiReply<std::string> send_group_msg(const std::string& group_id, nlohmann::json message);
  ApiResult set_group_add_request(const std::string& flag, bool approve,
                                  const std::string& gbk_reason = {});
  ApiResult set_group_kick(const std::string& group_id, const std::string& user_id,
                           bool reject_add_request = false);

 private:
  struct Pending {
    std::function<void(ApiResult)> done;
  };

  void on_frame(std::string frame);
  void on_state(const LinkStatus& status);
  void answer(const ApiResponse& response);
  std::optional<std::function<void(ApiResult)>> take(const std::string& echo);
  void note(const std::string& text);

  Handlers handlers_;
  std::mutex mutex_;
  std::map<std::string, Pending> pending_;  // by echo
  std::uint64_t next_echo_ = 0;
  std::unique_ptr<OneBotConnection> connection_;
};

// An id in decimal text as the JSON number the implementations expect; nullopt when it is
// not one.
std::optional<std::int64_t> id_number(const std::string& decimal);

}  // namespace novrel::onebot
