#include "core/contacts/number_cache.h"

namespace novrel {
namespace {

std::string key_of(int form, const std::string& value) {
  return std::to_string(form) + ":" + value;
}

}  // namespace

std::optional<std::string> NumberCache::find(std::uint64_t session, int form,
                                              const std::string& value, Stamp& stamp) {
  std::lock_guard lock(mutex_);
  if (session > session_) {
    clear_locked();
    session_ = session;
  }
  stamp = {session, clearings_};
  if (session < session_) return std::nullopt;  // a caller still in an older session
  const auto found = numbers_.find(key_of(form, value));
  if (found == numbers_.end()) return std::nullopt;
  return found->second;
}

void NumberCache::remember(const Stamp& stamp, int form, const std::string& value,
                           std::string number) {
  std::lock_guard lock(mutex_);
  if (stamp.session != session_ || stamp.clearing != clearings_) return;
  numbers_.insert_or_assign(key_of(form, value), std::move(number));
}

void NumberCache::clear() {
  std::lock_guard lock(mutex_);
  clear_locked();
}

void NumberCache::clear_locked() {
  numbers_.clear();
  ++clearings_;
}

}  // namespace novrel
