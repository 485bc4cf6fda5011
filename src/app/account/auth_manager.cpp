/*
 * Keeps one signed-in session in memory, renews its tokens against the backend and mirrors part of
 * it to an encrypted file per user. Sign-in and refresh share one path: send the request on the
 * pool, store the answer under lock_, load the master key, take the state, then save, which needs
 * that key. require_context hands out credentials: it refreshes when due and publishes the token
 * to a process-wide slot that the model request headers read. Methods release lock_ before calling
 * one another, since the callee takes it itself.
 */
#include "app/account/auth_manager.h"

#include <cerrno>
#include <ctime>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "app/secure/key_escrow.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app_error.h"
#include "common/async/blocking_pool.h"
#include "common/async/shared_one_shot.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {
namespace auth_detail {

// Stands in when the session has no expires_at. It is counted from the moment of the check and
// lies above the refresh window, so a missing expiry does not start a refresh by itself.
constexpr std::int64_t kAssumedLifetime = 600;
// The last remaining second count that starts an early refresh: 299 s left refreshes, 300 s left
// does not.
constexpr std::int64_t kRefreshWindow = 299;
// With less than this left a token is not handed out, and a failed refresh becomes the caller's
// error.
constexpr std::int64_t kHardLimit = 60;

// The e-mail and its token are stored as one pair under one mutex, so a reader cannot see one
// user's e-mail beside another's token.
struct TokenSlot {
  std::shared_mutex mutex;
  std::optional<std::pair<std::string, std::string>> pair;  // e-mail, token
};

// A function-local static is built on first use, and C++ makes that thread-safe, so callers do not
// depend on the order of static initialisation.
TokenSlot& token_slot() {
  static TokenSlot slot;
  return slot;
}

// Unix seconds of an RFC 3339 date-time; nothing when it does not read.
std::optional<std::int64_t> rfc3339_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto at = zir::parse_rfc3339(*text);
  if (!at) return std::nullopt;
  return zir::unix_seconds(*at);
}

// The anonymous key's two headers of every request to the backend.
http::HttpRequest backend_request(const AccountSettings& settings, const std::string& path, std::string body) {
  http::HttpRequest request = http::HttpRequest::post(settings.auth_url + path, std::move(body), "application/json");
  request.header("apikey", settings.anon_key);
  request.bearer(settings.anon_key);
  return request;
}

// Turns a decoding failure into an AppError that starts with the given prefix, so callers meet the
// same error type as for network and status failures.
template <class T>
T read_answer(const std::string& body, const std::string& prefix) {
  try {
    return codec::read_json_text<T>(body);
  } catch (const codec::CodecError& e) {
    throw AppError(prefix + "error decoding response body: " + e.what());
  }
}

// The backend refused the refresh token itself (a 4xx answer other than a
// time-out or a rate limit): the stored session can never come back. An
// unreachable or failing backend is no such verdict.
class RefreshRefused : public AppError {
 public:
  using AppError::AppError;
};

// For example 400 and 401 count as a refusal, while 408, 429 and 503 do not and leave the stored
// session alone.
bool refuses_token(int status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

// A blocking step of the manager, run on the pool.
template <class T>
using Blocking = std::function<T()>;

}  // namespace auth_detail

using namespace auth_detail;

// Replaces the whole pair: the slot holds one user at a time, and publishing for a second e-mail
// makes lookups for the first come back empty.
void publish_access_token(std::string email, std::string access_token) {
  TokenSlot& slot = token_slot();
  std::unique_lock held(slot.mutex);
  slot.pair.emplace(std::move(email), std::move(access_token));
}

// The e-mail must match exactly, including case. The token is copied out under the shared lock, so
// a later publish cannot change what the caller holds.
std::optional<std::string> latest_access_token_for(std::string_view email) {
  TokenSlot& slot = token_slot();
  std::shared_lock held(slot.mutex);
  if (!slot.pair || slot.pair->first != email) return std::nullopt;
  return slot.pair->second;
}

void clear_latest_access_token() {
  TokenSlot& slot = token_slot();
  std::unique_lock held(slot.mutex);
  slot.pair.reset();
}

AuthManager::AuthManager(Options options) : options_(std::move(options)) {
  // The check reads options_, because the parameter has already been moved from. The pool is
  // required since the network, keychain and session-file reads and writes run on it.
  if (options_.pool == nullptr) throw std::invalid_argument("AuthManager needs a blocking pool");
}

AuthManager::~AuthManager() = default;

std::int64_t AuthManager::now() const {
  return options_.now ? options_.now() : static_cast<std::int64_t>(std::time(nullptr));
}

// Takes no lock itself: the caller holds lock_ for as long as inner refers to the live session.
AuthState AuthManager::state_of(const AuthSessionInner& inner) const {
  AuthState state;
  state.user_id = inner.user_id;
  state.email = inner.email;
  state.full_name = inner.full_name;
  state.avatar_url = inner.avatar_url;
  state.username = inner.username;
  state.title = inner.title;
  state.biography = inner.biography;
  state.expires_at = inner.expires_at;
  state.is_authenticated = inner.access_token.has_value() && inner.user_id.has_value();
  // New means confirmed at most 59 s ago with onboarding not yet seen. Confirmed at 1000, the user
  // is new at 1059 and no longer at 1060; without a confirmation time the answer is false.
  state.is_new_user = inner.confirmed_at && now() - *inner.confirmed_at <= 59 && !inner.onboarding_seen;
  return state;
}

boost::asio::awaitable<AuthState> AuthManager::get_state() {
  auto held = co_await lock_.lock();
  co_return state_of(inner_);
}

// Creates the folder on demand with owner-only permissions, so asking for a path is enough to make
// it exist. No home folder or a failed creation is an AppError.
std::filesystem::path AuthManager::auth_dir() const {
  const std::optional<std::filesystem::path> home = options_.home ? options_.home : files::home_directory();
  if (!home) throw AppError("no home dir");
  const std::filesystem::path dir = *home / ".quenlor" / "auth";
  if (const int code = files::create_folders(dir, 0700); code != 0) throw AppError(files::error_text(code));
  return dir;
}

std::filesystem::path AuthManager::session_path_for_user(std::string_view user_id) const {
  // The id names a file: one that would leave the folder is refused.
  if (!is_safe_path_segment(user_id)) throw AppError("invalid user id for a session file");
  return auth_dir() / (std::string(user_id) + "_session.enc");
}

// Saves the refresh token, user id, e-mail and expiry. The access token is left out, so a restored
// session has to refresh before it can be used.
boost::asio::awaitable<void> AuthManager::persist_to_disk() {
  // Held until the coroutine ends, so the session cannot change between the checks and the end of
  // the write, and two saves cannot overlap.
  auto held = co_await lock_.lock();
  if (!inner_.user_id) throw AppError("Cannot persist auth session without user_id");
  if (!inner_.master_key) throw AppError("Cannot persist auth session without master_key");
  const PersistableAuth record{inner_.refresh_token, inner_.user_id, inner_.email, inner_.expires_at};
  const std::filesystem::path path = session_path_for_user(*inner_.user_id);
  // The job owns copies of the key, path and record and does not touch the session from the pool
  // thread. A storage failure travels back as text and is thrown as AppError after the await; an
  // empty result means success.
  Blocking<std::optional<std::string>> write = [key = inner_.master_key, path, record]() -> std::optional<std::string> {
    try {
      write_encrypted_json(*key, purposes::kSession, path, record);
      return std::nullopt;
    } catch (const SecureStorageError& e) {
      return std::string(e.what());
    }
  };
  if (auto failed = co_await options_.pool->run(std::move(write))) throw AppError(*failed);
}

void AuthManager::delete_persisted_for_user(std::string_view user_id) const {
  const std::filesystem::path path = session_path_for_user(user_id);
  std::error_code ec;
  // symlink_status does not follow links, so a link at this path is itself removed, even a
  // dangling one. A file that is already gone counts as deleted.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found || ec) return;
  // ENOENT is accepted because the file may vanish between the check above and the unlink.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw AppError(files::error_text(errno));
}

// Works in three steps: copy the tokens and expiry under the lock, refresh without it, then lock
// again and build the context from what the session holds by then. The lock has to be free in the
// middle because the refresh takes it.
boost::asio::awaitable<AuthContext> AuthManager::require_context() {
  std::optional<std::string> access_token, refresh_token;
  std::int64_t remaining = 0;
  {
    auto held = co_await lock_.lock();
    const std::int64_t expiry = inner_.expires_at.value_or(now() + kAssumedLifetime);
    remaining = expiry - now();
    access_token = inner_.access_token;
    refresh_token = inner_.refresh_token;
  }
  // The starting values cover a missing access token: a refresh is then needed and its failure is
  // fatal. With a token, 400 s left uses it as it is, 200 s left tries a refresh but tolerates
  // failure, and 30 s left fails if the refresh fails.
  bool must_refresh = true;
  bool refresh = true;
  if (!access_token) {
    if (!refresh_token) throw AppError("AUTH_SESSION_EXPIRED");
  } else {
    must_refresh = remaining < kHardLimit;
    if (remaining > kRefreshWindow) {
      refresh = false;
    } else if (!refresh_token) {
      throw AppError("AUTH_SESSION_EXPIRED");
    }
  }
  if (refresh) {
    if (const std::optional<std::string> failed = co_await shared_refresh(*refresh_token)) {
      if (must_refresh) throw AppError(*failed);
      log::warn("Proactive token refresh failed (" + *failed + "); continuing with current token (" +
                std::to_string(remaining) + "s left)");
    }
  }
  // The session is read afresh, since the refresh has replaced the tokens or a logout may have
  // emptied them during the wait. The copies made above serve only the decision.
  auto held = co_await lock_.lock();
  if (!inner_.access_token) throw AppError("Unauthenticated: no access token");
  if (!inner_.user_id) throw AppError("Unauthenticated: no user id");
  if (!inner_.email) throw AppError("Unauthenticated: no email");
  const std::int64_t expiry = inner_.expires_at.value_or(now() + kAssumedLifetime);
  // In whole seconds this is the same limit as above: 59 s left is refused, 60 s left passes. It
  // also covers a refresh that brought a token too short-lived to use.
  if (expiry - now() <= kHardLimit - 1) throw AppError("AUTH_SESSION_EXPIRED");
  // Published while lock_ is held. logout clears the slot under the same lock, so a token read
  // before a logout cannot be published after it.
  publish_access_token(*inner_.email, *inner_.access_token);
  log::debug("AuthContext ready for user_id=" + *inner_.user_id + ", email=" + *inner_.email +
             ", expires_at=" + std::to_string(expiry));
  co_return AuthContext{*inner_.access_token, *inner_.user_id, *inner_.email, expiry};
}

// Lets concurrent callers share one refresh, so a refresh token is not sent twice in parallel. A
// caller that joins a running flight gets that flight's outcome, and its own argument goes unused.
// Returns the error text, or nothing on success.
boost::asio::awaitable<std::optional<std::string>> AuthManager::shared_refresh(std::string refresh_token) {
  std::shared_ptr<async::SharedOneShot<RefreshOutcome>> flight;
  {
    // A plain mutex that guards only the pointer. It is released before the co_await below, so no
    // thread blocks on it while a request runs.
    std::lock_guard held(refresh_mutex_);
    if (!in_flight_) {
      in_flight_ = std::make_shared<async::SharedOneShot<RefreshOutcome>>(
          [this, refresh_token]() -> boost::asio::awaitable<RefreshOutcome> {
            // refresh_once turns standard exceptions into an outcome, so a failed refresh also
            // reaches the reset below and the next caller can start a new flight.
            RefreshOutcome outcome = co_await refresh_once(refresh_token);
            std::lock_guard done(refresh_mutex_);
            in_flight_.reset();
            co_return outcome;
          });
    }
    // Each caller keeps its own reference, because the flight clears in_flight_ when it finishes,
    // possibly before a waiter resumes.
    flight = in_flight_;
  }
  RefreshOutcome outcome = co_await flight->get();
  co_return outcome.error;
}

// Reports failure as a value and not as an exception, so the same outcome can be given to all the
// waiters. The exception's type is lost here; only its text remains.
boost::asio::awaitable<AuthManager::RefreshOutcome> AuthManager::refresh_once(std::string refresh_token) {
  {
    // A caller that copied the token before another refresh rotated it
    // finds the session refreshed already: the spent token is not sent.
    auto held = co_await lock_.lock();
    // For example, a caller holds token A while the session already has B and an access token:
    // success is reported without a request. With A still in the session, or no access token, the
    // refresh goes ahead.
    if (inner_.refresh_token && *inner_.refresh_token != refresh_token && inner_.access_token) co_return RefreshOutcome{};
  }
  try {
    co_await refresh_with_token(std::move(refresh_token));
    co_return RefreshOutcome{};
  } catch (const std::exception& e) {
    co_return RefreshOutcome{std::string(e.what())};
  }
}

// Exchanges a refresh token for a new session and throws on failure. Profile fields and
// onboarding_seen are left as they were. The token is taken by value because a coroutine's
// reference parameter could dangle after a suspension.
boost::asio::awaitable<AuthState> AuthManager::refresh_with_token(std::string refresh_token) {
  const http::HttpClient client;
  codec::JsonValue body = codec::JsonValue::object();
  body["refresh_token"] = refresh_token;
  http::HttpResult sent = co_await http::async_send(
      *options_.pool, client,
      backend_request(options_.settings, "/auth/v1/token?grant_type=refresh_token", body.dump()));
  if (!sent) throw AppError("network error: " + sent.error().message);
  if (const int status = sent.value().status; !sent.value().success()) {
    const std::string text = "refresh failed: status " + http::status_code_text(status);
    // The separate type lets restore_from_disk tell a dead session, whose file it deletes, from a
    // passing failure.
    if (refuses_token(status)) throw RefreshRefused(text);
    throw AppError(text);
  }
  const auto answer = read_answer<RefreshResponse>(sent.value().body, "invalid response: ");
  // The answer gives a lifetime, not a date: received at 1000 with expires_in 3600, the token
  // expires at 4600. The clock is read before waiting for the lock, so the wait does not lengthen
  // that.
  const std::int64_t at = now();
  {
    auto held = co_await lock_.lock();
    inner_.access_token = answer.access_token;
    inner_.refresh_token = answer.refresh_token;
    inner_.expires_at = at + answer.expires_in;
    inner_.user_id = answer.user.id;
    inner_.email = answer.user.email;
    inner_.confirmed_at = rfc3339_seconds(answer.user.confirmed_at);
  }
  // Runs after the lock is released, since it locks to store the key, and before the save, which
  // refuses a session without one.
  co_await refresh_master_key(answer.user.id, answer.access_token, answer.user.email);
  AuthState state = co_await get_state();
  try {
    co_await persist_to_disk();
  } catch (const std::exception&) {
    // The refreshed session stands in memory; the next refresh writes it.
  }
  co_return state;
}

// Loads the key without holding lock_, as that may take a while, and locks only to store it.
// Storage errors become AppError, and then the session's previous key stays in place.
boost::asio::awaitable<std::shared_ptr<const MasterKey>> AuthManager::refresh_master_key(
    std::string user_id, std::string access_token, std::optional<std::string> email) {
  const KeyEscrow escrow{options_.pool, options_.keychain, options_.settings.app_api_url};
  std::shared_ptr<const MasterKey> key;
  try {
    key = co_await load_or_fetch_master_key(escrow, std::move(user_id), std::move(access_token), std::move(email));
  } catch (const SecureStorageError& e) {
    throw AppError(e.what());
  }
  auto held = co_await lock_.lock();
  inner_.master_key = key;
  co_return key;
}

// Copies the id and the key under one lock. Both are empty before a sign-in and after a logout, so
// callers must be ready for that.
boost::asio::awaitable<CryptoContext> AuthManager::current_user_crypto_context() {
  auto held = co_await lock_.lock();
  co_return CryptoContext{inner_.user_id, inner_.master_key};
}

// Only asks for the code to be sent: the session is not touched, and it begins when
// verify_otp_email succeeds.
boost::asio::awaitable<void> AuthManager::send_otp_email(std::string email) {
  const http::HttpClient client;
  codec::JsonValue body = codec::JsonValue::object();
  body["email"] = email;
  body["create_user"] = true;
  http::HttpResult sent =
      co_await http::async_send(*options_.pool, client, backend_request(options_.settings, "/auth/v1/otp", body.dump()));
  if (!sent) throw AppError("network error: " + sent.error().message);
  if (!sent.value().success()) throw AppError("send otp failed: status " + http::status_code_text(sent.value().status));
}

// Passes by_code as true, so sign_in fills in a missing confirmation time and fetches the profile.
boost::asio::awaitable<AuthState> AuthManager::verify_otp_email(std::string email, std::string code) {
  codec::JsonValue body = codec::JsonValue::object();
  body["type"] = "email";
  body["email"] = std::move(email);
  body["token"] = std::move(code);
  co_return co_await sign_in("/auth/v1/verify", body.dump(), "verify otp failed: status ", true);
}

// Passes by_code as false: a missing confirmation time stays missing, so the user is not reported
// as new, and no profile is fetched.
boost::asio::awaitable<AuthState> AuthManager::login_email_password(std::string email, std::string password) {
  codec::JsonValue body = codec::JsonValue::object();
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  co_return co_await sign_in("/auth/v1/token?grant_type=password", body.dump(), "login failed: status ", false);
}

// Common path of both sign-ins. A network, status or decoding failure throws before the session is
// touched. Afterwards a master key failure still fails the sign-in, while a failed profile fetch
// or save is only logged.
boost::asio::awaitable<AuthState> AuthManager::sign_in(std::string path, std::string body, std::string failure,
                                                       bool by_code) {
  const http::HttpClient client;
  http::HttpResult sent =
      co_await http::async_send(*options_.pool, client, backend_request(options_.settings, path, std::move(body)));
  if (!sent) throw AppError("network error: " + sent.error().message);
  if (!sent.value().success()) throw AppError(failure + http::status_code_text(sent.value().status));
  const auto answer = read_answer<SignInResponse>(sent.value().body, "invalid response: ");
  const std::int64_t at = now();
  std::optional<std::int64_t> confirmed = rfc3339_seconds(answer.user.confirmed_at);
  // A code accepted at 5000 with no readable date from the backend counts as confirmed at 5000, so
  // is_new_user can hold until 5059.
  if (!confirmed && by_code) confirmed = at;
  {
    auto held = co_await lock_.lock();
    inner_.access_token = answer.access_token;
    inner_.refresh_token = answer.refresh_token;
    inner_.user_id = answer.user.id;
    inner_.email = answer.user.email;
    inner_.expires_at = at + answer.expires_in;
    inner_.confirmed_at = confirmed;
    // The flag belongs to the previous sign-in; left set, it would keep a new user from being
    // reported as new.
    inner_.onboarding_seen = false;
  }
  co_await refresh_master_key(answer.user.id, answer.access_token, answer.user.email);
  if (by_code) {
    try {
      // Needs the tokens stored above, because it goes through require_context, which also
      // publishes the new token.
      co_await fetch_and_update_profile();
    } catch (const std::exception& e) {
      log::warn(std::string("profile fetch after sign-in failed: ") + e.what());
    }
  }
  // Taken after the profile fetch so that the returned state carries the name, avatar and other
  // profile fields.
  AuthState state = co_await get_state();
  try {
    // Without the file the sign-in still works in memory, but the next start has nothing new to
    // restore.
    co_await persist_to_disk();
  } catch (const std::exception& e) {
    log::warn(std::string("the sign-in was not saved: ") + e.what());
  }
  co_return state;
}

// Gets its credentials from require_context, so it may refresh the token first. The lock is taken
// again only after the answer is decoded, which keeps it free during the request.
boost::asio::awaitable<void> AuthManager::fetch_and_update_profile() {
  const AuthContext context = co_await require_context();
  const std::string url =
      options_.settings.app_api_url + "/user/profile?email=" + http::encode_query_component(context.email);
  log::info("profile fetch url: " + url);
  const http::HttpClient client;
  http::HttpRequest request = http::HttpRequest::get(url);
  request.bearer(context.access_token);
  http::HttpResult sent = co_await http::async_send(*options_.pool, client, std::move(request));
  if (!sent) throw AppError("profile network error: " + sent.error().message);
  if (!sent.value().success()) {
    throw AppError("profile fetch failed: status " + http::status_code_text(sent.value().status));
  }
  ProfileEnvelope envelope;
  try {
    envelope = codec::read_json_text<ProfileEnvelope>(sent.value().body);
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("profile invalid response: error decoding response body: ") + e.what());
  }
  log::info("profile response: " + codec::debug_text(envelope.user));
  auto held = co_await lock_.lock();
  const ProfileUser& user = envelope.user;
  // A field absent from the answer keeps its present value, so a partial profile does not erase
  // what is known.
  if (user.full_name) inner_.full_name = user.full_name;
  if (user.avatar_url) inner_.avatar_url = user.avatar_url;
  if (user.username) inner_.username = user.username;
  if (user.title) inner_.title = user.title;
  if (user.biography) inner_.biography = user.biography;
}

// Ends is_new_user at once, even within the 59 s. The flag lives in memory and the next sign-in
// resets it.
boost::asio::awaitable<void> AuthManager::mark_onboarding_seen() {
  auto held = co_await lock_.lock();
  inner_.onboarding_seen = true;
}

// Tries the saved users one after another and stops at the first whose session refreshes;
// directory order is unspecified, so which of several comes first is not fixed. The result holds a
// state on success, an error when the folder or keychain fails, and neither when there is nothing
// to restore.
boost::asio::awaitable<AuthManager::Restored> AuthManager::restore_from_disk() {
  std::filesystem::path dir;
  try {
    dir = auth_dir();
  } catch (const AppError& e) {
    co_return Restored{std::nullopt, std::string(e.what())};
  }
  // Names are collected before any session is tried, because the loop below may delete files from
  // the folder being listed.
  std::vector<std::string> users;
  {
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir, ec);
    if (ec) co_return Restored{};
    constexpr std::string_view kSuffix = "_session.enc";
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // "42_session.enc" yields the user id "42". A file named just "_session.enc" is skipped,
      // since its id would be empty.
      if (!codec::is_valid_utf8(name) || !name.ends_with(kSuffix) || name.size() == kSuffix.size()) continue;
      users.push_back(name.substr(0, name.size() - kSuffix.size()));
    }
  }
  for (const std::string& user : users) {
    Blocking<std::variant<std::shared_ptr<const MasterKey>, std::string>> lookup =
        [keychain = options_.keychain, user]() -> std::variant<std::shared_ptr<const MasterKey>, std::string> {
      try {
        return try_load_master_key_from_keychain(*keychain, user);
      } catch (const SecureStorageError& e) {
        return std::string(e.what());
      }
    };
    auto found = co_await options_.pool->run(std::move(lookup));
    // A failing keychain ends the whole restore with its error, whereas a user with no key in it
    // is merely passed over.
    if (auto* failed = std::get_if<std::string>(&found)) co_return Restored{std::nullopt, *failed};
    const std::shared_ptr<const MasterKey> key = std::get<0>(found);
    if (!key) continue;
    const std::filesystem::path path = dir / (user + "_session.enc");
    // A file that cannot be read or decrypted gives an empty result: that user is skipped and the
    // file stays.
    Blocking<std::optional<PersistableAuth>> read = [key, path]() -> std::optional<PersistableAuth> {
      try {
        return read_encrypted_json<PersistableAuth>(*key, purposes::kSession, path);
      } catch (const SecureStorageError&) {
        return std::nullopt;
      }
    };
    const std::optional<PersistableAuth> stored = co_await options_.pool->run(std::move(read));
    if (!stored || !stored->refresh_token) continue;
    {
      auto held = co_await lock_.lock();
      inner_.master_key = key;
    }
    std::optional<AuthState> state;
    bool refused = false;
    try {
      // Called directly and not through shared_refresh, which hands back only text: the catch
      // below needs the RefreshRefused type.
      state = co_await refresh_with_token(*stored->refresh_token);
    } catch (const RefreshRefused& e) {
      refused = true;
      log::warn("session of " + user + " not restored: " + e.what());
    } catch (const std::exception& e) {
      // Offline or a failing backend: the sign-in stays for the next start.
      log::warn("session of " + user + " not restored, kept for the next start: " + e.what());
    }
    if (state) co_return Restored{std::move(state), std::nullopt};
    // Only a refused token leads to deletion. After any other failure the file stays and the next
    // user is tried.
    if (!refused) continue;
    try {
      delete_persisted_for_user(user);
    } catch (const std::exception&) {
      // Left on disk; the next start tries it again.
    }
  }
  co_return Restored{};
}

// Forgets the stored key and file first and empties the memory last. The id is copied out
// beforehand, so lock_ is free while the pool does the blocking work.
boost::asio::awaitable<void> AuthManager::logout() {
  std::optional<std::string> user;
  {
    auto held = co_await lock_.lock();
    user = inner_.user_id;
  }
  if (user) {
    // The two removals have separate try blocks, so a keychain failure does not keep the session
    // file from being deleted, and neither failure stops the logout.
    Blocking<void> forget = [this, keychain = options_.keychain, id = *user] {
      try {
        clear_master_key_from_keychain(*keychain, id);
      } catch (const std::exception&) {
      }
      try {
        delete_persisted_for_user(id);
      } catch (const std::exception&) {
      }
    };
    co_await options_.pool->run(std::move(forget));
  }
  // Session and slot are emptied under one hold of lock_. A require_context that was waiting for
  // it then finds no access token and throws.
  auto held = co_await lock_.lock();
  inner_ = AuthSessionInner{};
  clear_latest_access_token();
}

// Runs the callback with lock_ held, so it should be short and must not keep the reference after
// it returns.
boost::asio::awaitable<void> AuthManager::edit(std::function<void(AuthSessionInner&)> change) {
  auto held = co_await lock_.lock();
  change(inner_);
}

// Returns a copy, tokens and master key pointer included; later session changes do not show in it.
boost::asio::awaitable<AuthSessionInner> AuthManager::snapshot() {
  auto held = co_await lock_.lock();
  co_return inner_;
}

}  // namespace quenlor::app
