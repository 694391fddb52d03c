/*
 * Stamps rows with the tap's network, hands them to the recorder and passes each queued item on to
 * the real queue. incoming keeps the recorded row's id, contact, nick and group, so enqueue_send
 * can link answers to that row until the returned Answering clears them.
 */
#include "core/robot/history_tap.h"

#include <utility>

#include "core/text/charset.h"

namespace novrel {
namespace {

const std::string& category_of(int kind) {
  static const std::string friend_category = utf8_to_gbk("好友");
  static const std::string group_category = utf8_to_gbk("Q群");
  static const std::string session_category = utf8_to_gbk("临时");
  // Any kind other than group or session is filed as a friend message.
  if (kind == kSendGroup) return group_category;
  if (kind == kSendSession) return session_category;
  return friend_category;
}

}  // namespace

HistoryTap::HistoryTap(OutgoingQueue& queue, HistoryRecorder* recorder, std::string network,
                       HistoryDirection outgoing)
    : queue_(queue), recorder_(recorder), network_(std::move(network)), outgoing_(outgoing) {}

std::uint64_t HistoryTap::record(HistoryRow row) {
  // Without a recorder nothing is stored and 0 is returned, which leaves no row to answer.
  if (!recorder_) return 0;
  row.network = network_;
  return recorder_->record(std::move(row));
}

HistoryTap::Answering HistoryTap::incoming(HistoryRow row) {
  // The contact fields are copied before the row is moved into record.
  Answered answered{0, row.contact, row.nick, row.group_number};
  answered.id = record(std::move(row));
  answering_ = std::move(answered);
  return Answering(this);
}

void HistoryTap::note(HistoryRow row) {
  record(std::move(row));
}

void HistoryTap::enqueue_send(SendQueueItem item) {
  if (recorder_ &&
      (item.kind == kSendFriend || item.kind == kSendGroup || item.kind == kSendSession)) {
    HistoryRow row;
    // An id of 0, outside incoming or when recording returned 0, takes the tap's own direction.
    row.direction = answering_.id ? HistoryDirection::kAnswer : outgoing_;
    row.category = category_of(item.kind);
    row.contact = answering_.contact;
    row.nick = answering_.nick;
    row.group_number = answering_.group_number;
    row.text = item.text;
    row.answers = answering_.id;
    record(std::move(row));
  }
  if (sending_here_) {
    queue_.send_here_or_enqueue(std::move(item));
  } else {
    queue_.enqueue_send(std::move(item));
  }
}

}  // namespace novrel
