#include "core/robot/history_tap.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/text/charset.h"

namespace novrel {
namespace {

const std::string& category_of(int kind) {
  static const std::string friend_category = utf8_to_gbk("好友");
  static const std::string group_category = utf8_to_gbk("Q群");
  static const std::string session_category = utf8_to_gbk("临时");
  if (kind == kSendGroup) return group_category;
  if (kind == kSendSession) return session_category;
  return friend_category;
}

}  // namespace

std::string readable_message_text(const std::string& robot_text, bool opening_quote_cut) {
  const std::string pieces =
      std::string("[") + (opening_quote_cut ? "\"" : "") + gbk_to_utf8(robot_text) + "]";
  const nlohmann::json parsed = nlohmann::json::parse(pieces, nullptr, false);
  if (parsed.is_discarded()) return robot_text;
  std::string readable;
  for (const nlohmann::json& piece : parsed) {
    if (piece.is_string()) {
      readable += piece.get<std::string>();
    } else if (piece.is_array() && piece.size() == 2 && piece[0] == "face" &&
               piece[1].is_number_integer()) {
      readable += "[表情" + std::to_string(piece[1].get<long long>()) + "]";
    } else if (piece.is_array() && !piece.empty() &&
               (piece[0] == "cface" || piece[0] == "offpic")) {
      readable += "[图片]";
    } else {
      return robot_text;
    }
  }
  return utf8_to_gbk(readable);
}

HistoryTap::HistoryTap(OutgoingQueue& queue, HistoryRecorder* recorder, std::string network,
                       HistoryDirection outgoing)
    : queue_(queue), recorder_(recorder), network_(std::move(network)), outgoing_(outgoing) {}

std::uint64_t HistoryTap::record(HistoryRow row) {
  if (!recorder_) return 0;
  row.network = network_;
  return recorder_->record(std::move(row));
}

HistoryTap::Answering HistoryTap::incoming(HistoryRow row) {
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
