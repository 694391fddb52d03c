// The face, group administration (/air/), web client picture, upload and self-update servers.
#include "simulator_internal.h"

#include <algorithm>
#include <string>

namespace qqsim {
namespace {

// Takes the subtype after the first '/' in upper case, so "image/png" gives "PNG" and "image/jpeg"
// gives "JPEG", which becomes "JPG". A type without a slash, or one left empty after trailing
// spaces and '\r' are trimmed, falls back to "JPG".
std::string picture_extension(const std::string& content_type) {
  auto slash = content_type.find('/');
  std::string ext =
      slash == std::string::npos ? "JPG" : upper_ascii(content_type.substr(slash + 1));
  if (ext == "JPEG") ext = "JPG";
  while (!ext.empty() && (ext.back() == '\r' || ext.back() == ' ')) ext.pop_back();
  return ext.empty() ? "JPG" : ext;
}

// Picks the MIME type from the name's extension, ignoring case, so "x.gif" and "X.GIF" both give
// image/gif; any other name, including a .JPG one, is served as image/jpeg.
std::string mime_of(const std::string& name) {
  std::string upper = upper_ascii(name);
  if (upper.ends_with(".GIF")) return "image/gif";
  if (upper.ends_with(".PNG")) return "image/png";
  return "image/jpeg";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Face, group administration, web client and upload servers

void Simulator::handle_getface(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string uin = value_or_empty(q, "uin");
  {
    std::lock_guard lock(mutex_);
    vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call);
  }
  // Every face is a 40x40 PNG made from a label that includes the uin, so each uin gets its own
  // picture.
  res.set_content(solid_png("face:" + uin, 40, 40), "image/png");
}

void Simulator::handle_air(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  bool clean = true;
  Form body = parse_form(req.body, clean);
  std::lock_guard lock(mutex_);
  // A request of the wrong shape is flagged but still goes on to the kick below.
  if (value_or_empty(q, "w") != "a" || value_or_empty(q, "c") != "admin" ||
      value_or_empty(q, "a") != "member" || value_or_empty(body, "m") != "bdu") {
    call.violate("kick request is not w=a&c=admin&a=member with m=bdu");
  }
  std::string number = value_or_empty(q, "g");
  std::string ul = value_or_empty(body, "ul");
  // The member list arrives with a trailing comma, as in "12345,", which is stripped so that
  // "12345" is looked up.
  if (!ul.empty() && ul.back() == ',') ul.pop_back();
  Group* group = world_.group_by_number(number);
  nlohmann::json kick{{"group", number}, {"qq", ul}, {"removed", false}};
  if (!group) {
    call.violate("group number " + number + " is not a group of the account");
  } else {
    kick["removed"] = world_.remove_member_by_qq(*group, ul);
  }
  // Every kick request is recorded, even for an unknown group (with removed false). The reply
  // below reports success whatever happened.
  kicks_.push_back(kick);
  res.set_content("{\"c\":0,\"ec\":0,\"em\":\"\"}", "text/plain; charset=utf-8");
}

void Simulator::handle_webqq_app(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string cmd = value_or_empty(q, "cmd");
  std::lock_guard lock(mutex_);
  if (cmd == "2") {
    std::string name = value_or_empty(q, "bd");
    if (const Picture* pic = world_.picture_by_name(name))
      return res.set_content(pic->bytes, mime_of(name).c_str());
    call.violate("no picture named \"" + name + "\"");
    res.status = 404;
    return res.set_content("", "text/plain");
  }
  // The picture list may arrive as "cmd=1?t=..." (rescued by the error handler in install), so its
  // value then starts with "1?" rather than being "1".
  if (cmd != "1" && cmd.rfind("1?", 0) != 0) {
    call.violate("unknown cmd \"" + cmd + "\"");
    return res.set_content("var custom_face={\"ret\":\"1\",data:[]};", "application/x-javascript");
  }
  if (!vfwebqq_ok_locked(value_or_empty(q, "vfwebqq"), call))
    return res.set_content("var custom_face={\"ret\":\"100000\",data:[]};",
                           "application/x-javascript");
  std::string list;
  for (const auto& pic : world_.pictures) {
    // Each picture becomes ["name",time,size], and the entries are joined with commas.
    if (!list.empty()) list += ",";
    list += "[\"" + pic.name + "\"," + std::to_string(pic.time) + "," +
            std::to_string(pic.bytes.size()) + "]";
  }
  res.set_content("var custom_face={\"ret\":\"0\",data:[" + list + "]};",
                  "application/x-javascript");
}

void Simulator::handle_cface_upload(const httplib::Request& req, httplib::Response& res,
                                    Call& call) {
  // Every failed upload gets the same script, which calls the page's callback with ret 1, after
  // the reason is added to the call's violations.
  auto fail = [&](const std::string& why) {
    call.violate(why);
    res.set_content(
        "<head><script type=\"text/javascript\">document.domain='qq.com';parent."
        "EQQ.View.ChatBox.uploadCustomFaceCallback({'ret':1,'msg':'error'});"
        "</script></head><body></body>",
        "text/html");
  };
  // cpp-httplib has already split the multipart body into its parts.
  if (!req.is_multipart_form_data()) return fail("upload without a multipart/form-data body");
  if (!req.has_file("custom_face")) return fail("no custom_face part");
  const auto face = req.get_file_value("custom_face");
  std::string picture = face.content, picture_type = face.content_type;
  std::string callback = req.has_file("f") ? req.get_file_value("f").content : std::string();
  // A wrong file name is only flagged; the upload still goes on.
  if (face.filename != "pic") call.violate("custom_face part without filename=\"pic\"");
  if (picture.empty()) return fail("no custom_face part");
  if (callback != "EQQ.View.ChatBox.uploadCustomFaceCallback")
    call.violate("part f is not the callback name");
  // The name is the MD5 of the bytes plus the extension from the part's content type, so the same
  // picture sent again gets the same name, for example "<hex>.PNG" for image/png.
  std::string name = md5_upper_hex(picture) + "." + picture_extension(picture_type);
  std::lock_guard lock(mutex_);
  // A false from add_picture is answered as a duplicate: ret 4, and " -7001" after the name in
  // msg. A new picture gets ret 0 and the bare name.
  const bool exists = !world_.add_picture({name, now_seconds(), picture});
  res.set_content(
      "<head><script type=\"text/javascript\">document.domain='qq.com';parent."
      "EQQ.View.ChatBox.uploadCustomFaceCallback({'ret':" +
          std::string(exists ? "4" : "0") + ",'msg':'" + name + (exists ? " -7001" : "") +
          "'});</script></head><body></body>",
      "text/html");
}

void Simulator::install_web_client_routes(httplib::Server& server) {
  route(server, "GET", "/cgi/svr/face/getface", handler_for(&Simulator::handle_getface));
  route(server, "POST", "/air/", handler_for(&Simulator::handle_air));
  route(server, "GET", "/cgi-bin/webqq_app/", handler_for(&Simulator::handle_webqq_app));
  route(server, "POST", "/cgi-bin/cface_upload", handler_for(&Simulator::handle_cface_upload));
  route(server, "GET", "/update/version.txt",
        [this](const httplib::Request&, httplib::Response& res, Call&) {
          std::lock_guard lock(mutex_);
          res.set_content(update_version_, "text/plain");
        });
  route(server, "GET", "/update/NovrelQQ.bin",
        [this](const httplib::Request&, httplib::Response& res, Call&) {
          // The update file is copied under the lock and then moved into the reply, so the lock is
          // not held while the bytes are sent.
          std::string file;
          {
            std::lock_guard lock(mutex_);
            file = update_file_;
          }
          res.set_header("Accept-Ranges", "bytes");
          res.set_content(std::move(file), "application/octet-stream");
        });
}

}  // namespace qqsim
