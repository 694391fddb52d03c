// What a send worker needs to put one message on the wire. Sender is the real one.
#pragma once

#include <string>

namespace novrel {

class MessageSender {
 public:
  virtual ~MessageSender() = default;
  // Sends one message of kind 1 (friend), 2 (group) or 3 (session) and waits for the
  // server's answer. `session_id` is used by kind 3 only, `group_code` by kind 2 only.
  virtual void send_message(const std::string& target, const std::string& text, int kind,
                            const std::string& session_id, const std::string& group_code) = 0;
};

}  // namespace novrel
