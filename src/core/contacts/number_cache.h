// The numbers people see, as the lookups learnt them in this session: a uin (or a group code)
// maps to the same QQ number (or group number) for as long as the session lasts, so a second
// message from the same sender needs no second lookup. What a list fill looks up serves the
// messages too. Cleared when the session changes and at every list load; a miss still asks the
// server. Any thread; one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace novrel {

class NumberCache {
 public:
  // What `find` and `remember` work under: the session serial of SessionState, and how often
  // the cache was cleared when the lookup began.
  struct Stamp {
    std::uint64_t session = 0;
    std::uint64_t clearing = 0;
  };

  // The number for `value` looked up by `form`, or nullopt. A newer session than the cache has
  // seen clears it first. Also gives the stamp that a lookup made after a miss remembers with.
  std::optional<std::string> find(std::uint64_t session, int form, const std::string& value,
                                  Stamp& stamp);
  // Keeps `number` unless the session changed or the cache was cleared since `stamp` was
  // taken: an answer asked for before a list reload does not survive it.
  void remember(const Stamp& stamp, int form, const std::string& value, std::string number);
  void clear();

 private:
  void clear_locked();

  std::mutex mutex_;
  std::uint64_t session_ = 0;
  std::uint64_t clearings_ = 0;
  std::unordered_map<std::string, std::string> numbers_;  // "form:value" -> number
};

}  // namespace novrel
