/*
 * Fetches the published version text, compares it with the running version, and asks the operator
 * whether to update.
 */
#include "core/update/update_check.h"

#include "core/common/operator_prompt.h"
#include "core/session/server_settings.h"
#include "core/text/charset.h"
#include "core/web/web_client.h"

namespace novrel {

UpdateCheck check_for_update(WebClient& web, const ServerSettings& servers) {
  UpdateCheck check;
  if (servers.version_url.empty()) return check;
  std::string text = web.read_file(servers.version_url);
  // A version file usually ends with a line break; it is not part of the version.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return check;
  check.checked = true;
  check.version_text = text;
  // Any difference counts as newer, an older published text included; the comparison is an exact
  // string match.
  check.newer_published = text != kProgramVersion;
  return check;
}

bool offer_update(const UpdateCheck& check, const ServerSettings& servers, OperatorPrompt& prompt,
                  const std::function<void()>& open_downloader,
                  const std::function<void(const std::string&)>& open_browser) {
  // Returns true without asking when no check ran or the versions match; only a Yes returns false.
  if (!check.checked || !check.newer_published) return true;
  if (prompt.ask_yes_no(utf8_to_gbk("已有最新版本，请立即更新"))) {
    open_downloader();
    return false;
  }
  prompt.show_titled_message(utf8_to_gbk("提示："), utf8_to_gbk("您放弃了更新，更新失败"));
  prompt.show_titled_message(utf8_to_gbk("警告："), utf8_to_gbk("如果继续使用旧版本可能导致非法"));
  if (!servers.maker_url.empty()) open_browser(servers.maker_url);
  return true;
}

}  // namespace novrel
