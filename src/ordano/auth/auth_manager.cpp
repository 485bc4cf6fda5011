#include "ordano/auth/auth_manager.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "common/process/file_lock.h"
#include "ordano/common/unicode_text.h"
#include "ordano/common/white_space.h"
#include "ordano/model/service_addresses.h"

namespace ordano {

namespace {

OrdanoErr token_data_missing() { return auth_io_error("other", "Token data is not available."); }
OrdanoErr token_data_missing_after_refresh() { return auth_io_error("other", "Token data is not available after refresh."); }
RefreshTokenError refresh_timed_out() {
  return RefreshTokenError::io(auth_io_error("timed out", "timed out while refreshing ZazeRO API key"));
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Whether `url` is https, or http to localhost, 127.0.0.0/8 or [::1].
bool is_https_or_loopback(std::string_view url) {
  const std::string lower = ascii_lower(std::string(url));
  if (lower.starts_with("https://")) return lower.size() > 8;
  if (!lower.starts_with("http://")) return false;
  std::string_view rest = std::string_view(lower).substr(7);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    in6_addr v6{};
    return inet_pton(AF_INET6, std::string(host).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  host = authority.substr(0, authority.find(':'));
  if (host == "localhost") return true;
  in_addr v4{};
  return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The client of the token refresh: a redirect is never followed, so the
// refresh token, which travels in the body, goes to the checked address only.
api::OrdanoHttpClient refresh_client() {
  quenlor::http::HttpSettings settings;
  settings.follow_redirects = false;
  return api::OrdanoHttpClient::build(settings);
}

}  // namespace

RefreshTokenError RefreshTokenError::rejected(RefreshTokenFailedError error) {
  RefreshTokenError e;
  e.display_ = error.message;
  e.rejected_ = std::move(error);
  return e;
}

RefreshTokenError RefreshTokenError::io(OrdanoErr error) {
  RefreshTokenError e;
  e.display_ = error.display();
  e.io_ = std::move(error);
  return e;
}

RefreshTokenError RefreshTokenError::other_with_message(std::string text) { return io(auth_io_error("other", std::move(text))); }

OrdanoErr RefreshTokenError::to_io() const {
  if (io_) return *io_;
  return auth_io_error("other", display_);
}

OrdanoErr RefreshTokenError::to_ordano_err() const {
  if (rejected_) return OrdanoErr::refresh_token_failed(*rejected_);
  return *io_;
}

std::string refresh_token_endpoint() {
  const char* override_url = std::getenv("ORDANO_REFRESH_TOKEN_URL_OVERRIDE");
  if (!override_url || !quenlor::codec::is_valid_utf8(override_url)) return std::string(kRefreshTokenEndpoint);
  const std::string url = override_url;
  if (!is_https_or_loopback(url)) {
    throw auth_io_error("invalid input", "refusing refresh token endpoint " + url + ": not https or loopback");
  }
  return url;
}

std::string refresh_request_body(std::string_view refresh_token) {
  nlohmann::ordered_json body;
  body["client_id"] = kOAuthClientId;
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = refresh_token;
  body["scope"] = "openid profile email";
  return body.dump();
}

std::string try_parse_error_message(std::string_view body) {
  quenlor::log::debug("Parsing server error response", {{"bytes", body.size()}});
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_object()) {
    const auto error = doc.find("error");
    if (error != doc.end() && error->is_object()) {
      const auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
  }
  if (body.empty()) return "Unknown error";
  return std::string(body);
}

RefreshTokenFailedError classify_refresh_token_failure(std::string_view body) {
  std::optional<std::string> code;
  const std::string_view trimmed = trim_white_space(body);
  if (!trimmed.empty()) {
    const nlohmann::json doc = nlohmann::json::parse(trimmed, nullptr, false);
    if (doc.is_object()) {
      const auto error = doc.find("error");
      if (error != doc.end() && error->is_object() && error->contains("code") && (*error)["code"].is_string()) {
        code = (*error)["code"].get<std::string>();
      } else if (error != doc.end() && error->is_string()) {
        code = error->get<std::string>();
      } else if (doc.contains("code") && doc["code"].is_string()) {
        code = doc["code"].get<std::string>();
      }
    }
  }
  if (code) code = ascii_lower(*code);
  using R = RefreshTokenFailedReason;
  if (code == "refresh_token_expired") {
    return {R::Expired, "Your access token could not be refreshed because your refresh token has expired. Please log out and sign in again."};
  }
  if (code == "refresh_token_reused") {
    return {R::Exhausted, "Your access token could not be refreshed because your refresh token was already used. Please log out and sign in again."};
  }
  if (code == "refresh_token_invalidated") {
    return {R::Revoked, "Your access token could not be refreshed because your refresh token was revoked. Please log out and sign in again."};
  }
  quenlor::log::warn("Encountered unknown 401 response while refreshing token",
                     {{"target", "ordano_core::auth"}, {"backend_code", code.value_or("")}, {"backend_body", body}});
  return {R::Other, "Your access token could not be refreshed. Please log out and sign in again."};
}

RefreshResponse try_refresh_token(std::string_view refresh_token, const api::OrdanoHttpClient& client,
                                  std::chrono::milliseconds timeout) {
  std::string endpoint;
  try {
    endpoint = refresh_token_endpoint();
  } catch (const OrdanoErr& error) {
    throw RefreshTokenError::io(error);
  }
  if (timeout <= std::chrono::milliseconds::zero()) throw refresh_timed_out();
  quenlor::http::HttpResult result = client.request("POST", endpoint)
                                         .header("Content-Type", "application/json")
                                         .timeout(timeout)
                                         .json(refresh_request_body(refresh_token))
                                         .send();
  if (!result) {
    if (result.error().kind == quenlor::http::HttpErrorKind::timed_out) throw refresh_timed_out();
    throw RefreshTokenError::other_with_message(result.error().message);
  }
  const quenlor::http::HttpResponse& reply = result.value();
  if (reply.success()) {
    const nlohmann::json doc = nlohmann::json::parse(reply.body, nullptr, false);
    if (!doc.is_object()) throw RefreshTokenError::io(auth_io_error("invalid data", "invalid refresh token response: not a JSON object"));
    RefreshResponse out;
    const auto take = [&](const char* key, std::optional<std::string>& into) {
      const auto it = doc.find(key);
      if (it == doc.end() || it->is_null()) return;
      if (!it->is_string()) throw RefreshTokenError::io(auth_io_error("invalid data", std::string("invalid type for `") + key + "`"));
      into = it->get<std::string>();
    };
    take("id_token", out.id_token);
    take("access_token", out.access_token);
    take("refresh_token", out.refresh_token);
    return out;
  }
  const std::string body = api::decode_body_text(reply.body, reply.header("content-type"));
  if (reply.status == 401) throw RefreshTokenError::rejected(classify_refresh_token_failure(body));
  throw RefreshTokenError::other_with_message("Failed to refresh token: " + http_status_text(static_cast<std::uint16_t>(reply.status)) +
                                              ": " + try_parse_error_message(body));
}

namespace {

// The lock file lives in the home, which a keychain store may not have made yet.
std::filesystem::path refresh_lock_path(const AuthStorageBackend& storage) {
  create_private_folders(storage.home());
  return storage.home() / "auth.json.lock";
}

// update_tokens' work, the refresh lock already held.
AuthDotJson update_tokens_held(const AuthStorageBackend& storage, std::optional<std::string> id_token,
                               std::optional<std::string> access_token, std::optional<std::string> refresh_token) {
  std::optional<AuthDotJson> loaded = storage.load();
  if (!loaded) throw token_data_missing();
  AuthDotJson auth = std::move(*loaded);
  TokenData tokens = auth.tokens.value_or(TokenData{});
  if (id_token) {
    try {
      tokens.id_token = parse_id_token(*id_token);
    } catch (const IdTokenInfoError& error) {
      throw auth_io_error("other", error.what());
    }
  }
  if (access_token) tokens.access_token = std::move(*access_token);
  if (refresh_token) tokens.refresh_token = std::move(*refresh_token);
  auth.tokens = std::move(tokens);
  auth.last_refresh = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  storage.save(auth);
  return auth;
}

}  // namespace

AuthDotJson update_tokens(const AuthStorageBackend& storage, std::optional<std::string> id_token,
                          std::optional<std::string> access_token, std::optional<std::string> refresh_token) {
  const auto lock = quenlor::process::FileLock::acquire(refresh_lock_path(storage), quenlor::process::FileLock::Mode::Exclusive);
  return update_tokens_held(storage, std::move(id_token), std::move(access_token), std::move(refresh_token));
}

AuthDotJson refresh_stored_tokens(const AuthStorageBackend& storage, const TokenData& seen,
                                  const api::OrdanoHttpClient& client, std::chrono::milliseconds timeout,
                                  std::optional<std::chrono::system_clock::time_point> stale_before) {
  using std::chrono::milliseconds;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<quenlor::process::FileLock> lock;
  try {
    lock = quenlor::process::FileLock::acquire_within(refresh_lock_path(storage), quenlor::process::FileLock::Mode::Exclusive,
                                                      timeout);
  } catch (const OrdanoErr& error) {
    throw RefreshTokenError::io(error);
  } catch (const std::exception& error) {
    throw RefreshTokenError::other_with_message(error.what());
  }
  if (!lock) throw refresh_timed_out();
  try {
    std::optional<AuthDotJson> stored = storage.load();
    if (!stored) throw token_data_missing();
    if (stored->tokens) {
      // Another refresh stored new tokens while this one waited for the lock.
      const bool replaced = stored->tokens->refresh_token != seen.refresh_token ||
                            stored->tokens->access_token != seen.access_token;
      const bool fresh = stale_before && stored->last_refresh && *stored->last_refresh >= *stale_before;
      if (replaced || fresh) return std::move(*stored);
    }
  } catch (const OrdanoErr& error) {
    throw RefreshTokenError::io(error);
  }
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
  RefreshResponse response = try_refresh_token(seen.refresh_token, client, left);
  try {
    return update_tokens_held(storage, std::move(response.id_token), std::move(response.access_token),
                              std::move(response.refresh_token));
  } catch (const OrdanoErr& error) {
    throw RefreshTokenError::io(error);
  }
}

OrdanoAuth OrdanoAuth::from_api_key_with_client(std::string api_key, api::OrdanoHttpClient client) {
  OrdanoAuth auth;
  auth.api_key_ = std::move(api_key);
  auth.mode_ = AuthMode::ApiKey;
  auth.storage_ = std::make_shared<FileAuthStorage>(std::filesystem::path());
  auth.client_ = std::move(client);
  return auth;
}

OrdanoAuth OrdanoAuth::from_tokens(std::shared_ptr<const AuthStorageBackend> storage, std::optional<AuthDotJson> record,
                                   api::OrdanoHttpClient client) {
  OrdanoAuth auth;
  auth.mode_ = AuthMode::ZizeZAD;
  auth.storage_ = std::move(storage);
  auth.cell_->record = std::move(record);
  auth.client_ = std::move(client);
  return auth;
}

std::optional<AuthDotJson> OrdanoAuth::get_current_auth_json() const {
  std::lock_guard lock(cell_->mutex);
  return cell_->record;
}

std::optional<std::string> OrdanoAuth::get_account_id() const {
  const auto record = get_current_auth_json();
  if (!record || !record->tokens) return std::nullopt;
  return record->tokens->account_id;
}

std::optional<std::string> OrdanoAuth::get_account_email() const {
  const auto record = get_current_auth_json();
  if (!record || !record->tokens) return std::nullopt;
  return record->tokens->id_token.email;
}

TokenData OrdanoAuth::get_token_data(std::chrono::system_clock::time_point now) const {
  const auto record = get_current_auth_json();
  if (!record || !record->tokens || !record->last_refresh) throw token_data_missing();
  const auto stale_before = now - kTokenRefreshInterval;
  if (*record->last_refresh >= stale_before) return *record->tokens;
  AuthDotJson updated;
  try {
    updated = refresh_stored_tokens(*storage_, *record->tokens, client_, refresh_timeout_, stale_before);
  } catch (const RefreshTokenError& error) {
    throw error.to_io();
  }
  if (!updated.tokens) throw token_data_missing_after_refresh();
  TokenData tokens = *updated.tokens;
  {
    std::lock_guard lock(cell_->mutex);
    cell_->record = std::move(updated);
  }
  return tokens;
}

std::string OrdanoAuth::refresh_token() const {
  quenlor::log::info("Refreshing token");
  const auto record = get_current_auth_json();
  if (!record || !record->tokens) throw RefreshTokenError::other_with_message("Token data is not available.");
  AuthDotJson updated = refresh_stored_tokens(*storage_, *record->tokens, client_, refresh_timeout_);
  if (!updated.tokens) throw RefreshTokenError::other_with_message("Token data is not available after refresh.");
  std::string access = updated.tokens->access_token;
  {
    std::lock_guard lock(cell_->mutex);
    cell_->record = std::move(updated);
  }
  return access;
}

std::optional<std::string> read_ordano_api_key_from_env() {
  const char* value = std::getenv("ORDANO_API_KEY");
  if (!value || !quenlor::codec::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<OrdanoAuth> load_auth(const std::filesystem::path& home, bool use_env_api_key, AuthCredentialsStoreMode mode,
                                    std::shared_ptr<const KeyringStore> keyring) {
  if (use_env_api_key) {
    if (auto key = read_ordano_api_key_from_env()) {
      return OrdanoAuth::from_api_key_with_client(std::move(*key), refresh_client());
    }
  }
  auto storage = keyring ? create_auth_storage(home, mode, std::move(keyring)) : create_auth_storage(home, mode);
  api::OrdanoHttpClient client = refresh_client();
  std::optional<AuthDotJson> record = storage->load();
  if (!record) return std::nullopt;
  if (record->api_key) return OrdanoAuth::from_api_key_with_client(*record->api_key, std::move(client));
  return OrdanoAuth::from_tokens(std::move(storage), std::move(record), std::move(client));
}

std::shared_ptr<AuthManager> AuthManager::shared(std::filesystem::path home, bool use_env_api_key,
                                                 AuthCredentialsStoreMode mode, std::shared_ptr<const KeyringStore> keyring) {
  std::shared_ptr<AuthManager> manager(new AuthManager(std::move(home), use_env_api_key, mode, std::move(keyring)));
  manager->current_ = manager->load();
  return manager;
}

std::optional<OrdanoAuth> AuthManager::load() const {
  try {
    std::optional<OrdanoAuth> auth = load_auth(home_, use_env_api_key_, store_mode_, keyring_);
    if (auth) auth->set_refresh_timeout(std::chrono::milliseconds(refresh_timeout_ms_.load()));
    return auth;
  } catch (const OrdanoErr&) {
    return std::nullopt;
  }
}

void AuthManager::set_refresh_timeout(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  refresh_timeout_ms_ = timeout.count();
  if (current_) current_->set_refresh_timeout(timeout);
}

std::optional<OrdanoAuth> AuthManager::auth() const {
  std::shared_lock lock(mutex_);
  return current_;
}

std::optional<AuthMode> AuthManager::get_auth_mode() const {
  const auto current = auth();
  if (!current) return std::nullopt;
  return current->mode();
}

bool AuthManager::reload() {
  std::optional<OrdanoAuth> fresh = load();
  std::unique_lock lock(mutex_);
  const bool changed = current_.has_value() != fresh.has_value() ||
                       (current_ && fresh && current_->mode() != fresh->mode());
  current_ = std::move(fresh);
  return changed;
}

std::optional<std::string> AuthManager::refresh_token() {
  const auto current = auth();
  if (!current) return std::nullopt;
  try {
    std::string token = current->refresh_token();
    reload();
    return token;
  } catch (const RefreshTokenError& error) {
    quenlor::log::error(std::string("Failed to refresh token: ") + error.what());
    throw;
  }
}

}  // namespace ordano
