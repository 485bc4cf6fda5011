#pragma once
// AuthManager: the one sign-in session of the process, shared by every
// command and background task (AppState::auth). It signs in by e-mail code
// or password at the hosted sign-in backend, keeps and refreshes the
// tokens, loads the user's master key, persists the session encrypted per
// user, restores it at start-up and forgets it at sign-out.
//
//   AuthContext context = co_await auth.require_context();   // every call of the maker's services
//   request.bearer(context.access_token);
//
// Errors: every operation fails by throwing AppError, whose text is the
// sentence the web view shows (listed per operation below).
//
// The session lives behind one asynchronous mutex, held only to copy or
// write fields (and across the session file's write); never across a
// network request. Lock order: the session before the token slot.
//
// require_context: with 300 s or more left (600 assumed without an expiry)
// the context at once; 60-299 s, a refresh whose failure is the warning
// "Proactive token refresh failed (E); continuing with current token (Ns
// left)"; under 60 s or no access token, a refresh whose failure is the
// call's. Without a refresh token inside the window: "AUTH_SESSION_EXPIRED";
// after the refresh phase "Unauthenticated: no access token" | "... no user
// id" | "... no email", or "AUTH_SESSION_EXPIRED" with 59 s or less left.
// Refreshes of concurrent callers are one request: each refresh token works
// once, so a second request with it would fail; callers share the outcome
// of the one in flight. The context is published to the token slot
// (latest_access_token_for).
//
// refresh_with_token: POST <auth>/auth/v1/token?grant_type=refresh_token
// {"refresh_token"} with the anonymous key as "apikey" and bearer; then the
// master key (refresh_master_key), then the session file (its failure
// ignored). "network error: E", "refresh failed: status 400 Bad Request",
// "invalid response: error decoding response body: E", or the master key's
// error (the new tokens then stay in memory only).
//
// Sign-in: send_otp_email ({"email","create_user":true} to /auth/v1/otp;
// "send otp failed: status S"), verify_otp_email ({"type":"email","email",
// "token"} to /auth/v1/verify; "verify otp failed: status S"; then the
// profile), login_email_password ({"email","password"} to
// /auth/v1/token?grant_type=password; "login failed: status S"): the tokens
// in one write, then the master key (its failure is the sign-in's: nothing
// persisted), the profile (code only; failure ignored), the state, the
// session file (failure ignored). The e-mail, code and password go as they
// were typed.
//
// fetch_and_update_profile: GET <app>/user/profile?email=<percent-encoded>;
// "profile network error: E", "profile fetch failed: status S", "profile
// invalid response: E"; a string replaces a field, null or absence keeps it.
//
// Files: ~/.quenlor/auth/<user id>_session.enc (PersistableAuth encrypted
// under the session purpose), the folder 0700; "no home dir" when there is
// no home folder; "Cannot persist auth session without user_id" | "...
// without master_key".
//
// restore_from_disk: the first "<id>_session.enc" whose user has a key in
// the keychain, that decrypts, holds a refresh token and refreshes; a file
// whose refresh the backend refuses (a 4xx answer but 408 and 429) is
// deleted; one that fails otherwise (offline, a 5xx, a rate limit) stays
// for the next start, as do the others. logout: the
// keychain item and the session file removed (failures ignored), the
// session reset, the token slot emptied; it never fails.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "app/account/account_settings.h"
#include "app/account/auth_records.h"
#include "common/async/async_mutex.h"

namespace quenlor::async {
class BlockingPool;
template <class T>
class SharedOneShot;
}  // namespace quenlor::async
namespace quenlor::keyring {
class KeyringStore;
}

namespace quenlor::app {

class MasterKey;

// The record behind the session lock.
struct AuthSessionInner {
  std::optional<std::int64_t> expires_at;
  std::optional<std::int64_t> confirmed_at;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> username;
  std::optional<std::string> title;
  std::optional<std::string> biography;
  std::shared_ptr<const MasterKey> master_key;
  bool onboarding_seen = false;
};

struct CryptoContext {
  std::optional<std::string> user_id;
  std::shared_ptr<const MasterKey> master_key;
};

class AuthManager {
 public:
  struct Options {
    AccountSettings settings;
    // Runs the transfers, the keychain and the files; outlives the manager.
    async::BlockingPool* pool = nullptr;
    std::shared_ptr<const keyring::KeyringStore> keychain;
    // The home folder of the auth folder; files::home_directory() when empty.
    std::optional<std::filesystem::path> home;
    // Unix seconds; the system clock when empty.
    std::function<std::int64_t()> now;
  };

  explicit AuthManager(Options options);
  ~AuthManager();
  AuthManager(const AuthManager&) = delete;
  AuthManager& operator=(const AuthManager&) = delete;

  const AccountSettings& settings() const { return options_.settings; }
  std::int64_t now() const;

  // ---- the session and its file
  boost::asio::awaitable<AuthState> get_state();
  std::filesystem::path auth_dir() const;
  std::filesystem::path session_path_for_user(std::string_view user_id) const;
  boost::asio::awaitable<void> persist_to_disk();
  void delete_persisted_for_user(std::string_view user_id) const;

  // ---- the access context
  boost::asio::awaitable<AuthContext> require_context();
  boost::asio::awaitable<AuthState> refresh_with_token(std::string refresh_token);
  boost::asio::awaitable<std::shared_ptr<const MasterKey>> refresh_master_key(std::string user_id,
                                                                              std::string access_token,
                                                                              std::optional<std::string> email);
  boost::asio::awaitable<CryptoContext> current_user_crypto_context();

  // ---- sign-in, profile, onboarding
  boost::asio::awaitable<void> send_otp_email(std::string email);
  boost::asio::awaitable<AuthState> verify_otp_email(std::string email, std::string code);
  boost::asio::awaitable<AuthState> login_email_password(std::string email, std::string password);
  boost::asio::awaitable<void> fetch_and_update_profile();
  boost::asio::awaitable<void> mark_onboarding_seen();

  // ---- restore and sign-out
  struct Restored {
    std::optional<AuthState> state;   // nothing restored when empty
    std::optional<std::string> error;  // the keychain lookup's text
  };
  boost::asio::awaitable<Restored> restore_from_disk();
  boost::asio::awaitable<void> logout();

  // ---- for tests and tools: the record under the lock
  boost::asio::awaitable<void> edit(std::function<void(AuthSessionInner&)> change);
  boost::asio::awaitable<AuthSessionInner> snapshot();

 private:
  struct RefreshOutcome {
    std::optional<std::string> error;
  };
  boost::asio::awaitable<std::optional<std::string>> shared_refresh(std::string refresh_token);
  boost::asio::awaitable<RefreshOutcome> refresh_once(std::string refresh_token);
  boost::asio::awaitable<AuthState> sign_in(std::string path, std::string body, std::string failure, bool by_code);
  AuthState state_of(const AuthSessionInner& inner) const;

  Options options_;
  async::AsyncMutex lock_;
  AuthSessionInner inner_;  // under lock_

  std::mutex refresh_mutex_;
  std::shared_ptr<async::SharedOneShot<RefreshOutcome>> in_flight_;  // under refresh_mutex_
};

// The process-wide slot of the last context handed out.
void publish_access_token(std::string email, std::string access_token);
std::optional<std::string> latest_access_token_for(std::string_view email);
void clear_latest_access_token();

}  // namespace quenlor::app
