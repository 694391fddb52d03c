// One message box entry as a line of text for the headless output.
#pragma once

#include <string>

#include "core/common/observer.h"

namespace novrel {

// UTF-8: category, TAB, time, TAB, text. Inside the texts a backslash, CR, LF and TAB are
// written as \\, \r, \n and \t and every other control byte (below 0x20, and 0x7F) as \xHH
// (upper-case hex), so a line always has three fields, reads back unambiguously and cannot
// drive the terminal it is shown on. No line end.
std::string message_box_line(const MessageBoxEntry& entry);

}  // namespace novrel
