/*
 * Builds URL text out of raw pieces and takes URLs apart to tell where they lead. The two public
 * encoders share one byte-wise routine, and the template filler sends its segments through the
 * path encoder. Parsing goes through libcurl's URL handle, with unique_ptr deleters freeing the
 * handle and the strings it returns on each exit. The scheme and host are lower-cased there, which
 * lets the origin test compare plain strings.
 */
#include "common/http/url.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common/codec/utf8.h"

namespace quenlor::http {
namespace url_detail {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// `c` is unsigned so that the shift yields 0 to 15; a negative char would index outside the table.
// Byte 0x2F gives "%2F".
void append_percent(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Works on bytes, so a two-byte UTF-8 letter becomes two escapes: "é" gives "%C3%A9". A "%" is
// escaped too, so encoding twice changes the text twice.
std::string encode(std::string_view text, bool encode_dots) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (char c : text) {
    if (is_unreserved(c) && !(encode_dots && c == '.')) {
      out.push_back(c);
    } else {
      append_percent(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// The copy is made while `owned` holds libcurl's string, which must go back through curl_free. A
// part the URL lacks comes back as nothing, which parse_url reads as absence.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

std::string lowered(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace url_detail

std::string encode_path_segment(std::string_view segment) {
  const bool only_dots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  return url_detail::encode(segment, only_dots);
}

std::string encode_query_component(std::string_view text) { return url_detail::encode(text, false); }

std::string url_with_segments(std::string_view base, std::string_view path_template,
                              std::initializer_list<std::string_view> segments) {
  std::string out(base);
  auto next = segments.begin();
  std::size_t i = 0;
  while (i < path_template.size()) {
    // Just the template is scanned, not the inserted text, so a segment holding "{}" cannot use up
    // the place of a later one.
    if (path_template.compare(i, 2, "{}") == 0) {
      if (next == segments.end()) {
        throw std::invalid_argument("The URL path template has more {} places than segments were given.");
      }
      out += encode_path_segment(*next++);
      i += 2;
    } else {
      out.push_back(path_template[i++]);
    }
  }
  if (next != segments.end()) {
    throw std::invalid_argument("More URL path segments were given than the template has {} places.");
  }
  return out;
}

std::string base_url_setting(const char* environment_variable, std::string_view fallback) {
  const char* raw = std::getenv(environment_variable);
  if (raw == nullptr) return std::string(fallback);
  std::string_view v(raw);
  if (!codec::is_valid_utf8(v)) return std::string(fallback);
  while (!v.empty() && url_detail::is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && url_detail::is_blank(v.back())) v.remove_suffix(1);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  // A value of "/" or of blanks alone trims down to nothing and ends here.
  if (v.empty()) return std::string(fallback);
  return std::string(v);
}

std::string UrlParts::authority() const {
  if (!explicit_port) return host;
  return host + ":" + std::to_string(port);
}

bool UrlParts::same_origin(const UrlParts& other) const {
  return scheme == other.scheme && host == other.host && port == other.port;
}

std::optional<UrlParts> parse_url(std::string_view url) {
  using namespace url_detail;
  // The transfer parses the URL with the same parser, so the host checked
  // here is the host connected to.
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  const std::string text(url);
  // c_str() would end at a NUL, and libcurl would then check a shorter URL than the caller passed.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // With no flags, libcurl refuses text without a scheme instead of guessing one.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(u.get(), CURLUPART_HOST, 0);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts parts;
  parts.scheme = lowered(*scheme);
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  parts.host = lowered(*host);
  parts.has_userinfo = url_part(u.get(), CURLUPART_USER, 0).has_value();
  const auto explicit_port = url_part(u.get(), CURLUPART_PORT, 0);
  parts.explicit_port = explicit_port.has_value();
  const auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return std::nullopt;
  std::from_chars(port->data(), port->data() + port->size(), parts.port);
  return parts;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // Dotted-decimal IPv4 in 127.0.0.0/8 (the URL parser has already turned
  // other numeric forms into this one).
  int parts = 0;
  std::size_t i = 0;
  int first = -1;
  // `<=` lets a trailing dot or an empty host reach the digit test below and fail there. "127.1"
  // runs through with two parts and fails at the end.
  while (i <= host.size()) {
    std::size_t j = i;
    while (j < host.size() && host[j] >= '0' && host[j] <= '9') ++j;
    // At most three digits, so `value` cannot overflow.
    if (j == i || j - i > 3) return false;
    int value = 0;
    std::from_chars(host.data() + i, host.data() + j, value);
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

}  // namespace quenlor::http
