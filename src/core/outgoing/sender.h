// The three send requests (friend, group, temporary session) and the two signature requests
// they need. Called by the send workers, several at once: every send reads the session and
// the settings afresh and draws its message id from the one shared sequence.
#pragma once

#include <string>

#include "core/network/network.h"
#include "core/outgoing/picture_table.h"
#include "core/session/services.h"
#include "core/settings/robot_settings.h"
#include "core/common/random.h"

namespace novrel {

struct GroupFaceSig {
  std::string key;
  std::string sig;
};

class Sender final : public MessageSender {
 public:
  Sender(const Services& services, const SettingsHub& settings, const PictureTable& pictures,
         MessageIdSequence& message_ids);

  // A text that equals a send code of the picture table goes to a friend or a group as that
  // picture; everything else as text. Kinds other than 1-3 are ignored (Failed). A reply
  // with retcode 103 or 121, an error status or none at all is SessionLost; another non-zero
  // retcode is Failed.
  SendOutcome send_message(const std::string& target, const std::string& text, int kind,
                           const std::string& session_id, const std::string& group_code) override;

  GroupFaceSig get_group_face_sig();
  std::string get_session_sig(const std::string& session_id, const std::string& recipient_uin);

 private:
  SendOutcome post(std::string_view path, std::string body);

  Services services_;
  const SettingsHub& settings_;
  const PictureTable& pictures_;
  MessageIdSequence& message_ids_;
};

}  // namespace novrel
