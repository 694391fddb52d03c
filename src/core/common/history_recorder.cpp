/*
 * Maps each HistoryDirection to the name stored with its rows.
 */
#include "core/common/history_recorder.h"

namespace novrel {

const char* history_direction_name(HistoryDirection direction) {
  switch (direction) {
    case HistoryDirection::kIncoming:
      return "in";
    case HistoryDirection::kAnswer:
      return "answer";
    case HistoryDirection::kOperator:
      return "operator";
    case HistoryDirection::kGroupEvent:
      return "event";
    case HistoryDirection::kError:
      // kError, and any value outside the enum, fall through to "error" after the switch.
      break;
  }
  return "error";
}

}  // namespace novrel
