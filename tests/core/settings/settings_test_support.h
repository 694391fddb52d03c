// Helpers shared by the settings tests: GBK literals and a scratch folder.
#pragma once

#include <string>
#include <string_view>

#include "core/text/charset.h"
#include "support/temp_folder.h"

namespace novrel::settings_testing {

inline std::string gbk(std::string_view utf8) {
  return utf8_to_gbk(utf8);
}

class ScratchFolder : public testing::TempFolder {
 public:
  ScratchFolder() : TempFolder("novrel-settings") {}
};

}  // namespace novrel::settings_testing
