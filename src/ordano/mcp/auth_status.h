#pragma once
// How a user signs in to each configured tool server:
//   "unsupported"    a stdio server, a server without OAuth discovery, or a
//                    status that could not be decided
//   "bearer_token"   the configuration names `bearer_token_env_var` (the
//                    variable itself is not read)
//   "o_auth"         OAuth tokens are stored for the server (no request)
//   "not_logged_in"  the server publishes OAuth metadata, no tokens stored
// Decided in that order: the network is contacted only when neither a
// bearer variable nor stored tokens settle it, and then only through the
// discovery probe (oauth_discovery.h, 5 s per request).
//
// Never fails: an unreadable token store or headers that cannot be built
// give "unsupported" with the warning "failed to determine auth status for
// MCP server `NAME`: ..."; a URL the probe cannot use gives "unsupported"
// with the debug line "failed to detect OAuth support for MCP server `NAME`
// at URL: ...".
//
// Threads: blocking. compute_auth_status_values probes the HTTP servers at
// once, one thread each, and returns when the slowest has answered.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ordano/config/config_types.h"
#include "ordano/mcp/oauth_discovery.h"
#include "ordano/mcp/oauth_store.h"
#include "ordano/records/mcp_events.h"

namespace ordano::mcp {

// The server's default headers, built only when the probe needs them; a
// builder that throws McpError gives "unsupported" with the warning.
using DefaultHeadersBuilder = std::function<OAuthHeaders(const McpStreamableHttpTransport&)>;

// Throws McpError when the token store cannot be read or the headers
// cannot be built.
McpAuthStatus determine_streamable_http_auth_status(const std::string& server_name, const std::string& url,
                                                    const std::optional<std::string>& bearer_token_env_var,
                                                    const std::function<OAuthHeaders()>& build_headers,
                                                    OAuthCredentialsStoreMode mode,
                                                    const KeyringStore& keyring = default_keyring_store());

// One server's status; never throws.
McpAuthStatus auth_status_of(const std::string& server_name, const McpServerConfig& config,
                             OAuthCredentialsStoreMode mode, const DefaultHeadersBuilder& build_headers,
                             const KeyringStore& keyring = default_keyring_store());

// Every configured server's status, by name.
std::map<std::string, McpAuthStatus> compute_auth_status_values(
    const std::map<std::string, McpServerConfig>& servers, OAuthCredentialsStoreMode mode,
    const DefaultHeadersBuilder& build_headers, std::shared_ptr<const KeyringStore> keyring = nullptr);

}  // namespace ordano::mcp
