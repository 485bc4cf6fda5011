#pragma once
// AuthGuard: the credentials the formula tool server acts with, and the
// sign-in check that runs before every tool call.
//
// The check asks the maker's app service for the user's profile with the
// credentials (GET {app base}/user/profile?email=..., "Authorization: Bearer
// <token>"); a 2xx answer means signed in. Results are kept for 60 seconds
// per e-mail and token, so a burst of tool calls costs one request. Network
// failures and the statuses 408, 429 and 5xx are retried after 250 ms and
// 750 ms; any other status is a refusal at once.
//
// QUENLOR_PROFILE_URL (read by whoever builds the guard) replaces the profile
// endpoint by an explicit benchmark endpoint: "https://<worker>[-suffix].<name>.
// <worker domain>/v1/benchmark/profile", or, for tests and local development,
// the same path on a loopback host over http or https with any port. Requests
// to it never follow redirects. Credentials go only to https or loopback
// addresses: the production base must be one of those too.
//
// Credentials arrive at start (the sidecar reads them from its environment)
// and later through the notification "auth/set" (handle_notification), whose
// params are {"email": .., "access_token": ..} or ["email", "token"].
//
// Errors are values: ensure_valid gives nothing on success or an
// AuthCheckError whose message is a full sentence ending, where it is meant
// for the agent, with kCredentialNote. The guard never logs a token.
//
// Threads: the credentials and the check cache sit behind two locks that are
// never held together; any thread may call update, current and
// handle_notification while checks run. The profile request runs on the
// blocking pool with no lock held.
//
// This header brings in Boost.Asio: include it only where coroutines live.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/toolserver/server_config.h"

namespace quenlor::async {
class BlockingPool;
}
namespace quenlor::http {
class HttpClient;
}

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

// Ends every failure message meant for an agent.
inline constexpr std::string_view kCredentialNote =
    "This is an zirserve environment/credential problem, not a problem with the submitted script \xE2\x80\x94 do "
    "not rewrite or simplify the script in response to it.";

enum class AuthCheckKind {
  NotAuthenticated,  // no credentials (JSON-RPC code -32001)
  Rejected,          // refused; retrying will not help (-32001)
  Transient,         // the check could not complete; retry soon (-32002)
};

struct AuthCheckError {
  AuthCheckKind kind = AuthCheckKind::Rejected;
  std::string message;

  bool operator==(const AuthCheckError&) const = default;
};

struct AuthGuardSettings {
  // The maker's app service: https (or a loopback address), no trailing "/".
  std::string app_base_url = "https://app.quenlor.com";
  // The benchmark profile worker: its name and the worker platform's domain.
  std::string benchmark_worker = "quenlor-benchmark";
  std::string worker_domain = "workers.dev";
  std::chrono::milliseconds connect_timeout{4'000};
  std::chrono::milliseconds request_timeout{8'000};
  // The pause after each failed attempt but the last: attempts = pauses + 1.
  std::vector<std::chrono::milliseconds> retry_pauses{std::chrono::milliseconds(250), std::chrono::milliseconds(750)};
  std::chrono::milliseconds cache_lifetime{60'000};
  // The monotonic clock of the cache (tests replace it).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

class AuthGuard {
 public:
  // A guard that checks. `profile_url_override` is QUENLOR_PROFILE_URL as it
  // was found (an empty value is still an override); `pool` runs the profile
  // requests.
  AuthGuard(AuthGuardSettings settings, std::optional<std::string> profile_url_override,
            std::optional<Credentials> credentials, std::shared_ptr<quenlor::async::BlockingPool> pool);
  ~AuthGuard();
  AuthGuard(const AuthGuard&) = delete;
  AuthGuard& operator=(const AuthGuard&) = delete;

  // A guard that never checks (the in-process server); it still holds the
  // credentials its owner sets.
  static std::shared_ptr<AuthGuard> disabled();

  // Replaces the credentials, then forgets the last check.
  void update(Credentials credentials);
  std::optional<Credentials> current() const;
  // The copy handed to a tool call; same as current().
  std::optional<Credentials> current_credentials() const { return current(); }

  // True when `message` is an "auth/set" notification (no id, or a null one),
  // which is then consumed: its credentials replace the current ones, or,
  // when its params are malformed, a warning is logged and nothing changes.
  // Params that hold a key twice (`repeated`, as the message was read) are
  // malformed: which token was meant cannot be told.
  bool handle_notification(const Json& message, std::span<const quenlor::jsonrpc::RepeatedKey> repeated = {});

  // The sign-in check: nothing when the user is signed in.
  boost::asio::awaitable<std::optional<AuthCheckError>> ensure_valid();

 private:
  struct CacheEntry {
    std::optional<AuthCheckError> error;
    std::string access_token;
    std::string email;
    std::optional<std::chrono::steady_clock::time_point> checked_at;
    bool ok = false;
  };

  AuthGuard();  // disabled
  std::chrono::steady_clock::time_point now() const;
  // The cached result for these credentials: outer nothing on a miss.
  std::optional<std::optional<AuthCheckError>> cache_lookup(const Credentials& credentials) const;
  void cache_store(const Credentials& credentials, const std::optional<AuthCheckError>& result);
  boost::asio::awaitable<std::optional<AuthCheckError>> call_profile(std::string url, Credentials credentials);

  AuthGuardSettings settings_;
  std::optional<std::string> profile_url_override_;
  std::unique_ptr<quenlor::http::HttpClient> profile_client_;
  std::shared_ptr<quenlor::async::BlockingPool> pool_;
  bool skip_check_ = false;

  mutable std::mutex credentials_mutex_;
  std::optional<Credentials> credentials_;
  mutable std::mutex cache_mutex_;
  CacheEntry cache_;
};

// The profile endpoint for an e-mail: the checked override when there is one
// (in its normalised form), else {app base}/user/profile; an AuthCheckError
// (Rejected) for an unacceptable override, for a benchmark account without
// one, or for a production base that is neither https nor loopback.
std::variant<std::string, AuthCheckError> profile_url(std::string_view email,
                                                      const std::optional<std::string>& override_url,
                                                      const AuthGuardSettings& settings);

// 408, 429 and 500 to 599.
bool is_retryable_status(int status);

// The Authorization value for a token: trimmed, with "Bearer " in front
// unless it already begins so (any letter case).
std::string authorization_value(std::string_view access_token);

}  // namespace zir::toolserver
