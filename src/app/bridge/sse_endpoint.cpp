#include "app/bridge/sse_endpoint.h"

#include <optional>

#include "common/ascii_case.h"
#include "common/http/url.h"
#include "common/http/web_url.h"

namespace quenlor::app::bridge {
namespace {

bool is_local_host(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// The path and query of an absolute URL, as a request target.
std::optional<std::string> request_target(std::string_view url) {
  const auto parsed = http::WebUrl::parse(url);
  if (!parsed) return std::nullopt;
  std::string target = parsed->path().empty() ? "/" : parsed->path();
  if (parsed->query()) target += "?" + *parsed->query();
  for (const char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
  }
  return target;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string SseOrigin::authority() const { return host + ":" + std::to_string(port); }

Result<SseOrigin, SseAddressError> parse_sse_url(std::string_view url) {
  const auto parts = http::parse_url(url);
  if (!parts) return SseAddressError{"the SSE URL is not an absolute http URL"};
  if (parts->scheme != "http") return SseAddressError{"the SSE URL must be http: the UI-control server is local"};
  if (parts->has_userinfo) return SseAddressError{"the SSE URL must not carry credentials"};
  if (!is_local_host(parts->host)) {
    return SseAddressError{"the SSE URL must name 127.0.0.1, localhost or [::1], not " + parts->host};
  }
  if (parts->port <= 0 || parts->port > 65535) return SseAddressError{"the SSE URL names no usable port"};
  SseOrigin origin;
  origin.host = parts->host;
  origin.port = static_cast<std::uint16_t>(parts->port);
  const auto target = request_target(url);
  if (!target) return SseAddressError{"the SSE URL is not an absolute http URL"};
  origin.sse_target = *target;
  origin.sse_path = target->substr(0, target->find('?'));
  return origin;
}

Result<std::string, SseAddressError> resolve_message_endpoint(const SseOrigin& origin, std::string_view data) {
  const std::string base = "http://" + origin.authority();
  std::string full;
  if (data.starts_with("/")) {
    full = base + std::string(data);
  } else if (data.starts_with("?")) {
    full = base + origin.sse_path + std::string(data);
  } else if (starts_with_ignoring_case(data, "http://") || starts_with_ignoring_case(data, "https://")) {
    const auto parts = http::parse_url(data);
    if (!parts) return SseAddressError{"the server named a message endpoint that is not a URL"};
    if (parts->scheme != "http" || parts->host != origin.host || parts->port != origin.port || parts->has_userinfo) {
      return SseAddressError{"the server named a message endpoint on another origin than " + origin.authority()};
    }
    full = std::string(data);
  } else {
    return SseAddressError{"the server named no usable message endpoint (a path, a query or an http URL)"};
  }
  const auto target = request_target(full);
  if (!target) return SseAddressError{"the server named a message endpoint that is not a URL"};
  return *target;
}

}  // namespace quenlor::app::bridge
