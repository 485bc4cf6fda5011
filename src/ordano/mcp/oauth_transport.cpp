/*
 * Finds the token endpoint for an MCP server, trades refresh tokens for new ones there, and keeps
 * the stored record in step with the tokens in memory. For a request, the token source has the
 * persistor check the last record's expiry, adopt a different set found in the store or have the
 * manager run the exchange, and then save; the token sent is read from the manager. Discovery has
 * to succeed in set_credentials before credentials or refresh work. The persistor's mutex comes
 * before the manager's, and it is released before the exchange because the save that follows locks
 * it again.
 */
#include "ordano/mcp/oauth_transport.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/http/url.h"
#include "common/log/log.h"

namespace ordano::mcp {

namespace wire {

// An absent list and an empty one are treated alike in find_metadata: neither names an issuer, so
// the search goes on.
struct ProtectedResourceMetadata {
  std::optional<std::vector<std::string>> authorization_servers;
  QUENLOR_RECORD(ProtectedResourceMetadata, QUENLOR_FIELD(authorization_servers, "authorization_servers"))
};

// Both fields are optional so that a JSON body without them still decodes; refresh then reports
// the HTTP status instead.
struct TokenErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  QUENLOR_RECORD(TokenErrorBody, QUENLOR_FIELD(error, "error"), QUENLOR_FIELD(error_description, "error_description"))
};

}  // namespace wire

namespace {

quenlor::http::HttpSettings oauth_settings(std::chrono::milliseconds timeout, bool follow_redirects) {
  quenlor::http::HttpSettings settings;
  settings.request_timeout = timeout;
  // Connecting may not outlast the whole request: with a 5 s request timeout a longer connect
  // timeout is cut to 5 s, a shorter one stays.
  settings.connect_timeout = std::min(settings.connect_timeout, timeout);
  settings.follow_redirects = follow_redirects;
  // Metadata and token answers are small.
  settings.max_response_bytes = std::size_t{1} << 20;
  return settings;
}

// Trims slashes at both ends and keeps inner ones: "/mcp/v1/" gives "mcp/v1". A path that is empty
// or all slashes gives an empty string, which find_metadata takes as "no path to insert".
std::string strip_slashes(std::string_view path) {
  const std::size_t first = path.find_first_not_of('/');
  if (first == std::string_view::npos) return {};
  const std::size_t last = path.find_last_not_of('/');
  return std::string(path.substr(first, last - first + 1));
}

// A null pointer stands for the system keychain. The result is a reference, so the caller's
// shared_ptr must live as long as it is used.
const KeyringStore& keyring_of(const std::shared_ptr<const KeyringStore>& keyring) {
  return keyring ? *keyring : default_keyring_store();
}

}  // namespace

// A URL that does not parse is refused, so callers need no parse check first. The constructor,
// each metadata hop and refresh all rely on this one rule.
bool may_receive_tokens(std::string_view url) {
  const auto parts = quenlor::http::parse_url(url);
  if (!parts) return false;
  return parts->scheme == "https" || quenlor::http::is_loopback_host(parts->host);
}

// Two clients are built because they differ on redirects: metadata may be followed to another
// address, but a redirected token POST could carry the refresh token to a host that refresh did
// not check.
OAuthAuthorizationManager::OAuthAuthorizationManager(std::string server_url, OAuthHeaders default_headers,
                                                     std::chrono::milliseconds request_timeout)
    : server_url_(std::move(server_url)),
      default_headers_(std::move(default_headers)),
      metadata_client_(oauth_settings(request_timeout, true)),
      token_client_(oauth_settings(request_timeout, false)) {
  // find_metadata dereferences the split of this URL without testing it, which holds because this
  // check passed and server_url_ is const.
  if (!split_url(server_url_)) throw McpError("invalid MCP server URL: " + server_url_);
  if (!may_receive_tokens(server_url_)) {
    throw McpError("refusing to send OAuth tokens to " + server_url_ +
                   ": tokens go only to https or loopback addresses");
  }
}

// If either URL fails to parse the answer is false, so the default headers are withheld in doubt.
bool OAuthAuthorizationManager::same_origin(std::string_view url) const {
  const auto a = quenlor::http::parse_url(url);
  const auto b = quenlor::http::parse_url(server_url_);
  return a && b && a->same_origin(*b);
}

// Works in two stages: learn the issuer from the resource metadata, then take the first issuer
// document that has a token endpoint. It reads just const members and the client, so it runs
// without the mutex.
std::optional<OAuthServerMetadata> OAuthAuthorizationManager::find_metadata() const {
  const auto server = split_url(server_url_);
  std::optional<std::string> last_error;
  // A failure yields nothing, so the loops below move on to the next address. last_error keeps the
  // latest failure for the log line at the end.
  const auto get = [&](const std::string& url) -> std::optional<std::string> {
    auto request = quenlor::http::HttpRequest::get(url);
    request.header(std::string(kDiscoveryProtocolHeader), std::string(kDiscoveryProtocolVersion));
    request.header("Accept", "application/json");
    if (same_origin(url)) add_default_headers(request, default_headers_);
    // The token endpoint comes from these documents: one read in the clear
    // could be rewritten on the way to send the refresh token anywhere.
    request.hop_check = [](const quenlor::http::HopTarget& hop) -> std::optional<quenlor::http::HttpError> {
      if (may_receive_tokens(hop.url)) return std::nullopt;
      return quenlor::http::HttpError{quenlor::http::HttpErrorKind::refused,
                                      "refusing to read OAuth metadata from " + std::string(hop.url) +
                                          ": it must come from an https or loopback address"};
    };
    const auto result = metadata_client_.send(request);
    if (!result) {
      last_error = result.error().message;
      return std::nullopt;
    }
    // last_error is left alone here: several locations are probed, and a 404 at one of them is an
    // ordinary outcome.
    if (result.value().status != 200) return std::nullopt;
    return result.value().body;
  };

  // The authorization server the resource names, if it names one.
  std::optional<UrlPieces> issuer;
  const std::string path = strip_slashes(server->path);
  std::vector<std::string> resource_urls;
  // For a server path "/mcp/" this asks for "/.well-known/oauth-protected-resource/mcp" first and
  // the bare well-known path second; a server at the root gets just the second.
  if (!path.empty()) resource_urls.push_back(server->origin + std::string(kProtectedResourceWellKnown) + "/" + path);
  resource_urls.push_back(server->origin + std::string(kProtectedResourceWellKnown));
  for (const auto& url : resource_urls) {
    const auto body = get(url);
    if (!body) continue;
    try {
      const auto resource = quenlor::codec::read_json_text<wire::ProtectedResourceMetadata>(*body);
      if (resource.authorization_servers && !resource.authorization_servers->empty()) {
        // The first listed server is the one considered. If its URL does not split, issuer stays
        // empty and the next resource URL is tried.
        issuer = split_url(resource.authorization_servers->front());
        if (issuer) break;
      }
    } catch (const quenlor::codec::CodecError& error) {
      last_error = error.message();
    }
  }

  // Without a named issuer the tool server itself is searched. The reference binds to one of two
  // locals, both of which outlive the loop.
  const UrlPieces& base = issuer ? *issuer : *server;
  for (const auto& candidate : discovery_paths(base.path)) {
    const auto body = get(base.with_path(candidate));
    if (!body) continue;
    try {
      auto document = read_discovery_metadata(*body);
      // A document that reads well but lacks a token endpoint is of no use to refresh, so the
      // search goes on to the next path.
      if (document.token_endpoint) {
        return OAuthServerMetadata{std::move(document.authorization_endpoint), std::move(*document.token_endpoint)};
      }
    } catch (const McpError& error) {
      last_error = error.chain();
    }
  }
  if (last_error) quenlor::log::debug("OAuth metadata requests failed for " + server_url_ + ": " + *last_error);
  return std::nullopt;
}

// Discovery runs before the lock is taken, so other threads can read the current tokens during the
// network calls. If it finds nothing, the throw comes before any member changes.
void OAuthAuthorizationManager::set_credentials(std::string client_id, WrappedOAuthTokenResponse response) {
  auto found = find_metadata();
  if (!found) throw McpError("no OAuth authorization server metadata found for " + server_url_);
  std::lock_guard lock(mutex_);
  metadata_ = std::move(found);
  client_id_ = std::move(client_id);
  response_ = std::move(response);
  configured_ = true;
}

// Returns a copy taken under the lock, so client id and response belong together. After
// clear_token_response the response is empty but this does not throw, which lets the persistor
// tell a sign-out from a manager that was not set up.
OAuthCredentials OAuthAuthorizationManager::credentials() const {
  std::lock_guard lock(mutex_);
  if (!configured_) throw McpError("OAuth client is not configured");
  return OAuthCredentials{client_id_, response_};
}

std::optional<std::string> OAuthAuthorizationManager::access_token() const {
  std::lock_guard lock(mutex_);
  if (!response_) return std::nullopt;
  return response_->access_token;
}

// The client id, metadata and configured_ stay. The next persist_if_needed sees the missing
// response and deletes the stored record.
void OAuthAuthorizationManager::clear_token_response() {
  std::lock_guard lock(mutex_);
  response_.reset();
}

// configured_ is not set here, so a manager without an earlier successful set_credentials still
// refuses to refresh.
void OAuthAuthorizationManager::replace_credentials(std::string client_id, WrappedOAuthTokenResponse response) {
  std::lock_guard lock(mutex_);
  client_id_ = std::move(client_id);
  response_ = std::move(response);
}

std::optional<OAuthServerMetadata> OAuthAuthorizationManager::metadata() const {
  std::lock_guard lock(mutex_);
  return metadata_;
}

// The members are changed by the last assignment alone, so a throw at any earlier step leaves the
// old tokens in use. Nothing is written to the store here; the persistor does that afterwards.
void OAuthAuthorizationManager::refresh() {
  // Held for the whole exchange: a request for this server waits for the new token.
  std::lock_guard lock(mutex_);
  if (!configured_ || !metadata_) throw McpError("OAuth client is not configured");
  if (!response_ || !response_->refresh_token) throw McpError("no refresh token available");
  const std::string& endpoint = metadata_->token_endpoint;
  // The constructor checked just the server URL. The endpoint comes from a fetched document, which
  // may name any address, so it is checked on its own.
  if (!may_receive_tokens(endpoint)) {
    throw McpError("refusing to send the refresh token to " + endpoint +
                   ": tokens go only to https or loopback addresses");
  }
  // The values are encoded because "&", "=" and "+" have a meaning in a form body: sent raw, a
  // token "a+b" would be read as "a b".
  const std::string body = "grant_type=refresh_token&refresh_token=" +
                           quenlor::http::encode_query_component(*response_->refresh_token) +
                           "&client_id=" + quenlor::http::encode_query_component(client_id_);
  auto request = quenlor::http::HttpRequest::post(endpoint, body, "application/x-www-form-urlencoded");
  request.header("Accept", "application/json");
  if (same_origin(endpoint)) add_default_headers(request, default_headers_);
  const auto result = token_client_.send(request);
  if (!result) throw McpError(result.error().message);
  const auto& answer = result.value();
  if (!answer.success()) {
    // A body that does not decode, or decodes without an error field, ends in the plain status
    // error below; the empty handler is what lets the first case get there.
    try {
      const auto refused = quenlor::codec::read_json_text<wire::TokenErrorBody>(answer.body);
      if (refused.error) {
        std::string text = "token endpoint refused the refresh: " + *refused.error;
        if (refused.error_description) text += ": " + *refused.error_description;
        throw McpError(text);
      }
    } catch (const quenlor::codec::CodecError&) {
    }
    throw McpError(quenlor::http::status_error(answer).message);
  }
  // The answer is read into a local first, so one that cannot be read does not cost the tokens
  // held.
  WrappedOAuthTokenResponse fresh;
  try {
    fresh = read_token_response(answer.body);
  } catch (const McpError& error) {
    throw error.context("failed to read the token endpoint's answer");
  }
  // A server that issues no new refresh token lets the old one stand (RFC 6749 section 6).
  if (!fresh.refresh_token) fresh.refresh_token = response_->refresh_token;
  response_ = std::move(fresh);
}

// Held by shared_ptr, so the persistor's const methods can change it and copies of a persistor
// compare against the same last record.
struct OAuthPersistor::Inner {
  std::string server_name;
  std::string url;
  std::shared_ptr<OAuthAuthorizationManager> manager;
  OAuthCredentialsStoreMode mode;
  std::shared_ptr<const KeyringStore> keyring;
  mutable std::mutex mutex;  // over last_persisted and the store write
  // Empty means there is no record to delete and no expiry to act on. Its expires_at, not the
  // manager's response, decides when a refresh is due.
  std::optional<StoredOAuthTokens> last_persisted;
};

OAuthPersistor::OAuthPersistor(std::string server_name, std::string url,
                               std::shared_ptr<OAuthAuthorizationManager> manager, OAuthCredentialsStoreMode mode,
                               std::optional<StoredOAuthTokens> initial, std::shared_ptr<const KeyringStore> keyring)
    : inner_(std::make_shared<Inner>()) {
  inner_->server_name = std::move(server_name);
  inner_->url = std::move(url);
  inner_->manager = std::move(manager);
  inner_->mode = mode;
  inner_->keyring = std::move(keyring);
  // The initial record is taken as already stored: one that is not in the store would not be
  // written until the tokens change.
  inner_->last_persisted = std::move(initial);
}

void OAuthPersistor::persist_if_needed() const {
  // The manager's tokens are read under this lock: read before it, an older
  // set could be saved after a newer one another thread had refreshed and
  // saved meanwhile, and the store would go back to tokens already spent.
  std::lock_guard lock(inner_->mutex);
  const OAuthCredentials credentials = inner_->manager->credentials();
  auto& last = inner_->last_persisted;
  if (credentials.token_response) {
    // An unchanged response keeps the expiry computed when it was first seen.
    const bool same_response = last && last->token_response == *credentials.token_response;
    // Recomputing the expiry of an unchanged response would shift it on each call. With expires_in
    // 3600 first seen at time T the expiry is T + 3,600,000 ms; computed again a minute later it
    // would be 60,000 ms too late, delay the refresh and force a needless save.
    StoredOAuthTokens candidate{inner_->server_name, inner_->url, credentials.client_id, *credentials.token_response,
                                same_response ? last->expires_at
                                              : compute_expires_at_millis(*credentials.token_response)};
    // The whole record is compared, so a changed client id alone also leads to a save.
    if (last && *last == candidate) return;
    // The save comes before the assignment: if it throws, last still holds the old record and the
    // next call tries again.
    save_oauth_tokens(inner_->server_name, candidate, inner_->mode, keyring_of(inner_->keyring));
    last = std::move(candidate);
    return;
  }
  if (!last) return;
  // Cleared before the delete, so a failing delete is logged once and not repeated at each later
  // call.
  last.reset();
  try {
    delete_oauth_tokens(inner_->server_name, inner_->url, inner_->mode, keyring_of(inner_->keyring));
  } catch (const McpError& error) {
    quenlor::log::warn("failed to remove OAuth tokens for server " + inner_->server_name + ": " + error.chain());
  }
}

void OAuthPersistor::refresh_if_needed() const {
  {
    // The check, the read of the store and the taking of what it holds go
    // under the lock a save holds: a set read from the store before another
    // thread of this process refreshed and saved would otherwise be taken
    // over the newer one, and the next save would write the older set back.
    std::lock_guard lock(inner_->mutex);
    auto& last = inner_->last_persisted;
    // Without a record or a known expiry nothing is refreshed. With an expiry of 1,000,000 ms a
    // refresh is due once the clock reads 970,000.
    if (!token_needs_refresh(last ? last->expires_at : std::nullopt)) return;
    // Another process signed in to this server may have refreshed first: a
    // server that rotates refresh tokens refuses the one held here, and the
    // tokens it stored would never be used.
    std::optional<StoredOAuthTokens> stored;
    // A store that cannot be read does not stop the refresh: stored stays empty and the exchange
    // uses the tokens already held.
    try {
      stored = load_oauth_tokens(inner_->server_name, inner_->url, inner_->mode, keyring_of(inner_->keyring));
    } catch (const McpError& error) {
      quenlor::log::debug("failed to read the stored OAuth tokens of server " + inner_->server_name + ": " +
                          error.chain());
    }
    // Expiry and lifetime are left out of the comparison, since a loaded record's lifetime may be
    // recomputed from its expiry and differ although the tokens are the same.
    const bool adopt = stored && last &&
                       (stored->client_id != last->client_id ||
                        stored->token_response.access_token != last->token_response.access_token ||
                        stored->token_response.refresh_token != last->token_response.refresh_token);
    if (adopt) {
      // The record and the manager's tokens change together under the lock. Were only the manager
      // updated, the next persist would see a difference and write back what was just read.
      last = stored;
      inner_->manager->replace_credentials(stored->client_id, stored->token_response);
      // If the adopted set is due as well, control goes on to the exchange, which then uses the
      // adopted refresh token.
      if (!token_needs_refresh(last->expires_at)) return;
    }
  }
  // The persistor's mutex is free by now: persist_if_needed below locks it, and std::mutex may not
  // be locked twice by one thread.
  try {
    inner_->manager->refresh();
  } catch (const McpError& error) {
    throw error.context("failed to refresh OAuth tokens for server " + inner_->server_name);
  }
  // If this save throws, the manager already holds the new tokens, and a later persist_if_needed
  // tries to store them again.
  persist_if_needed();
}

std::optional<StoredOAuthTokens> OAuthPersistor::last_persisted() const {
  std::lock_guard lock(inner_->mutex);
  return inner_->last_persisted;
}

// A failed refresh and a failed save both end in the log. The token is read from the manager, so
// new tokens are used even when they could not be stored; the result is empty once the response
// was cleared.
std::optional<std::string> OAuthTokenSource::access_token() {
  try {
    persistor_.refresh_if_needed();
  } catch (const McpError& error) {
    quenlor::log::warn("failed to refresh OAuth tokens: " + error.chain());
  }
  return manager_->access_token();
}

// A failed save leaves the last record unchanged, so the next call tries it again.
void OAuthTokenSource::persist_if_needed() {
  try {
    persistor_.persist_if_needed();
  } catch (const McpError& error) {
    quenlor::log::warn("failed to persist OAuth tokens: " + error.chain());
  }
}

std::shared_ptr<OAuthTokenSource> create_oauth_token_source(std::string server_name, std::string url,
                                                            StoredOAuthTokens initial, OAuthCredentialsStoreMode mode,
                                                            OAuthHeaders default_headers,
                                                            std::shared_ptr<const KeyringStore> keyring,
                                                            std::chrono::milliseconds request_timeout) {
  // The url is copied here because the persistor takes it by move below; the fields of initial are
  // likewise copied before initial is moved.
  auto manager = std::make_shared<OAuthAuthorizationManager>(url, std::move(default_headers), request_timeout);
  // This is where discovery runs and blocks. It must come before the source is handed out, since
  // credentials and refresh throw on a manager without it.
  manager->set_credentials(initial.client_id, initial.token_response);
  OAuthPersistor persistor(std::move(server_name), std::move(url), manager, mode, std::move(initial),
                           std::move(keyring));
  return std::make_shared<OAuthTokenSource>(std::move(manager), std::move(persistor));
}

// Only a failed read of the store becomes null. Creation stands outside the try, so its errors
// reach the caller, who can tell "not signed in" from "stored tokens that cannot be used".
std::shared_ptr<OAuthTokenSource> oauth_token_source_for(const std::string& server_name, const std::string& url,
                                                         OAuthCredentialsStoreMode mode,
                                                         const OAuthHeaders& default_headers,
                                                         std::shared_ptr<const KeyringStore> keyring) {
  std::optional<StoredOAuthTokens> stored;
  try {
    stored = load_oauth_tokens(server_name, url, mode, keyring_of(keyring));
  } catch (const McpError& error) {
    quenlor::log::warn("failed to read tokens for server `" + server_name + "`: " + error.chain());
    return nullptr;
  }
  if (!stored) return nullptr;
  return create_oauth_token_source(server_name, url, std::move(*stored), mode, default_headers, std::move(keyring));
}

}  // namespace ordano::mcp
