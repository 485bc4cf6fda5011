#pragma once
// WebUrl: absolute URLs parsed and written the way web browsers do (the
// WHATWG URL Standard's basic parser without a base URL), for text that
// comes from web pages, search results and models: scheme and host
// lower-cased, international host names in their ASCII (punycode) form,
// numeric IPv4 forms ("0x7f.1") normalised to dotted decimal, IPv6
// addresses compressed inside brackets, a port equal to the scheme's
// default dropped, "." and ".." path segments resolved, and characters a
// URL may not hold percent-encoded.
//
//   std::string why;
//   auto url = WebUrl::parse("HTTP://Example.COM:80/a/../b?x=1", &why);
//   url->serialize();          // "http://example.com/b?x=1"
//   url->set_scheme("https");  // "https://example.com/b?x=1"
//   url->append_query_pair("q", "a b");  // "...?x=1&q=a+b"
//
// Errors: parse() gives nothing and sets `why` to a short description
// ("relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character", "invalid international domain name").
//
// Against a base (links in a page): parse(text, base) resolves "/a",
// "b/../c", "?q", "#f", "//host/p" and "http:x" (the base's own scheme) the
// standard's way, a text with another scheme as an absolute URL; a base
// with an opaque path ("mailto:x") takes only a fragment ("relative URL
// with an opaque base").
//
//   WebUrl::parse("../img/a.png", *WebUrl::parse("https://x.org/blog/post/"))
//       ->serialize();     // "https://x.org/blog/img/a.png"
//
// Not here: the Windows drive letter rules of file URLs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenlor::http {

class WebUrl {
 public:
  static std::optional<WebUrl> parse(std::string_view text, std::string* why = nullptr);
  static std::optional<WebUrl> parse(std::string_view text, const WebUrl& base, std::string* why = nullptr);

  const std::string& scheme() const { return scheme_; }
  // The host as written in the URL: a lower-case ASCII domain, a dotted
  // IPv4 address, "[v6]", an opaque host of another scheme, or "" (a file
  // URL without a host, a URL without an authority).
  const std::string& host() const { return host_; }
  bool has_host() const { return has_host_; }
  // The port when it is not the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  // The scheme setter: between special schemes (http, https, ws, wss, ftp,
  // file) only, and never to file for a URL with credentials or a port, nor
  // from file with an empty host. False when refused (nothing changed).
  bool set_scheme(std::string_view scheme);
  // Appends key=value in application/x-www-form-urlencoded form; pairs
  // already in the query stay in front.
  void append_query_pair(std::string_view key, std::string_view value);

  std::string serialize() const;

 private:
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  bool has_host_ = false;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// application/x-www-form-urlencoded bytes: ASCII letters, digits and
// "*-._" as they are, a space as "+", every other byte as %XX.
std::string form_urlencode(std::string_view text);

// The pairs of an application/x-www-form-urlencoded text: split at "&"
// (empty pieces skipped), name and value at the first "=", "+" read as a
// space, %XX decoded, the bytes read as UTF-8 with U+FFFD for bad ones.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view text);

// %XX sequences decoded; a "%" not followed by two hexadecimal digits
// stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace quenlor::http
