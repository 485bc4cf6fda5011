#pragma once
// Where an address points, for requests that outside text steers (web
// pages, links in them, redirects): this machine and its networks are no
// place such a request may reach.
//
//   request.hop_check = http::refuse_local_redirects;   // the web tools
//   request.hop_check = http::refuse_local_hops;        // every hop public
//
// Judged on the URL's host before a hop starts, then on the address its
// connection reached (a host name may resolve anywhere); through a proxy
// only the URL is known.

#include <optional>
#include <string_view>

#include "common/http/http_client.h"

namespace quenlor::http {

// local: "localhost" and names below it, 0/8, 10/8, 100.64/10, 127/8,
// 172.16/12, 192.168/16, fc00::/7 and IPv4 carried in IPv6 (mapped,
// compatible, NAT64) of those; link_local: 169.254/16 and fe80::/10 (the
// cloud's metadata addresses); name: anything else.
enum class AddressKind { name, local, link_local };

AddressKind classify_host(std::string_view host);

// A redirect may not reach a local or link-local address ("redirect to a
// local or private address refused: <url>"); the first hop may name a
// local one, never a link-local one ("request to a link-local address
// refused: <url>").
std::optional<HttpError> refuse_local_redirects(const HopTarget& hop);

// No hop, the first included, may reach a local or link-local address
// ("request to a local or private address refused: <url>").
std::optional<HttpError> refuse_local_hops(const HopTarget& hop);

}  // namespace quenlor::http
