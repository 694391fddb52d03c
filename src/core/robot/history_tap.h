// Where the robot's history is taken: a send queue in front of the real one that records every
// message queued through it, and the recording of what arrives. An answer queued while an
// incoming row is being handled (on the event thread) is linked to that row and carries its
// contact and group; anything else is recorded with the tap's own direction (the robot's
// announcements, or the operator's sends through the operator's tap).
//
// Threads: each tap is used by one thread (the event thread, or the UI thread for the
// operator's); the recorder only queues, so nothing here waits for a disk.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/history_recorder.h"
#include "core/outgoing/outgoing_queue.h"

namespace novrel {

class HistoryTap final : public OutgoingQueue {
 public:
  // Without a recorder the tap only passes items on. `network` names the rows ("webqq").
  HistoryTap(OutgoingQueue& queue, HistoryRecorder* recorder, std::string network,
             HistoryDirection outgoing = HistoryDirection::kAnswer);

  // Before the tap's thread uses it (the recorder may be made later than the tap).
  void set_recorder(HistoryRecorder* recorder) { recorder_ = recorder; }
  // The tap's thread: whether what it queues from now on may be sent on this thread when the
  // queue is idle (send_here_or_enqueue), because nothing else waits for the thread.
  void set_sending_here(bool allowed) { sending_here_ = allowed; }

  // While it lives, messages queued through the tap answer the row it recorded.
  class Answering {
   public:
    explicit Answering(HistoryTap* tap) : tap_(tap) {}
    ~Answering() {
      if (tap_) tap_->answering_ = {};
    }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;

   private:
    HistoryTap* tap_;
  };

  // Records `row` (stamped with the network) and links the answers queued until the result
  // ends to it.
  [[nodiscard]] Answering incoming(HistoryRow row);
  // Records `row` without linking anything to it.
  void note(HistoryRow row);

  using OutgoingQueue::enqueue_send;
  void enqueue_send(SendQueueItem item) override;

 private:
  struct Answered {
    std::uint64_t id = 0;
    std::string contact;
    std::string nick;
    std::string group_number;
  };

  std::uint64_t record(HistoryRow row);

  OutgoingQueue& queue_;
  HistoryRecorder* recorder_;
  std::string network_;
  HistoryDirection outgoing_;
  Answered answering_;
  bool sending_here_ = false;
};

}  // namespace novrel
