#pragma once
// OAuth discovery: where a tool server publishes its authorization-server
// metadata (RFC 8414), and whether it does.
//
// discovery_paths("/mcp/") is, in order and without repeats,
//   /.well-known/oauth-authorization-server/mcp
//   /mcp/.well-known/oauth-authorization-server
//   /.well-known/oauth-authorization-server
// (only the last for a path that is empty or only slashes).
//
// supports_oauth_login_with_headers GETs those paths on the server's own
// scheme, host, port and query, one at a time, each with
// "MCP-Protocol-Version: 2024-11-05" and the server's default headers, at
// most 5 s each; yes at the first 200 whose JSON object names both an
// authorization endpoint and a token endpoint. Failed requests, other
// statuses and unreadable bodies move on to the next path; when none
// answers, the last failure is logged at debug level ("OAuth discovery
// requests failed for URL: ...") and the answer is no. Only a URL that does
// not parse is an error (McpError).
//
// The token source (oauth_transport.h) discovers with the same documents,
// after the protected-resource metadata of RFC 9728.

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "common/http/http_client.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano::mcp {

inline constexpr std::string_view kDiscoveryProtocolHeader = "MCP-Protocol-Version";
inline constexpr std::string_view kDiscoveryProtocolVersion = "2024-11-05";
inline constexpr std::string_view kWellKnownAuthorizationServer = "/.well-known/oauth-authorization-server";

// The metadata document as far as sign-in needs it; other keys ignored.
struct OAuthDiscoveryMetadata {
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> token_endpoint;
  bool operator==(const OAuthDiscoveryMetadata&) const = default;
};

// Throws McpError with the reader's message (not a JSON object, a key twice,
// text after the document).
OAuthDiscoveryMetadata read_discovery_metadata(std::string_view text);

std::vector<std::string> discovery_paths(std::string_view path);

// An absolute http(s) URL cut into what comes before its path
// ("https://host:port"), its path ("/" when it has none) and what follows
// ("?query#fragment"). Nothing when it is not such a URL.
struct UrlPieces {
  std::string origin;
  std::string path;
  std::string rest;
  std::string with_path(std::string_view new_path) const { return origin + std::string(new_path) + rest; }
};
std::optional<UrlPieces> split_url(std::string_view url);

// A server's default headers (name, value), as the configuration builds them.
using OAuthHeaders = std::vector<std::pair<std::string, std::string>>;

// `headers` go on every request (a request's own header of the same name wins).
bool supports_oauth_login_with_headers(std::string_view url, const OAuthHeaders& headers);

// `defaults` added to `request` where it has no header of that name (names
// compared in any case).
void add_default_headers(quenlor::http::HttpRequest& request, const OAuthHeaders& defaults);

}  // namespace ordano::mcp
