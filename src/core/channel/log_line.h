// One message box entry as a line of text for the headless output.
#pragma once

#include <string>

#include "core/common/observer.h"

namespace novrel {

// UTF-8: category, TAB, time, TAB, text, with a backslash, CR and LF inside the texts written
// as \\, \r and \n, so that every line reads back unambiguously. No line end.
std::string message_box_line(const MessageBoxEntry& entry);

}  // namespace novrel
