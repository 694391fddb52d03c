// Chatter: a scripted conversation injected while the account is signed in.
#include "simulator_internal.h"

#include <chrono>
#include <vector>

namespace qqsim {

// Loops until stopping_ is set, holding mutex_ except while waiting; each timed wake-up injects at
// most one line of the script.
void Simulator::chatter_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The predicate form releases mutex_ while sleeping and returns early only when stopping_ is
    // true after a notify on chatter_wake_; a plain timeout falls through to inject a line.
    chatter_wake_.wait_for(lock, std::chrono::milliseconds(options_.chatter_interval_ms),
                           [&] { return stopping_; });
    if (stopping_) break;
    // Injects only when someone would see it: a signed-in session that isn't offline, or a
    // listener with clients.
    const bool webqq_listens = signed_in_ && status_ != "offline";
    const bool other_face_listens = listener_ && listener_->has_clients();
    // At least one friend and one group are required, because friend_qq divides by friends.size()
    // and g0 reads front().
    if (!(webqq_listens || other_face_listens) || world_.friends.empty() || world_.groups.empty())
      continue;
    const auto& friends = world_.friends;
    const Group& g0 = world_.groups.front();
    // With a single group, g1 is the same group as g0, so the group-based lines still have a
    // target.
    const Group& g1 = world_.groups.size() > 1 ? world_.groups[1] : g0;
    // Wraps by the friend count: with 3 friends, friend_qq(4) is friends[1].qq.
    auto friend_qq = [&](std::size_t i) { return friends[i % friends.size()].qq; };
    // Returns the first member who isn't the account itself, falling back to the first friend when
    // the group is empty or holds only the account.
    auto member_qq = [&](const Group& g) {
      for (const auto& m : g.members)
        if (m.qq != world_.account.qq) return m.qq;
      return friend_qq(0);
    };
    // The script is rebuilt on every tick from the current world, so added or removed friends and
    // members show up in later lines. The fixed member_qq values go through resolve_qq_locked and
    // become strangers.
    std::vector<nlohmann::json> script = {
        {{"type", "message"}, {"from_qq", friend_qq(0)}, {"text", "你好"}},
        {{"type", "group_message"},
         {"group", g0.number},
         {"from_qq", member_qq(g0)},
         {"text", "大家好，今天天气怎么样？"}},
        {{"type", "message"}, {"from_qq", friend_qq(1)}, {"text", "@功能"}},
        {{"type", "message"}, {"from_qq", friend_qq(2)}, {"text", "@问：你是谁 答：我是机器人"}},
        {{"type", "message"}, {"from_qq", friend_qq(3)}, {"text", "你是谁"}},
        {{"type", "shake_message"}, {"from_qq", friend_qq(4)}},
        {{"type", "group_message"},
         {"group", g0.number},
         {"from_qq", member_qq(g0)},
         {"text", "帮助"}},
        {{"type", "message"},
         {"from_qq", friend_qq(5)},
         {"content",
          nlohmann::json::array({"天气不错", nlohmann::json::array({"face", 14}), " "})}},
        {{"type", "sys_g_msg"},
         {"group", g0.number},
         {"msg_type", 33},
         {"op_type", 3},
         {"member_qq", "30086001"}},
        {{"type", "sys_g_msg"},
         {"group", g1.number},
         {"msg_type", 35},
         {"op_type", 0},
         {"member_qq", "30086002"},
         {"msg", "我想加群"}},
        {{"type", "sess_message"},
         {"group", g1.number},
         {"from_qq", member_qq(g1)},
         {"text", "你好，在吗？"}},
        {{"type", "message"}, {"from_qq", friend_qq(6)}, {"text", "谢谢🌹"}},
    };
    try {
      // chatter_step_ advances even when the injection throws, so a failing line is skipped rather
      // than retried. With 12 lines, step 13 plays the second line (13 % 12 = 1).
      inject_locked(script[chatter_step_++ % script.size()]);
    } catch (const std::exception&) {
      // A world without the script's people: skip the line.
    }
  }
}

}  // namespace qqsim
