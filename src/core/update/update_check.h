// The start-up comparison of the running version with the one published by the maker.
#pragma once

#include <functional>
#include <string>

#include "core/common/program_version.h"

namespace novrel {

class OperatorPrompt;
class WebClient;
struct ServerSettings;

struct UpdateCheck {
  bool checked = false;      // a version address is set and the fetch succeeded
  std::string version_text;  // GBK, for the label "最新版本"
  bool newer_published = false;
};

// Fetches the version text; an empty version address means no check, and a failed fetch
// (transport error, error status, empty reply) asks nothing.
UpdateCheck check_for_update(WebClient& web, const ServerSettings& servers);

// Asks the operator, Yes or No, when another version is published. Yes runs
// `open_downloader` (the downloader window; the program ends after it). No shows the two
// notices, titled "提示：" and "警告：", and `open_browser` opens the maker's address when it
// is set. Returns false when the program is to end.
bool offer_update(const UpdateCheck& check, const ServerSettings& servers, OperatorPrompt& prompt,
                  const std::function<void()>& open_downloader,
                  const std::function<void(const std::string&)>& open_browser);

}  // namespace novrel
