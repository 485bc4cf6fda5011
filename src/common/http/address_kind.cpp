#include "common/http/address_kind.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "common/ascii_case.h"

namespace quenlor::http {
namespace address_kind_detail {

// IPv4 ranges of this machine and its networks.
bool ipv4_is_local(const unsigned char* a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 100 && (a[1] & 0xC0) == 64) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

bool ipv4_is_link_local(const unsigned char* a) { return a[0] == 169 && a[1] == 254; }

// The IPv4 address an IPv6 one carries (mapped ::ffff:a.b.c.d, compatible
// ::a.b.c.d, NAT64 64:ff9b::a.b.c.d), or null.
const unsigned char* embedded_ipv4(const unsigned char* a) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr unsigned char kCompatible[12] = {};
  static constexpr unsigned char kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, kMapped, 12) == 0 || std::memcmp(a, kCompatible, 12) == 0 || std::memcmp(a, kNat64, 12) == 0) {
    return a + 12;
  }
  return nullptr;
}

}  // namespace address_kind_detail

AddressKind classify_host(std::string_view host) {
  using namespace address_kind_detail;
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (const std::size_t zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  const std::string name = ascii_lower(text);
  if (name == "localhost" || name.ends_with(".localhost")) return AddressKind::local;
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    if (ipv4_is_link_local(v4)) return AddressKind::link_local;
    return ipv4_is_local(v4) ? AddressKind::local : AddressKind::name;
  }
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) {
    if (const unsigned char* inner = embedded_ipv4(v6)) {
      if (ipv4_is_link_local(inner)) return AddressKind::link_local;
      return ipv4_is_local(inner) ? AddressKind::local : AddressKind::name;
    }
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return AddressKind::link_local;  // fe80::/10
    if ((v6[0] & 0xFE) == 0xFC) return AddressKind::local;                        // fc00::/7
    return AddressKind::name;
  }
  return AddressKind::name;
}

// Redirect hops may not reach this machine, its network or the cloud's
// metadata addresses; the first hop may name a local address, but never a
// link-local one. Judged on the URL's host first, then on the address the
// connection reached (a host name may resolve anywhere).
std::optional<HttpError> refuse_local_redirects(const HopTarget& hop) {
  const bool connected = !hop.connected_ip.empty();
  if (connected && hop.proxied) return std::nullopt;
  const AddressKind kind = classify_host(connected ? hop.connected_ip : std::string_view(hop.parts->host));
  if (hop.hop > 0 && kind != AddressKind::name) {
    return HttpError{HttpErrorKind::refused, "redirect to a local or private address refused: " + std::string(hop.url)};
  }
  if (kind == AddressKind::link_local) {
    return HttpError{HttpErrorKind::refused, "request to a link-local address refused: " + std::string(hop.url)};
  }
  return std::nullopt;
}

std::optional<HttpError> refuse_local_hops(const HopTarget& hop) {
  const bool connected = !hop.connected_ip.empty();
  if (connected && hop.proxied) return std::nullopt;
  if (classify_host(connected ? hop.connected_ip : std::string_view(hop.parts->host)) == AddressKind::name) {
    return std::nullopt;
  }
  return HttpError{HttpErrorKind::refused, "request to a local or private address refused: " + std::string(hop.url)};
}

}  // namespace quenlor::http
