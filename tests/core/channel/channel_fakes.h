// Small stand-ins for what the event channel talks to, recording every call.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/common/message_log_sink.h"
#include "core/network/network.h"
#include "core/robot/reply_rules.h"
#include "support/core_fakes.h"

namespace novrel::testing {

// Answers number lookups from `numbers`, keyed by the form, a colon and the value (form 1 with uin
// 111 looks up "1:111"), and nick lookups from `nicks`. A miss gives an empty string, which stands
// for a failed lookup. Every call is appended to `calls` as "number <key>" or "nick <uin>", in
// call order.
class FakeLookup : public ContactLookup {
 public:
  std::map<std::string, std::string> numbers;  // "form:value" -> number
  std::map<std::string, std::string> nicks;
  std::vector<std::string> calls;

  std::string lookup_number(const std::string& value, int form) override {
    const std::string key = std::to_string(form) + ":" + value;
    calls.push_back("number " + key);
    auto it = numbers.find(key);
    return it == numbers.end() ? std::string() : it->second;
  }
  std::string lookup_nick(const std::string& uin) override {
    calls.push_back("nick " + uin);
    auto it = nicks.find(uin);
    return it == nicks.end() ? std::string() : it->second;
  }
};

// Each entry of `calls` is one reply: its kind ("friend", "group" or "session"), then the
// arguments in the order the method takes them. A group reply is therefore info_seq, group_code,
// text, from_uin, number.
class RecordingReplier : public MessageReplier {
 public:
  std::vector<std::vector<std::string>> calls;  // operation name, then the arguments

  void reply_to_friend(const std::string& number, const std::string& from_uin,
                       const std::string& text) override {
    calls.push_back({"friend", number, from_uin, text});
  }
  void reply_to_group(const std::string& info_seq, const std::string& group_code,
                      const std::string& text, const std::string& from_uin,
                      const std::string& number) override {
    calls.push_back({"group", info_seq, group_code, text, from_uin, number});
  }
  void reply_to_session(const std::string& number, const std::string& from_uin,
                        const std::string& id, const std::string& text) override {
    calls.push_back({"session", number, from_uin, id, text});
  }
};

// Keeps each message box entry as a (category, text) pair, in the order the entries arrive.
class RecordingLog : public MessageLogSink {
 public:
  std::vector<std::pair<std::string, std::string>> entries;
  void add_message_box_entry(const std::string& category, const std::string& text) override {
    entries.emplace_back(category, text);
  }
};

}  // namespace novrel::testing
