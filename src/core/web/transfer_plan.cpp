/*
 * Turns a WebRequest, or a bare file URL, into the TransferPlan that the transfer lanes run. The
 * URL is split and rebuilt. Default headers are added unless the caller already named them, and a
 * body gets its Content-Type, Content-Length and Expect lines. plan_access and plan_file_read are
 * the entry points, and both go through split_request_url. plan_access also adds plan_common's
 * shared fields and add_body's body headers, then header_lines cuts the collected header text into
 * single lines. A nullopt from either entry point means the call fails without reaching the
 * network.
 */
#include "core/web/transfer_plan.h"

#include <algorithm>
#include <charconv>
#include "core/text/case.h"
#include "core/text/search.h"

namespace novrel {
namespace {

constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "application/x-shockwave-flash, application/vnd.ms-excel, application/vnd.ms-powerpoint, "
    "application/msword, */*";
constexpr std::string_view kLanguageLine = "Accept-Language: zh-cn";
constexpr int kDefaultTimeoutSeconds = 90;

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_control_bytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A zero or negative value falls back to the default, so 0 or -5 gives 90 000 ms and 30 gives 30
// 000 ms.
std::chrono::milliseconds timeout_of(int seconds) {
  return std::chrono::seconds(seconds > 0 ? seconds : kDefaultTimeoutSeconds);
}

// A name or password of only spaces counts as none; any other value is kept whole, so " bob "
// stays " bob " with its spaces.
std::string blank_means_empty(const std::string& text) {
  return trim_spaces(text).empty() ? std::string() : text;
}

// The name check is a case-blind substring search over the whole header text, so "Accept: " is not
// matched by an "Accept-Language:" line but is matched by "accept: text/html".
void append_unless_named(std::string& header_text, std::string_view name, std::string_view line) {
  if (contains_ignoring_case(header_text, name)) return;
  header_text.append(line);
  header_text.append("\r\n");
}

// Everything every request shares: target, default headers, cookies, proxy, credentials.
std::optional<TransferPlan> plan_common(const WebRequest& request, std::string& header_text) {
  auto target = split_request_url(request.url);
  if (!target) return std::nullopt;

  TransferPlan plan;
  // The URL is rebuilt from its parts, so the scheme is explicit and a default port is dropped;
  // the Referer below still carries the URL as the caller wrote it.
  plan.url = target->to_url();
  plan.host = target->host;
  plan.proxy = trim_spaces(request.proxy);
  plan.user_name = blank_means_empty(request.user_name);
  plan.password = blank_means_empty(request.password);
  plan.timeout = timeout_of(request.timeout_seconds);
  plan.share_received_cookies = request.share_received_cookies;
  // Cookie text of only blanks is ignored and use_cookie_store stays true; given text makes the
  // store's use follow share_received_cookies.
  if (!trim_spaces(request.cookie_text).empty()) {
    plan.cookie_text = request.cookie_text;
    plan.use_cookie_store = request.share_received_cookies;
  }

  header_text = request.extra_headers;
  // Without this line end, the first default header would be glued onto the caller's last line.
  if (!header_text.empty() && header_text.back() != '\n') header_text.append("\r\n");
  append_unless_named(header_text, "Accept: ", kAcceptLine);
  append_unless_named(header_text, "Referer: ", "Referer: " + request.url);
  append_unless_named(header_text, "Accept-Language: ", kLanguageLine);
  if (!plan.proxy.empty()) {
    // The engine keeps no cache of its own; a proxy is the only cache on the way.
    append_unless_named(header_text, "Pragma: ", "Pragma: no-cache");
    append_unless_named(header_text, "Cache-Control: ", "Cache-Control: no-cache");
  }
  return plan;
}

void add_body(TransferPlan& plan, const std::string& header_text, std::string body,
              std::string_view content_type_line) {
  // An empty body adds no body headers at all, even for a POST.
  plan.sends_body = !body.empty();
  if (!plan.sends_body) return;
  if (!contains_ignoring_case(header_text, "Content-Type: ")) {
    plan.body_headers.emplace_back(content_type_line);
  }
  // The length is taken before the body is moved into the plan.
  plan.body_headers.push_back("Content-Length: " + std::to_string(body.size()));
  if (!contains_ignoring_case(header_text, "Expect:")) {
    plan.body_headers.emplace_back("Expect:");  // no "100-continue" round trip
  }
  plan.body = std::move(body);
}

}  // namespace

std::string UrlTarget::to_url() const {
  std::string url = secure ? "https://" : "http://";
  url += host;
  if (port != (secure ? 443 : 80)) url += ":" + std::to_string(port);
  url += object;
  return url;
}

std::optional<UrlTarget> split_request_url(std::string_view url) {
  // Any byte below 0x20 or DEL rejects the URL, which keeps CR and LF out of the request line.
  if (has_control_bytes(url)) return std::nullopt;
  UrlTarget target;
  std::size_t host_start = 0;
  if (starts_with_ignoring_case(url, "https://")) {
    target.secure = true;
    target.port = 443;
    host_start = 8;
  } else if (starts_with_ignoring_case(url, "http://")) {
    host_start = 7;
  } else if (auto marker = url.find("http://"); marker != std::string_view::npos) {
    host_start = marker + 7;
  }

  const std::size_t slash = url.find('/', host_start);
  const std::string_view host_part = url.substr(
      host_start, slash == std::string_view::npos ? std::string_view::npos : slash - host_start);
  const std::size_t colon = host_part.find(':');
  for (char c : host_part.substr(0, colon)) target.host.push_back(lower_ascii(c));
  if (target.host.empty()) return std::nullopt;

  if (colon != std::string_view::npos) {
    const std::string_view digits = host_part.substr(colon + 1);
    long port = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // An empty, non-numeric, zero or negative port keeps the scheme's default, and text after the
    // digits is ignored ("80x" gives 80); only a port that overflows long or exceeds 65535 rejects
    // the URL.
    if (parsed.ec == std::errc::result_out_of_range || port > 65535) return std::nullopt;
    if (parsed.ec == std::errc() && port > 0) target.port = static_cast<int>(port);
  }
  if (slash != std::string_view::npos) target.object = std::string(url.substr(slash));
  return target;
}

bool contains_ignoring_case(std::string_view text, std::string_view needle) {
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                     [](char a, char b) { return lower_ascii(a) == lower_ascii(b); }) != text.end();
}

// Example: "A: 1\r\n\r\nB: 2" gives {"A: 1", "B: 2"}; a last line without LF is kept.
std::vector<std::string> header_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<TransferPlan> plan_access(const WebRequest& request) {
  // A boundary makes the call a multipart POST whatever the method says; otherwise only an empty
  // method, GET or POST in any case is accepted.
  const bool multipart = !request.multipart_boundary.empty();
  const bool is_get =
      !multipart && (request.method.empty() || equals_ignoring_case(request.method, "GET"));
  const bool is_post = multipart || equals_ignoring_case(request.method, "POST");
  if (!is_get && !is_post) return std::nullopt;

  std::string header_text;
  auto plan = plan_common(request, header_text);
  if (!plan) return std::nullopt;
  plan->max_body_bytes = request.max_reply_bytes;
  if (multipart) {
    plan->verb = "POST";
    add_body(*plan, header_text, request.body,
             "Content-Type: multipart/form-data;boundary=" + request.multipart_boundary);
  } else {
    // The verb keeps the caller's spelling, so "post" goes out as "post"; a GET carries no body
    // even when one was given.
    plan->verb = request.method.empty() ? "GET" : request.method;
    if (is_post) {
      add_body(*plan, header_text, request.body, "Content-Type: application/x-www-form-urlencoded");
    }
  }
  plan->headers = header_lines(header_text);
  return plan;
}

std::optional<TransferPlan> plan_file_read(const std::string& url, int timeout_seconds) {
  auto target = split_request_url(url);
  if (!target) return std::nullopt;
  TransferPlan plan;
  plan.url = target->to_url();
  plan.host = target->host;
  plan.verb = "GET";
  // The file reader sends only this header over HTTP/1.0: no Referer, language, cookie text or
  // proxy.
  plan.headers = {"Accept: */*"};
  plan.http10 = true;
  plan.http_error_fails = true;
  plan.timeout = timeout_of(timeout_seconds);
  return plan;
}

}  // namespace novrel
