#include "core/session/credentials.h"

#include <string.h>

namespace novrel {

void wipe(std::string& text) {
  // Bytes past the size may still hold an older, longer value: clear the whole buffer.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

void SecretText::assign(const std::string& text) {
  wipe(text_);
  text_.reserve(text.size());  // one buffer, so that no copy is left behind by a regrowth
  text_ = text;
}

void Credentials::keep(const std::string& account, const std::string& password) {
  std::lock_guard lock(mutex_);
  wipe(account_);
  wipe(password_);
  account_.reserve(account.size());
  password_.reserve(password.size());
  account_ = account;
  password_ = password;
}

void Credentials::forget() {
  std::lock_guard lock(mutex_);
  wipe(account_);
  wipe(password_);
}

bool Credentials::held() const {
  std::lock_guard lock(mutex_);
  return !account_.empty() && !password_.empty();
}

bool Credentials::copy(SecretText& account, SecretText& password) const {
  std::lock_guard lock(mutex_);
  if (account_.empty() || password_.empty()) return false;
  account.assign(account_);
  password.assign(password_);
  return true;
}

}  // namespace novrel
