// What the operator can do with a selected contact: list a group's members, leave a group,
// delete a friend. UI thread; every request blocks the caller. Questions and notices go
// through the OperatorPrompt; all texts GBK.
#pragma once

#include <string>
#include <vector>

#include "core/common/operator_prompt.h"
#include "core/contacts/contact_lists.h"
#include "core/session/services.h"

namespace novrel {

struct GroupMember {
  std::string uin;
  std::string nick;  // escapes decoded
};

// Reader of the (GBK) member reply; empty when the reply lacks its member list.
std::vector<GroupMember> read_group_members(std::string_view reply);

class ContactOperations {
 public:
  ContactOperations(const Services& services, ContactLists& lists);

  // The members of the group with this code, in reply order. Their numbers are looked up by
  // the caller, one `lookup_number` (form 2) per member, so rows can show up as they come.
  std::vector<GroupMember> fetch_group_members(const std::string& code);

  // Asks, sends the leave request with the group's code, reloads the group list. True when
  // the request was sent.
  bool leave_group(const GroupRow& group, OperatorPrompt& prompt);

  // Asks twice (delete? also from the friend's list?), sends the delete request with the
  // friend's uin, reloads the friend list. True when the request was sent.
  bool delete_friend(const FriendRow& buddy, OperatorPrompt& prompt);

  // The profile items that are not available.
  static void show_unavailable(OperatorPrompt& prompt);

 private:
  std::string vfwebqq() const;

  Services services_;
  ContactLists& lists_;
};

}  // namespace novrel
