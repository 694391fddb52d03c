#include "core/contacts/lookups.h"

#include "core/text/json_fields.h"
#include "core/text/charset.h"
#include "core/common/timestamp.h"
#include "core/web/url_codec.h"

namespace novrel {

std::string Lookups::lookup_number(const std::string& value, int form) {
  const char* type;
  if (form == kLookupUser) {
    type = "&verifysession=&type=1&code=&vfwebqq=";
  } else if (form == kLookupGroup) {
    type = "&verifysession=&type=4&code=&vfwebqq=";
  } else {
    return {};
  }
  NumberCache::Stamp stamp;
  if (auto known = numbers_.find(services_.session.session_serial(), form, value, stamp)) {
    return *known;
  }
  const std::string vfwebqq = services_.session.snapshot().vfwebqq;
  WebRequest request;
  request.url = services_.servers.url(ServerKind::Api,
                                      "/api/get_friend_uin2?tuin=" + url_encode(value) + type +
                                          url_encode(vfwebqq) + "&t=" + timestamp_ms());
  const std::string reply = services_.web.access(request).body;
  std::string number = json_raw_field(reply, "account");
  const bool plain_number =
      !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
  if (plain_number) numbers_.remember(stamp, form, value, number);
  return number;
}

std::string Lookups::lookup_nick(const std::string& uin) {
  const std::string vfwebqq = services_.session.snapshot().vfwebqq;
  WebRequest request;
  request.url = services_.servers.url(
      ServerKind::Api, "/api/get_stranger_info2?tuin=" + url_encode(uin) +
                           "&verifysession=&gid=0&code=&vfwebqq=" + url_encode(vfwebqq) +
                           "&t=" + timestamp_ms());
  const std::string reply = convert_charset(services_.web.access(request).body, "UTF-8", "GBK");
  return json_string_decoded(reply, "nick");
}

}  // namespace novrel
