/*
 * Makes a stored row's text readable as UTF-8; for robot text, the JSON pieces are joined with
 * faces and pictures named. Text that does not read fully as pieces comes back only converted.
 */
#include "core/history/readable_text.h"

#include <nlohmann/json.hpp>

#include "core/text/charset.h"

namespace novrel {

std::string readable_history_text(const std::string& text, HistoryText form) {
  const std::string utf8 = gbk_to_utf8(text);
  if (form == HistoryText::kAsIs) return utf8;
  const bool opening_quote_cut = form == HistoryText::kFriendMessagePieces;
  // For kFriendMessagePieces the missing opening quote is put back: hi",["face",14] becomes
  // ["hi",["face",14]], which reads as hi[表情14].
  const std::string pieces = std::string("[") + (opening_quote_cut ? "\"" : "") + utf8 + "]";
  const nlohmann::json parsed = nlohmann::json::parse(pieces, nullptr, false);
  if (parsed.is_discarded()) return utf8;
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
      return utf8;
    }
  }
  return readable;
}

}  // namespace novrel
