// The text of config/vxset.ini: a Windows INI file in GBK with Chinese section and key names,
// booleans as "真"/"假" and CR LF line ends.
#pragma once

#include <string>
#include <string_view>

#include "core/settings/settings_form.h"

namespace novrel {

// Fills the stored fields of `form` from the file's text, key by key, as the Windows INI
// functions read it: section and key names compared without regard to ASCII letter case,
// the first of repeated keys wins, values read whole. A missing key takes its default; the
// blacklist's default is the text the form already holds. A boolean is on only when its
// value is exactly "真"; a size index that names no size leaves no size chosen (-1).
void read_settings_text(std::string_view text, SettingsForm& form);

// The whole file for `form`: every key in its fixed section and key order, "key=value" lines,
// CR LF after each line. A line break in a value is written as a space (the blacklist's
// "\r\n" as ","), so a value never spills into another line.
std::string format_settings_text(const SettingsForm& form);

}  // namespace novrel
