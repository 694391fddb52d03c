// The seam between the robot and one QQ network. The network turns what its servers push into
// NetworkEvents and carries out the robot's actions through QqNetwork; the robot knows nothing
// else of it. Every text is GBK and every id decimal text, as the network names it: a uin is the
// network's handle of a user or a group, a number is what people see (on a network whose
// handles are the numbers, the number lookup gives the value back).
#pragma once

#include <string>

namespace novrel {

// ---- Events in. Delivered on the network's event thread, one at a time, in arrival order. ----

// `message_id` is the network's id of a message (empty when it gave none): a message
// delivered twice carries the same id, and the robot answers it once.
struct FriendMessage {
  std::string uin;   // the sender's
  std::string text;  // empty when the message has no text
  std::string message_id;
};

struct GroupMessage {
  std::string group_number;  // the group's number (empty when the network did not say)
  std::string group_code;    // what a reply to the group carries besides its uin
  std::string group_uin;     // the group's handle: where replies go
  std::string sender_uin;
  std::string text;
  std::string message_id;
};

struct SessionMessage {
  std::string uin;         // the sender's
  std::string session_id;  // the group or discussion the session runs through
  std::string text;
  std::string message_id;
};

struct Shake {
  std::string uin;  // the sender's (may be empty)
  std::string message_id;
};

struct GroupChange {
  enum class Kind {
    MemberInvited,
    MemberApproved,
    MemberLeft,
    MemberRemoved,
    AdminGranted,
    AdminRevoked
  };
  Kind kind = Kind::MemberInvited;
  std::string group_uin;     // where announcements go
  std::string group_number;  // what the group-administration list and the blacklist name
  std::string member_uin;
};

struct JoinRequest {
  std::string group_uin;
  std::string group_number;
  std::string requester_uin;
  std::string handle;  // anything else the network needs to answer (may be empty)
};

class NetworkEvents {
 public:
  virtual ~NetworkEvents() = default;
  virtual void friend_message(const FriendMessage& message) = 0;
  virtual void group_message(const GroupMessage& message) = 0;
  virtual void session_message(const SessionMessage& message) = 0;
  virtual void shake(const Shake& shake) = 0;
  virtual void group_changed(const GroupChange& change) = 0;
  virtual void join_requested(const JoinRequest& request) = 0;
  // The account was signed in elsewhere; the network stops delivering until signed in again.
  virtual void kicked_offline() = 0;
  // The network lost the session for another reason (expired, refused).
  virtual void session_lost() = 0;
  // Before an event, from a network whose event thread may wait for a send: whether more
  // events already wait behind it. While none wait, the robot may send its answer from the
  // event thread itself. A network that never calls it (WebQQ: its poll thread only queues
  // replies) has every answer sent by the send workers.
  virtual void more_events_waiting(bool waiting) { (void)waiting; }
};

// ---- Actions out. Each says on which threads it is called. ----

enum LookupForm : int {
  kLookupUser = 1,   // a user's uin to the QQ number
  kLookupGroup = 2,  // a group code (or a session uin) to its number
};

// Number and nickname lookups: blocking, callable from any thread at once (the event thread
// for incoming messages, the send workers for list rows, the UI thread for the windows).
class ContactLookup {
 public:
  virtual ~ContactLookup() = default;
  // Empty when unknown or on failure.
  virtual std::string lookup_number(const std::string& value, int form) = 0;
  virtual std::string lookup_nick(const std::string& uin) = 0;
};

// What came of one send. SessionLost: the message did not go out because the session was
// lost or no server answered; it can go once the robot is back. Failed: it will not go.
enum class SendOutcome { Sent, SessionLost, Failed };

// One message on the wire. Called by the send workers, several at once; waits for the server.
class MessageSender {
 public:
  virtual ~MessageSender() = default;
  // Sends one message of kind 1 (friend), 2 (group) or 3 (session). A text that names a
  // picture goes as that picture. `session_id` is used by kind 3 only, `group_code` by kind 2.
  virtual SendOutcome send_message(const std::string& target, const std::string& text, int kind,
                                   const std::string& session_id,
                                   const std::string& group_code) = 0;
};

// Group administration, called on the event thread.
class GroupAdministration {
 public:
  virtual ~GroupAdministration() = default;
  virtual void kick_member(const std::string& group_number, const std::string& qq_number) = 0;
  // Accepts, or refuses with `reason`, a request to join the group.
  virtual void answer_join_request(const JoinRequest& request, bool accept,
                                   const std::string& reason) = 0;
};

// What a network offers beyond messages; the windows disable the controls of what it lacks.
struct NetworkCapabilities {
  bool status = false;           // online status can be changed
  bool signature = false;        // the account's signature can be read and changed
  bool face = false;             // the account's face picture can be read
  bool nick = false;             // the account's own nick can be read
  bool custom_pictures = false;  // pictures can be uploaded and sent
  bool delete_friend = false;
  bool leave_group = false;
  bool member_list = false;
};

// What the robot's start-up reads of the signed-in account (GBK; the face as picture bytes).
struct AccountPresence {
  std::string signature;
  std::string face;
  std::string nick;
};

class QqNetwork : public ContactLookup, public MessageSender, public GroupAdministration {
 public:
  virtual NetworkCapabilities capabilities() const = 0;

  // Start-up and end, on the thread that owns the robot. start_events delivers every event to
  // `events` on the network's own event thread until stop_events, which waits for that thread.
  virtual void start_events(NetworkEvents& events) = 0;
  virtual void stop_events() = 0;
  // Tells the servers the account leaves; the robot's end, before stop_events.
  virtual void sign_out() = 0;

  // UI thread (and the robot's start-up): the account as the network shows it, and the
  // friend and group lists (re)loaded; what the network lacks stays empty.
  virtual AccountPresence read_presence() = 0;
  virtual void load_friend_list() = 0;
  virtual void load_group_list() = 0;
};

}  // namespace novrel
