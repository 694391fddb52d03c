// The two single-contact requests of the service API server: a uin or group code to the
// number people see, and a user's nick. Blocking; callable from any thread at once.
#pragma once

#include <string>

#include "core/session/services.h"

namespace novrel {

enum LookupForm : int {
  kLookupUser = 1,   // a user's uin to the QQ number
  kLookupGroup = 2,  // a group code (or a session uin) to its number
};

class Lookups {
 public:
  explicit Lookups(const Services& services) : services_(services) {}
  virtual ~Lookups() = default;

  // The "account" value of the reply, unconverted; empty on failure or for another form
  // (then nothing is sent).
  virtual std::string lookup_number(const std::string& value, int form);
  // The user's nick in GBK with its \u escapes decoded; empty on failure.
  virtual std::string lookup_nick(const std::string& uin);

 private:
  Services services_;
};

}  // namespace novrel
