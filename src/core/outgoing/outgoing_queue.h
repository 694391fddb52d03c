// The send queue as its producers see it (reply rules, event decoder, list loads, the
// send dialog). SendQueue (send_queue.h) is the real one with its five workers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace novrel {

enum SendKind : int {
  kSendFriend = 1,
  kSendGroup = 2,
  kSendSession = 3,
  kFillFriendRow = 11,
  kFillGroupRow = 12,
};

struct SendQueueItem {
  int kind = 0;
  std::string target;           // uin, group uin, or the 1-based row number for list fills
  std::string text;             // message text; friend uin (11) or group code (12)
  std::string extra;            // group code (2), session id (3), name to show (11, 12)
  std::uint64_t list_load = 0;  // list fills: the load they belong to
};

class OutgoingQueue {
 public:
  virtual ~OutgoingQueue() = default;
  virtual void enqueue_send(SendQueueItem item) = 0;
  // Sends the item on the calling thread when nothing else is queued or being sent, and
  // queues it otherwise. For a thread that may wait for a send (not the UI thread).
  virtual void send_here_or_enqueue(SendQueueItem item) { enqueue_send(std::move(item)); }
  void enqueue_send(int kind, std::string target, std::string text, std::string extra = {}) {
    enqueue_send(SendQueueItem{kind, std::move(target), std::move(text), std::move(extra), 0});
  }
};

// Serves list-fill items (kinds 11 and 12) on a send worker; the contacts implement it.
class ListFillHandler {
 public:
  virtual ~ListFillHandler() = default;
  virtual void serve_list_fill(const SendQueueItem& item) = 0;
};

}  // namespace novrel
