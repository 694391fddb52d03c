// What the history stores as a row's text: the text itself, or what a person reads of a
// received message's robot text.
#pragma once

#include <string>

#include "core/common/history_recorder.h"

namespace novrel {

// The row's text as UTF-8. A received message's robot text (its JSON string pieces joined and
// decoded, a face as "[表情N]", a picture as "[图片]", without the quotes it keeps) becomes what
// a person reads; a robot text that does not read as pieces is kept as it came. GBK in.
std::string readable_history_text(const std::string& text, HistoryText form);

}  // namespace novrel
