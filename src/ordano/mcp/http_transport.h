#pragma once
// HttpTransport: a tool server reached over streamable HTTP (protocol
// 2025-06-18). Every message is one POST to the server's URL with
// Content-Type application/json and Accept "application/json,
// text/event-stream"; the server answers 202 (nothing to read), one JSON
// message, or a server-sent event stream whose "message" events each hold
// one (a request's stream is read until its answer, even when the server
// leaves it open). The "Mcp-Session-Id" the server gives (on the initialize
// answer) goes on every later request, and so does "MCP-Protocol-Version:
// 2025-06-18", whether or not the server gave a session.
//
// The default headers go on every request. Authorization: a fixed bearer
// token, or the token a McpTokenProvider gives for each request (asked
// before, told after an answer was read), or none. The HTTP client sends
// credentials only to https or loopback addresses.
//
// A status other than 2xx fails the send with the HTTP client's text
// ("HTTP request to HOST failed with status 401 Unauthorized: ...").
//
// A request sent without a time-out may run as long as its answer takes; a
// message that awaits no answer, sent without one, gets
// `unanswered_timeout` (30 s): the server takes those at once.
//
// Transfers run on a blocking pool; a message sent with a time-out waits
// for a free thread at most that long ("timed out waiting for a free
// connection to the server") and is then never sent. close() ends the
// transfers in flight (within about a second) and their callers get
// "transport closed".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "common/async/blocking_pool.h"
#include "ordano/config/config_types.h"
#include "ordano/mcp/server_env.h"
#include "ordano/mcp/transport.h"

namespace ordano {

inline constexpr const char* kMcpProtocolVersion = "2025-06-18";

// The token source of a streamable HTTP server that has no bearer token
// configured: made from the tokens stored for it, nothing when none are
// stored (a failure to read the store is logged by the factory as "failed to
// read tokens for server `NAME`: ..." and counts as none). Throws McpError
// when stored tokens cannot be put to use.
using OAuthTokenSourceFactory = std::function<std::shared_ptr<McpTokenProvider>(
    const std::string& server_name, const std::string& url, OAuthCredentialsStoreMode mode,
    const McpHeaders& default_headers)>;

struct McpHttpEnvironment {
  std::shared_ptr<quenlor::async::BlockingPool> pool;  // null: one of the transport's own
  OAuthTokenSourceFactory oauth;                        // null: stored tokens are never looked for
};

struct HttpServerTarget {
  std::string url;
  McpHeaders headers;
  std::optional<std::string> bearer_token;
  std::shared_ptr<McpTokenProvider> token_provider;
  // The limit of a POST sent without a time-out whose message awaits no
  // answer (a notification, an answer to the server's request).
  std::chrono::milliseconds unanswered_timeout{30'000};
};

// Throws McpError when the URL is not an http or https URL.
std::shared_ptr<McpTransport> make_http_transport(boost::asio::any_io_executor executor, HttpServerTarget target,
                                                  std::shared_ptr<quenlor::async::BlockingPool> pool);

}  // namespace ordano
