// Where the robot logs the messages it receives (MessageBoxLog, or a test's).
#pragma once

#include <string>

namespace novrel {

class MessageLogSink {
 public:
  virtual ~MessageLogSink() = default;
  virtual void add_message_box_entry(const std::string& category, const std::string& text) = 0;
};

}  // namespace novrel
