// Which answer, if any, the robot gives to a friend, group or session message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace novrel {

class OutgoingQueue;
class PluginCaller;
class PluginHost;
class WordDatabase;
struct SettingsHub;

class ReplyRules {
 public:
  ReplyRules(SettingsHub& settings, WordDatabase& words, PluginHost& plugins, OutgoingQueue& queue);
  // The same with any source of plug-ins (tests use a fake one).
  ReplyRules(SettingsHub& settings, WordDatabase& words, PluginCaller& plugins,
             OutgoingQueue& queue);
  ~ReplyRules();
  ReplyRules(const ReplyRules&) = delete;
  ReplyRules& operator=(const ReplyRules&) = delete;

  void reply_to_friend(const std::string& number, const std::string& from_uin,
                       const std::string& text);
  void reply_to_group(const std::string& info_seq, const std::string& group_code,
                      const std::string& text, const std::string& from_uin,
                      const std::string& number);
  void reply_to_session(const std::string& number, const std::string& from_uin,
                        const std::string& id, const std::string& text);
  bool roll_reply_chance() const;

 private:
  std::unique_ptr<PluginCaller> host_caller_;
  SettingsHub& settings_;
  WordDatabase& words_;
  PluginCaller& plugins_;
  OutgoingQueue& queue_;
};

}  // namespace novrel
