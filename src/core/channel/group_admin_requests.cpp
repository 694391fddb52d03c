/*
 * Builds the two group-administration web requests and sends each through the shared web service.
 * The kick goes as a POST to the group administration server; the answer to a join request goes as
 * a GET-style query to the channel server, with the current session's ids.
 */
#include "core/channel/group_admin_requests.h"

#include "core/common/timestamp.h"
#include "core/web/url_codec.h"

namespace novrel {

void GroupAdminRequests::kick_member(const std::string& group_number,
                                     const std::string& qq_number) {
  WebRequest request;
  request.url =
      services_.servers.url(ServerKind::GroupAdmin, "/air/?w=a&c=admin&a=member&g=" + group_number);
  request.method = "POST";
  request.body = "ul=" + qq_number + "%2C&m=bdu";
  services_.web.access(request);
}

void GroupAdminRequests::answer_join_request(const JoinRequest& join, bool accept,
                                             const std::string& reason) {
  const SessionValues session = services_.session.snapshot();
  // When accepting, msg stays empty and op_type is 2; when refusing, msg carries the URL-encoded
  // reason and op_type is 3.
  std::string query = "/channel/op_group_join_req?group_uin=" + join.group_uin +
                      "&req_uin=" + join.requester_uin + "&msg=";
  if (accept) {
    query += "&op_type=2";
  } else {
    query += url_encode(reason) + "&op_type=3";
  }
  // clientid and psessionid come from the single snapshot taken above, so both belong to the same
  // session; the millisecond timestamp ends the query.
  query += "&clientid=" + session.clientid + "&psessionid=" + session.psessionid +
           "&t=" + timestamp_ms();
  WebRequest request;
  request.url = services_.servers.url(ServerKind::Channel, query);
  services_.web.access(request);
}

}  // namespace novrel
