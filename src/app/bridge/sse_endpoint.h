#pragma once
// The addresses of a local MCP server over HTTP with server-sent events:
// the SSE URL the bridge is given and the message endpoint the server
// names in its first event. The token the bridge sends must reach only
// that server, so both stay on one loopback origin.
//
// Errors: values (Result of SseAddressError); the texts are causes of
// "failed to connect to UI MCP SSE endpoint".

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quenlor::app::bridge {

struct SseAddressError {
  std::string text;
};

struct SseOrigin {
  std::string host;         // "127.0.0.1", "localhost" or "[::1]"
  std::uint16_t port = 80;  // explicit or http's default
  std::string sse_path;     // "/sse"
  std::string sse_target;   // path and query: "/sse?x=1"

  // "host:port": the Host header of every request.
  std::string authority() const;
};

// `url` as an http URL on 127.0.0.1, localhost or [::1] without
// credentials; else why not.
Result<SseOrigin, SseAddressError> parse_sse_url(std::string_view url);

// The request target a POST goes to, for the data of an "endpoint" event:
// "/path?query" on the origin, "?query" on the SSE path, or an absolute
// http(s) URL of the same scheme, host and port (its path and query);
// else why not. The target is percent-encoded where it needs to be and
// holds no white space or control character.
Result<std::string, SseAddressError> resolve_message_endpoint(const SseOrigin& origin, std::string_view data);

}  // namespace quenlor::app::bridge
