#pragma once
// The credentials of one model request cycle: which token and account a
// request carries (auth_provider_from_auth), putting them into the request
// without overriding headers it already has (add_auth_headers), and what a
// 401 answer does (handle_unauthorized: one refresh and a resend per cycle
// for a login, else the 401 as UnexpectedStatus).
//
// Errors: OrdanoErr (EnvVar from the provider's key variable, Io,
// RefreshTokenFailed, UnexpectedStatus).

#include <memory>
#include <optional>
#include <string>

#include "ordano/auth/auth_manager.h"
#include "ordano/model/api_transport.h"
#include "ordano/model/providers.h"

namespace ordano {

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  virtual std::optional<std::string> bearer_token() const = 0;
  virtual std::optional<std::string> account_id() const = 0;
};

struct CoreAuthProvider final : AuthProvider {
  std::optional<std::string> token;
  std::optional<std::string> account;

  CoreAuthProvider() = default;
  CoreAuthProvider(std::optional<std::string> t, std::optional<std::string> a) : token(std::move(t)), account(std::move(a)) {}
  std::optional<std::string> bearer_token() const override { return token; }
  std::optional<std::string> account_id() const override { return account; }
};

// The provider's API key, else its fixed bearer token, else the stored API
// key (empty when none), else the login's access token (refreshed when
// stale) with the login's account id.
CoreAuthProvider auth_provider_from_auth(const std::optional<OrdanoAuth>& auth, const ModelProviderInfo& provider);
void add_auth_headers(const AuthProvider& auth, api::Request& request);

// `refreshed` belongs to the caller's request cycle. Returns normally when
// the request should be sent again; throws OrdanoErr otherwise.
void handle_unauthorized(std::uint16_t status, bool& refreshed, const std::shared_ptr<AuthManager>& manager,
                         const std::optional<OrdanoAuth>& auth);

}  // namespace ordano
