/*
 * Turns a raw response header block into cookie data in two forms. received_cookie_text pulls the
 * leading name=value of each Set-Cookie line into one request-style string, while
 * cookie_store_lines parses each line's attributes through parse_set_cookie and renders one
 * tab-separated cookie-file line per accepted cookie. Both first cut the block into lines at CRLF
 * with split_crlf.
 */
#include "core/web/cookie_lines.h"

#include <curl/curl.h>

#include <charconv>
#include <optional>

#include "core/text/search.h"
#include "core/web/transfer_plan.h"

namespace novrel {
namespace {

// Always yields at least one element, and a trailing CRLF adds an empty last line: "a\r\nb\r\n"
// gives "a", "b", "".
std::vector<std::string_view> split_crlf(std::string_view block) {
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = block.find("\r\n");
    lines.push_back(block.substr(0, end));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 2);
  }
  return lines;
}

// An all-blank text gives an empty view.
std::string_view trim_view(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Only bytes 'A'..'Z' change, so attribute names and domains compare without regard to ASCII case.
std::string lower_copy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A Set-Cookie header value taken apart.
struct SetCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  // Unset means a session cookie, written as 0 in the store line.
  std::optional<std::time_t> expires;
};

// The first ';'-part is the name=value pair and the rest are attributes matched by lower-cased
// name; unknown ones are ignored. Max-Age overrides Expires whatever their order: with now 1000,
// "Max-Age=3600" gives 4600, and Max-Age 0 or below gives 1, a time already past.
SetCookie parse_set_cookie(std::string_view text, std::time_t now) {
  SetCookie cookie;
  std::optional<std::time_t> max_age_expiry;
  bool first = true;
  // The `first` flag forces one pass over an empty value, which leaves an empty name that the
  // caller rejects.
  while (!text.empty() || first) {
    const std::size_t semi = text.find(';');
    const std::string_view part = text.substr(0, semi);
    text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    const std::size_t eq = part.find('=');
    const std::string_view key = trim_view(part.substr(0, eq));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : trim_view(part.substr(eq + 1));
    if (first) {
      cookie.name = key;
      cookie.value = value;
      first = false;
      continue;
    }
    const std::string attribute = lower_copy(key);
    if (attribute == "domain") {
      // A leading dot is dropped, so ".Example.com" and "example.com" both become "example.com".
      cookie.domain = lower_copy(value.substr(value.starts_with('.') ? 1 : 0));
    } else if (attribute == "path" && value.starts_with('/')) {
      cookie.path = value;
    } else if (attribute == "secure") {
      cookie.secure = true;
    } else if (attribute == "httponly") {
      cookie.http_only = true;
    } else if (attribute == "expires") {
      const std::string date(value);
      // curl_getdate gives -1 for a date it cannot read, leaving expires unset.
      const std::time_t when = curl_getdate(date.c_str(), nullptr);
      if (when != -1) cookie.expires = when;
    } else if (attribute == "max-age") {
      long long seconds = 0;
      // from_chars takes no leading '+' or blank; a failed parse keeps any earlier Max-Age.
      if (std::from_chars(value.data(), value.data() + value.size(), seconds).ec == std::errc()) {
        max_age_expiry = seconds <= 0 ? std::time_t{1} : now + static_cast<std::time_t>(seconds);
      }
    }
  }
  if (max_age_expiry) cookie.expires = max_age_expiry;
  if (cookie.expires && *cookie.expires <= 0) cookie.expires = 1;  // 0 would mean "session"
  return cookie;
}

// A tab or line break inside a field would break the tab-separated line.
bool fits_line_format(std::string_view text) {
  return text.find_first_of("\t\r\n") == std::string_view::npos;
}

// "a.example.com" matches "example.com", but "badexample.com" does not, because the byte before
// the tail must be a dot.
bool domain_matches(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

std::string received_cookie_text(std::string_view header_block) {
  if (header_block.find("Set-Cookie:") == std::string_view::npos) return {};
  std::string cookies;
  for (std::string_view line : split_crlf(header_block)) {
    if (line.find("Set-Cookie") == std::string_view::npos) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::size_t semi_after_value = line.find(';', eq + 1);
    // Skips empty values and values with no ';' after them: "a=; path=/" and "a=1" are both left
    // out.
    if (semi_after_value == std::string_view::npos || semi_after_value == eq + 1) continue;
    const std::size_t marker = line.find("Set-Cookie:");
    if (marker == std::string_view::npos) continue;
    // 11 is the length of "Set-Cookie:"; "Set-Cookie: sid=42; path=/" yields "sid=42".
    const std::size_t start = marker + 11;
    const std::size_t end = line.find(';', start);
    if (end == std::string_view::npos) continue;
    const std::string entry = trim_spaces(line.substr(start, end - start));
    if (entry.empty()) continue;
    if (!cookies.empty()) cookies.append("; ");
    cookies.append(entry);
  }
  return cookies;
}

std::vector<std::string> cookie_store_lines(std::string_view header_block, std::string_view host,
                                            std::time_t now) {
  std::vector<std::string> lines;
  constexpr std::string_view kPrefix = "set-cookie:";
  for (std::string_view line : split_crlf(header_block)) {
    // The prefix is matched regardless of case, and a line holding nothing after it is skipped.
    if (line.size() <= kPrefix.size() || lower_copy(line.substr(0, kPrefix.size())) != kPrefix) {
      continue;
    }
    const SetCookie cookie = parse_set_cookie(line.substr(kPrefix.size()), now);
    if (cookie.name.empty() || !fits_line_format(cookie.name) || !fits_line_format(cookie.value) ||
        !fits_line_format(cookie.path)) {
      continue;
    }
    // By default the cookie is host-only: the request host with the include-subdomains field
    // FALSE.
    std::string domain(host);
    bool tail_match = false;
    if (!cookie.domain.empty()) {
      if (!domain_matches(host, cookie.domain)) continue;  // a cookie for some other site
      domain = cookie.domain;
      tail_match = true;
    }
    std::string entry = cookie.http_only ? "#HttpOnly_" : "";
    entry += domain;
    entry += tail_match ? "\tTRUE\t" : "\tFALSE\t";
    entry += cookie.path;
    entry += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
    entry += std::to_string(cookie.expires.value_or(0));
    entry += "\t" + cookie.name + "\t" + cookie.value;
    lines.push_back(std::move(entry));
  }
  return lines;
}

}  // namespace novrel
