// The account and password of the last successful sign-in, kept in memory only so that the
// robot can sign in again by itself after the server ended its session. Never written to a
// file or a log; every copy is wiped when it is let go, and the holder's own memory when the
// program ends. Any thread: kept by the sign-in (UI thread), read by the session's supervisor
// (poll thread).
#pragma once

#include <mutex>
#include <string>

namespace novrel {

// Overwrites the text's whole buffer with zero bytes, then empties it.
void wipe(std::string& text);

// A text that wipes itself when it goes.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { wipe(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& get() const { return text_; }
  // Wipes the old text, then holds a copy of `text`.
  void assign(const std::string& text);

 private:
  std::string text_;
};

class Credentials {
 public:
  Credentials() = default;
  ~Credentials() { forget(); }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  // Replaces what is held (GBK texts, trimmed as the sign-in sent them).
  void keep(const std::string& account, const std::string& password);
  void forget();
  bool held() const;
  // Copies for one sign-in; false (and nothing copied) when nothing is held.
  bool copy(SecretText& account, SecretText& password) const;

 private:
  mutable std::mutex mutex_;
  std::string account_;
  std::string password_;
};

}  // namespace novrel
