#pragma once
// The OAuth side of a streamable-HTTP tool server whose tokens are stored:
// an authorization manager that holds the current tokens and refreshes
// them, a persistor that writes them back to the store when they changed,
// and the token source a transport asks for each request's bearer token.
//
//   auto source = oauth_token_source_for("docs", url, mode, headers);  // null: nothing stored
//   request.bearer(*source->access_token());   // refreshed first when due
//   source->persist_if_needed();               // after an answer was read
//
// Discovery (when the source is made): the protected-resource metadata of
// RFC 9728 at /.well-known/oauth-protected-resource (path-inserted, then at
// the root) names the authorization server; its metadata (RFC 8414) is
// looked for at the discovery paths of oauth_discovery.h, on the server's
// own URL when no protected-resource metadata names one. Each request
// carries "MCP-Protocol-Version: 2024-11-05". No metadata with a token
// endpoint: the source cannot be made.
//
// Refresh: when the stored expiry is within 30 s (now + 30000 ms reaching
// it), the refresh_token grant is POSTed as a form (grant_type,
// refresh_token, client_id) to the token endpoint; the answer replaces the
// tokens (the old refresh token kept when the answer brings none) and is
// saved at once with its new expiry. A failed refresh never fails the
// request: it is logged ("failed to refresh OAuth tokens: ...") and the
// request goes with the token held.
//
// Safety: every OAuth request ends within 30 s (a setting for tests);
// tokens go only to https or loopback addresses: a server URL or a token
// endpoint elsewhere is refused before anything is sent, and so is every
// metadata request (each redirect too) to such an address, since the token
// endpoint is taken from those documents. The token POST
// never follows a redirect, and the server's default headers go only to the
// server's own origin, never to another authorization server.
//
// Errors: McpError (ordano/mcp/mcp_error.h). Texts: "failed to refresh
// OAuth tokens for server NAME", "no OAuth authorization server metadata
// found for URL", "OAuth client is not configured", "no refresh token
// available", "token endpoint refused the refresh: ERROR[: DESCRIPTION]".
// Warnings: "failed to refresh OAuth tokens: ...", "failed to persist OAuth
// tokens: ...", "failed to remove OAuth tokens for server NAME: ...",
// "failed to read tokens for server `NAME`: ...".
//
// Threads: all calls block (HTTP, keychain, file); any thread may call
// them. The manager's mutex is held for a whole refresh exchange (requests
// for the same server wait for it), the persistor's own mutex over a save
// and over the check before a refresh (with its read of the store); both
// read or set the manager's tokens under it (the persistor's mutex is
// taken first, never the other way round).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/http_client.h"
#include "ordano/mcp/oauth_discovery.h"
#include "ordano/mcp/oauth_store.h"

namespace ordano::mcp {

inline constexpr std::chrono::milliseconds kOAuthRequestTimeout{30'000};
inline constexpr std::string_view kProtectedResourceWellKnown = "/.well-known/oauth-protected-resource";

struct OAuthCredentials {
  std::string client_id;
  std::optional<WrappedOAuthTokenResponse> token_response;
};

struct OAuthServerMetadata {
  std::optional<std::string> authorization_endpoint;
  std::string token_endpoint;
};

// Whether tokens may be sent to `url`: https, or http to a loopback address.
bool may_receive_tokens(std::string_view url);

class OAuthAuthorizationManager {
 public:
  // Throws McpError when `server_url` is not an http(s) URL or may not
  // receive tokens.
  OAuthAuthorizationManager(std::string server_url, OAuthHeaders default_headers,
                            std::chrono::milliseconds request_timeout = kOAuthRequestTimeout);

  // Discovers the authorization server's metadata, then keeps the pair.
  // Throws McpError when discovery finds none.
  void set_credentials(std::string client_id, WrappedOAuthTokenResponse response);
  // Throws "OAuth client is not configured" before set_credentials.
  OAuthCredentials credentials() const;
  // The refresh_token grant at the token endpoint; the answer becomes the
  // current token response. Throws McpError.
  void refresh();
  // The current access token, nothing without one.
  std::optional<std::string> access_token() const;
  // Forgets the token response (the user signed out, or the tokens were revoked).
  void clear_token_response();
  // Takes the client id and token response another holder of these tokens
  // stored; the discovered metadata stays.
  void replace_credentials(std::string client_id, WrappedOAuthTokenResponse response);
  std::optional<OAuthServerMetadata> metadata() const;

 private:
  std::optional<OAuthServerMetadata> find_metadata() const;
  bool same_origin(std::string_view url) const;

  const std::string server_url_;
  const OAuthHeaders default_headers_;
  // Metadata requests follow redirects; the token POST never does.
  quenlor::http::HttpClient metadata_client_;
  quenlor::http::HttpClient token_client_;
  mutable std::mutex mutex_;
  bool configured_ = false;
  std::string client_id_;
  std::optional<WrappedOAuthTokenResponse> response_;
  std::optional<OAuthServerMetadata> metadata_;
};

// Refreshes the tokens before they expire and writes the set back to the
// store when it changed. Copies share one state.
class OAuthPersistor {
 public:
  OAuthPersistor(std::string server_name, std::string url, std::shared_ptr<OAuthAuthorizationManager> manager,
                 OAuthCredentialsStoreMode mode, std::optional<StoredOAuthTokens> initial,
                 std::shared_ptr<const KeyringStore> keyring = nullptr);

  // Saves the manager's tokens when they differ from the last saved record;
  // deletes the stored ones (once) when the manager holds none. Throws McpError.
  void persist_if_needed() const;
  // Refreshes when the last saved expiry is within 30 s, then persists. A
  // set another process stored meanwhile (it refreshed first) is taken
  // instead, and refreshed only when it is due too. Throws McpError.
  void refresh_if_needed() const;
  // The record last known to be in the store.
  std::optional<StoredOAuthTokens> last_persisted() const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

// What a streamable-HTTP transport asks for each request.
class OAuthTokenSource {
 public:
  OAuthTokenSource(std::shared_ptr<OAuthAuthorizationManager> manager, OAuthPersistor persistor)
      : manager_(std::move(manager)), persistor_(std::move(persistor)) {}

  // Refreshes when due (a failure logged), then the token held. Never throws.
  std::optional<std::string> access_token();
  // After an answer was read. Never throws (a failure logged).
  void persist_if_needed();

  const OAuthPersistor& persistor() const { return persistor_; }
  const std::shared_ptr<OAuthAuthorizationManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<OAuthAuthorizationManager> manager_;
  OAuthPersistor persistor_;
};

// The manager set up from `initial` (discovery included) and its persistor,
// which starts from `initial` as saved. Throws McpError.
std::shared_ptr<OAuthTokenSource> create_oauth_token_source(
    std::string server_name, std::string url, StoredOAuthTokens initial, OAuthCredentialsStoreMode mode,
    OAuthHeaders default_headers, std::shared_ptr<const KeyringStore> keyring = nullptr,
    std::chrono::milliseconds request_timeout = kOAuthRequestTimeout);

// The token source of a server without a configured bearer token: null when
// no tokens are stored for it, or when the store cannot be read (logged as
// "failed to read tokens for server `NAME`: ..."). Throws McpError when
// stored tokens cannot be put to use (no metadata, a URL that may not
// receive tokens).
std::shared_ptr<OAuthTokenSource> oauth_token_source_for(const std::string& server_name, const std::string& url,
                                                         OAuthCredentialsStoreMode mode,
                                                         const OAuthHeaders& default_headers,
                                                         std::shared_ptr<const KeyringStore> keyring = nullptr);

}  // namespace ordano::mcp
