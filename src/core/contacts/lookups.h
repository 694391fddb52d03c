// The two single-contact requests of the service API server: a uin or group code to the
// number people see, and a user's nick. Blocking; callable from any thread at once.
#pragma once

#include <string>

#include "core/contacts/number_cache.h"
#include "core/network/network.h"
#include "core/session/services.h"

namespace novrel {

class Lookups : public ContactLookup {
 public:
  explicit Lookups(const Services& services) : services_(services) {}

  // The "account" value of the reply, unconverted; empty on failure or for another form
  // (then nothing is sent). A number already learnt in this session is given without a
  // request; only plain decimal numbers are kept.
  std::string lookup_number(const std::string& value, int form) override;
  // The user's nick in GBK with its \u escapes decoded; empty on failure.
  std::string lookup_nick(const std::string& uin) override;

  // The numbers learnt so far; the list loads clear it.
  NumberCache& numbers() { return numbers_; }

 private:
  Services services_;
  NumberCache numbers_;
};

}  // namespace novrel
