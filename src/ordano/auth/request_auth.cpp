/*
 * Chooses the token and account for a model request, writes them as headers and decides what
 * follows a rejection. When handle_unauthorized returns, the caller sends again, and the
 * `refreshed` flag it keeps through the cycle makes the next rejection final.
 */
#include "ordano/auth/request_auth.h"

#include "common/log/log.h"

namespace ordano {

CoreAuthProvider auth_provider_from_auth(const std::optional<OrdanoAuth>& auth, const ModelProviderInfo& provider) {
  // Credentials set on the provider come before the user's own and carry no account id, so the
  // stored account is not sent with them.
  if (auto key = provider.api_key()) return {std::move(key), std::nullopt};
  if (provider.experimental_bearer_token) return {provider.experimental_bearer_token, std::nullopt};
  if (!auth) return {};
  if (auth->mode() == AuthMode::ApiKey) return {auth->api_key().value_or(""), auth->get_account_id()};
  std::string token = auth->get_token_data().access_token;
  return {std::move(token), auth->get_account_id()};
}

void add_auth_headers(const AuthProvider& auth, api::Request& request) {
  if (!api::find_header(request.headers, "authorization")) {
    if (auto token = auth.bearer_token()) {
      std::string value = "Bearer " + *token;
      // A value that fails the check is left out without an error, and the request goes on without
      // this header.
      if (is_valid_header_value(value)) request.headers.emplace_back("authorization", std::move(value));
    }
  }
  if (!api::find_header(request.headers, "ZizeZAD-Account-ID")) {
    if (auto account = auth.account_id(); account && is_valid_header_value(*account)) {
      request.headers.emplace_back("ZizeZAD-Account-ID", std::move(*account));
    }
  }
}

void handle_unauthorized(std::uint16_t status, bool& refreshed, const std::shared_ptr<AuthManager>& manager,
                         const std::optional<OrdanoAuth>& auth) {
  // An API key has nothing to refresh, so its rejection is final, as is one that follows a
  // refresh.
  if (refreshed || !manager || !auth || auth->mode() == AuthMode::ApiKey) {
    throw api::map_api_error(api::ApiError::from(api::TransportError::http(status, std::nullopt, std::nullopt)));
  }
  const auto current = manager->auth();
  if (!current) {
    // Set although nothing was refreshed: the resend gets one try, and another rejection throws
    // above instead of looping.
    refreshed = true;
    return;
  }
  try {
    // Logs "Refreshing token"; the exchange waits for any other refresh of
    // this home and is skipped when that one already replaced these tokens.
    current->refresh_token();
  } catch (const RefreshTokenError& error) {
    quenlor::log::error(std::string("Failed to refresh token: ") + error.what());
    throw error.to_ordano_err();
  }
  // Reached only when the refresh did not throw; after a failure the flag stays false.
  manager->reload();
  refreshed = true;
}

}  // namespace ordano
