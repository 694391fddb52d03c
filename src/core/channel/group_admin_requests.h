// The group-administration requests: removing a member (group administration server) and
// answering a request to join (channel server). Called on the poll thread.
#pragma once

#include <string>

#include "core/network/network.h"
#include "core/session/services.h"

namespace novrel {

class GroupAdminRequests final : public GroupAdministration {
 public:
  explicit GroupAdminRequests(const Services& services) : services_(services) {}

  void kick_member(const std::string& group_number, const std::string& qq_number) override;
  void answer_join_request(const JoinRequest& request, bool accept,
                           const std::string& reason) override;

 private:
  Services services_;
};

}  // namespace novrel
