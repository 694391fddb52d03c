// Which answer, if any, the robot gives to a friend, group or session message.
#pragma once

#include <string>
#include <string_view>

namespace novrel {

class OutgoingQueue;
class PluginCaller;
class WordDatabase;
struct SettingsHub;

// The reply rules as the robot hands them the messages it has logged.
class MessageReplier {
 public:
  // Virtual so an implementation can be destroyed through this interface.
  virtual ~MessageReplier() = default;
  // number is the sender's looked-up number, checked against the blacklist; from_uin is where the
  // answer is sent.
  virtual void reply_to_friend(const std::string& number, const std::string& from_uin,
                               const std::string& text) = 0;
  // Both info_seq and number are checked against the blacklist; the answer goes to from_uin with
  // group_code alongside.
  virtual void reply_to_group(const std::string& info_seq, const std::string& group_code,
                              const std::string& text, const std::string& from_uin,
                              const std::string& number) = 0;
  // id is queued with the answer to address the session.
  virtual void reply_to_session(const std::string& number, const std::string& from_uin,
                                const std::string& id, const std::string& text) = 0;
};

// Holds only references: the settings, database, plug-ins and queue must outlive it.
class ReplyRules final : public MessageReplier {
 public:
  ReplyRules(SettingsHub& settings, WordDatabase& words, PluginCaller& plugins,
             OutgoingQueue& queue);
  ReplyRules(const ReplyRules&) = delete;
  ReplyRules& operator=(const ReplyRules&) = delete;

  void reply_to_friend(const std::string& number, const std::string& from_uin,
                       const std::string& text) override;
  void reply_to_group(const std::string& info_seq, const std::string& group_code,
                      const std::string& text, const std::string& from_uin,
                      const std::string& number) override;
  void reply_to_session(const std::string& number, const std::string& from_uin,
                        const std::string& id, const std::string& text) override;
  // True with the configured reply probability, rolled anew on each call.
  bool roll_reply_chance() const;

 private:
  // Read through on every call, so a settings change applies to the next message.
  SettingsHub& settings_;
  WordDatabase& words_;
  PluginCaller& plugins_;
  OutgoingQueue& queue_;
};

}  // namespace novrel
