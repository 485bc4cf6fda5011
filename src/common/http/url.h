#pragma once
// URL helpers shared by every client of an outside service.
//
// Rule for callers: text that comes from users, scripts or services (symbols,
// names, ids) enters a URL path only through encode_path_segment (or
// url_with_segments, which uses it), and a query only through
// HttpRequest::query. So "A/B C?" becomes one segment "A%2FB%20C%3F" and can
// neither add a path level, nor start a query, nor climb with "..".

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::http {

// Percent-encodes everything but the unreserved characters of RFC 3986
// (letters, digits, "-", ".", "_", "~"). A segment made only of dots ("." or
// "..") has its dots encoded too, so it cannot be read as a relative step.
std::string encode_path_segment(std::string_view segment);

// Percent-encodes a query name or value: as encode_path_segment, dots kept.
std::string encode_query_component(std::string_view text);

// `base` followed by `path_template`, each "{}" of the template replaced by
// the next segment, encoded with encode_path_segment:
//   url_with_segments("https://h", "/api/v1/symbols/{}/fundamental", {"BRK.B"})
// Throws std::invalid_argument when the counts of "{}" and segments differ.
std::string url_with_segments(std::string_view base, std::string_view path_template,
                              std::initializer_list<std::string_view> segments);

// A base-address setting: the environment variable's value trimmed of white
// space and stripped of every trailing "/"; `fallback` when the variable is
// unset, not UTF-8 or empty after that.
std::string base_url_setting(const char* environment_variable, std::string_view fallback);

// The parts of an absolute http or https URL, as the transfer will use them
// (host names lower-cased, numeric IPv4 forms normalised, IPv6 in brackets).
struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;        // explicit or the scheme's default
  bool explicit_port = false;
  bool has_userinfo = false;  // "user:password@" before the host: a credential

  // host, or host:port when the URL names a port: how error texts name a server.
  std::string authority() const;
  // Same scheme, host and port.
  bool same_origin(const UrlParts& other) const;
};

// Nothing when `url` is not an absolute http or https URL with a host.
std::optional<UrlParts> parse_url(std::string_view url);

// "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool is_loopback_host(std::string_view host);

}  // namespace quenlor::http
