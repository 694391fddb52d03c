// The login server: /check, /getimage (the verify-code picture) and /login.
#include "simulator_internal.h"

namespace qqsim {

// Answers the first login step. When a picture code is needed, the reply carries flag 1 and a
// fresh token that /getimage must get back as vc_type. Otherwise it carries flag 0 and the code
// itself, which the client sends back as verifycode. The third argument is the uin written as
// eight \xHH escapes, most significant byte first.
void Simulator::handle_check(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string uin = value_or_empty(q, "uin");
  // A violation is recorded on the call, but the handler still answers as usual.
  if (uin.empty() || value_or_empty(q, "appid") != "1003903")
    call.violate("check without uin or appid 1003903");
  std::lock_guard lock(mutex_);
  std::string flag, value;
  if (needs_picture_code_) {
    flag = "1";
    check_token_ = random_hex(32);
    // With the code emptied, /login answers 4 until /getimage has drawn and stored a new code.
    check_code_.clear();  // known once a picture has been served
    value = check_token_;
  } else {
    flag = "0";
    // The code is '!' followed by three capital letters. It is handed to the client directly, so
    // no picture is needed.
    check_code_ = "!" + random_letters(3, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    value = check_code_;
  }
  std::uint64_t number = num(uin);
  static const char* hex = "0123456789abcdef";
  std::string escaped;
  // Worked example: uin 12345 (0x3039) gives six "\x00" followed by "\x30\x39".
  for (int shift = 56; shift >= 0; shift -= 8) {
    unsigned byte = (number >> shift) & 0xFF;
    escaped += "\\x";
    escaped += hex[byte >> 4];
    escaped += hex[byte & 15];
  }
  res.set_content("ptui_checkVC('" + flag + "','" + value + "', '" + escaped + "');",
                  "application/x-javascript");
}

// Draws a new four-character code, stores it as the code /login checks, and sends it drawn as a
// PNG. The alphabet leaves out I, O, 0 and 1. The code is drawn before the lock is taken.
void Simulator::handle_getimage(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string code = random_letters(4, "ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
  {
    std::lock_guard lock(mutex_);
    if (value_or_empty(q, "aid") != "1003903") call.violate("getimage without aid=1003903");
    // The token is only checked after a /check that asked for a picture. While check_token_ is
    // empty, any vc_type passes.
    if (!check_token_.empty() && value_or_empty(q, "vc_type") != check_token_)
      call.violate("vc_type is not the token of the last check");
    picture_code_ = code;
    check_code_ = code;
  }
  // The verifysession value is random and is not kept, so no later request is checked against it.
  res.set_header("Set-Cookie", "verifysession=" + random_hex(64) + "; PATH=/;");
  res.set_content(render_text_png(code), "image/png");
}

// Checks the verify code first (answer 4), then the account and password digest (answer 3). Only
// if both pass does it issue the session cookies and redirect. Every answer echoes u.
void Simulator::handle_login(const httplib::Request& req, httplib::Response& res, Call& call) {
  Form q = query_form(req);
  std::string u = value_or_empty(q, "u"), p = value_or_empty(q, "p");
  std::string code = value_or_empty(q, "verifycode");
  std::lock_guard lock(mutex_);
  auto answer = [&](const std::string& result, const std::string& message) {
    res.set_content("ptuiCB('" + result + "','0','','0','" + message + "', '" + u + "');",
                    "application/x-javascript; charset=utf-8");
  };
  if (!form_value(q, "u") || !form_value(q, "p") || !form_value(q, "verifycode") ||
      value_or_empty(q, "aid") != "1003903") {
    call.violate("login query misses u, p, verifycode or aid=1003903");
  }
  // Codes are compared ignoring case. An empty check_code_ always fails: no /check yet, a picture
  // not yet served, or a code already used.
  if (check_code_.empty() || upper_ascii(code) != upper_ascii(check_code_)) {
    answer("4", "您输入的验证码不正确，请重新输入。");
    return;
  }
  // p must be login_digest over the client's own verifycode. Since that code already matched
  // ignoring case, and login_digest upper-cases the code, either case gives the same digest.
  if (u != world_.account.qq || p != login_digest(world_.password, code)) {
    answer("3", "您输入的帐号或密码不正确，请重新输入。");
    return;
  }
  // A second login with the same code gets answer 4 until a new /check or /getimage sets a code.
  check_code_.clear();  // a code is good for one login
  password_ok_ = true;
  ptwebqq_ = random_hex(64);
  std::string host = req.get_header_value("Host");
  if (host.empty()) host = "ptlogin4.web2.qq.com";
  // No DOMAIN attribute: the real one (qq.com) would make a client on 127.0.0.1 drop them.
  const std::string tail = "; PATH=/;";
  // The uin is left-padded to ten digits. For example, u "12345" gives "pt2gguin=o0000012345"; a u
  // of ten or more digits is used unpadded.
  res.set_header("Set-Cookie", "pt2gguin=o" +
                                   std::string(10 - std::min<std::size_t>(10, u.size()), '0') + u +
                                   "; EXPIRES=Fri, 02-Jan-2020 00:00:00 GMT" + tail);
  res.set_header("Set-Cookie", "uin=o" + u + tail);
  res.set_header("Set-Cookie",
                 "skey=@" + random_letters(9, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") + tail);
  res.set_header("Set-Cookie", "ETK=" + tail);
  res.set_header("Set-Cookie", "ptisp=ctc" + tail);
  res.set_header("Set-Cookie", "RK=" + random_letters(10, "abcdefghijklmnopqrstuvwxyz") + tail);
  res.set_header("Set-Cookie",
                 "ptcz=" + random_hex(64) + "; EXPIRES=Fri, 02-Jan-2020 00:00:00 GMT" + tail);
  res.set_header("Set-Cookie", "ptwebqq=" + ptwebqq_ + tail);
  // The success answer points at check_sig on the host the request came to and ends with the
  // account's nick in place of u.
  res.set_content(
      "ptuiCB('0','0','http://" + host + "/check_sig?pttype=1&uin=" + u +
          "&service=login&nodirect=0&ptsig=" + random_hex(44) +
          "&s_url=http%3A%2F%2Fweb.qq.com%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%"
          "3D10&f_url=&ptlang=2052&ptredirect=100&aid=1003903&daid=164&j_later=0&low_"
          "login_hour=0&regmaster=0&pt_login_type=1&pt_aid=0&pt_aaid=0&pt_light=0','0',"
          "'登录成功！', '" +
          world_.account.nick + "');",
      "application/x-javascript; charset=utf-8");
}

void Simulator::install_login_routes(httplib::Server& server) {
  route(server, "GET", "/check", handler_for(&Simulator::handle_check));
  route(server, "GET", "/getimage", handler_for(&Simulator::handle_getimage));
  route(server, "GET", "/login", handler_for(&Simulator::handle_login));
}

}  // namespace qqsim
