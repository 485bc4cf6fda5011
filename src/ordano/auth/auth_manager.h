#pragma once
// The user's model credentials for one agent home: OrdanoAuth (an API key,
// or the tokens of a ZizeZAD login with the store they came from) and
// AuthManager, the shared holder every model request consults.
//
// load_auth: ORDANO_API_KEY (Unicode white space trimmed from both ends;
// blank counts as unset) when allowed, else the store. A stored API key wins
// over stored tokens.
//
// Token refresh (OAuth refresh-token grant, POST JSON to
// refresh_token_endpoint(), bounded by 60 s whichever path asks):
//   get_token_data   refreshes tokens whose last refresh is more than 8 days
//                    old (exactly 8 days is not), then stores them
//   refresh_token    refreshes now (after a 401)
// A refresh holds an exclusive lock on "auth.json.lock" in the agent home
// from before the exchange until the new tokens are saved, and exchanges
// only when the stored tokens are still the ones it set out to replace: two
// processes refreshing one home at once make one exchange, and the second
// takes the tokens the first stored. The 60 s bound covers the wait for the
// lock and the exchange. update_tokens alone holds the lock across its
// read, change and save.
// ORDANO_REFRESH_TOKEN_URL_OVERRIDE is accepted only as https or as http on
// a loopback address: the refresh token goes nowhere else.
//
// Errors: OrdanoErr Io ("Token data is not available.", "Token data is not
// available after refresh.", "timed out while refreshing ZazeRO API key",
// "Failed to refresh token: 500 Internal Server Error: boom", the store's
// errors) and RefreshTokenError (Rejected: the classified 401; Io).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

#include "ordano/auth/auth_storage.h"
#include "ordano/model/api_transport.h"
#include "ordano/model/providers.h"

namespace ordano {

inline constexpr std::chrono::seconds kTokenRefreshInterval{8 * 24 * 3600};
inline constexpr std::chrono::seconds kTokenRefreshTimeout{60};

// A refused refresh (Rejected) or any other failure (Io).
class RefreshTokenError : public std::exception {
 public:
  static RefreshTokenError rejected(RefreshTokenFailedError error);
  static RefreshTokenError io(OrdanoErr error);
  static RefreshTokenError other_with_message(std::string text);

  bool is_rejected() const noexcept { return rejected_.has_value(); }
  const std::optional<RefreshTokenFailedError>& rejected_error() const noexcept { return rejected_; }
  // The Io case's error; for Rejected an Io error showing its message.
  OrdanoErr to_io() const;
  // RefreshTokenFailed for Rejected, the Io error otherwise.
  OrdanoErr to_ordano_err() const;
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  std::optional<RefreshTokenFailedError> rejected_;
  std::optional<OrdanoErr> io_;
  std::string display_;
};

struct RefreshResponse {
  std::optional<std::string> id_token;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

// The endpoint to post to; throws OrdanoErr Io "refusing refresh token
// endpoint {url}: not https or loopback" for an override elsewhere.
std::string refresh_token_endpoint();
// {"client_id":...,"grant_type":"refresh_token","refresh_token":...,"scope":"openid profile email"}
std::string refresh_request_body(std::string_view refresh_token);
RefreshResponse try_refresh_token(std::string_view refresh_token, const api::OrdanoHttpClient& client,
                                  std::chrono::milliseconds timeout = kTokenRefreshTimeout);
// The refresh of `seen` under the home's refresh lock (see above): the
// stored record afterwards. With `stale_before`, stored tokens refreshed at
// or after it are taken as they are. Throws RefreshTokenError.
AuthDotJson refresh_stored_tokens(const AuthStorageBackend& storage, const TokenData& seen,
                                  const api::OrdanoHttpClient& client, std::chrono::milliseconds timeout,
                                  std::optional<std::chrono::system_clock::time_point> stale_before = std::nullopt);
RefreshTokenFailedError classify_refresh_token_failure(std::string_view body);
// Under the home's refresh lock: load, replace the given tokens, stamp
// last_refresh, save. Throws OrdanoErr Io.
AuthDotJson update_tokens(const AuthStorageBackend& storage, std::optional<std::string> id_token,
                          std::optional<std::string> access_token, std::optional<std::string> refresh_token);
// The error message of an error body ("error"."message"), "Unknown error"
// for an empty body, else the body.
std::string try_parse_error_message(std::string_view body);

class OrdanoAuth {
 public:
  static OrdanoAuth from_api_key_with_client(std::string api_key, api::OrdanoHttpClient client);
  static OrdanoAuth from_tokens(std::shared_ptr<const AuthStorageBackend> storage, std::optional<AuthDotJson> record,
                                api::OrdanoHttpClient client);

  AuthMode mode() const noexcept { return mode_; }
  const std::optional<std::string>& api_key() const noexcept { return api_key_; }
  const std::shared_ptr<const AuthStorageBackend>& storage() const noexcept { return storage_; }
  const api::OrdanoHttpClient& client() const noexcept { return client_; }
  // The bound of a refresh (60 s; tests shorten it).
  std::chrono::milliseconds refresh_timeout() const noexcept { return refresh_timeout_; }
  void set_refresh_timeout(std::chrono::milliseconds timeout) noexcept { refresh_timeout_ = timeout; }

  std::optional<AuthDotJson> get_current_auth_json() const;
  std::optional<std::string> get_account_id() const;
  std::optional<std::string> get_account_email() const;
  // The tokens, refreshed first when older than eight days. Throws OrdanoErr Io.
  TokenData get_token_data(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
  // Refreshes now (unless another refresh replaced these tokens meanwhile)
  // and keeps the new record; the new access token. Throws RefreshTokenError.
  std::string refresh_token() const;

 private:
  struct Cell {
    mutable std::mutex mutex;
    std::optional<AuthDotJson> record;
  };
  std::optional<std::string> api_key_;
  AuthMode mode_ = AuthMode::ApiKey;
  std::shared_ptr<const AuthStorageBackend> storage_;
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
  api::OrdanoHttpClient client_;
  std::chrono::milliseconds refresh_timeout_ = kTokenRefreshTimeout;
};

std::optional<std::string> read_ordano_api_key_from_env();
// Throws OrdanoErr Io from the store.
std::optional<OrdanoAuth> load_auth(const std::filesystem::path& home, bool use_env_api_key, AuthCredentialsStoreMode mode,
                                    std::shared_ptr<const KeyringStore> keyring = nullptr);

class AuthManager {
 public:
  static std::shared_ptr<AuthManager> shared(std::filesystem::path home, bool use_env_api_key,
                                             AuthCredentialsStoreMode mode,
                                             std::shared_ptr<const KeyringStore> keyring = nullptr);

  const std::filesystem::path& ordano_home() const noexcept { return home_; }
  std::optional<OrdanoAuth> auth() const;
  std::optional<AuthMode> get_auth_mode() const;
  // True when the kind of credentials changed.
  bool reload();
  // None when signed out; throws RefreshTokenError.
  std::optional<std::string> refresh_token();
  // The bound of the refreshes of the credentials it loads from now on.
  void set_refresh_timeout(std::chrono::milliseconds timeout);

 private:
  AuthManager(std::filesystem::path home, bool use_env, AuthCredentialsStoreMode mode,
              std::shared_ptr<const KeyringStore> keyring)
      : home_(std::move(home)), use_env_api_key_(use_env), store_mode_(mode), keyring_(std::move(keyring)) {}
  std::optional<OrdanoAuth> load() const;

  std::filesystem::path home_;
  bool use_env_api_key_;
  AuthCredentialsStoreMode store_mode_;
  std::shared_ptr<const KeyringStore> keyring_;
  mutable std::shared_mutex mutex_;
  std::optional<OrdanoAuth> current_;
  std::atomic<std::chrono::milliseconds::rep> refresh_timeout_ms_{
      std::chrono::duration_cast<std::chrono::milliseconds>(kTokenRefreshTimeout).count()};
};

}  // namespace ordano
