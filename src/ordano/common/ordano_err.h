#pragma once
// OrdanoErr: the agent core's error. Its display text (what()) is the
// sentence a user reads; every kind has a fixed wording:
//
//   TurnAborted          "turn aborted. Something went wrong? Hit `/feedback` to report the issue."
//   Stream               "stream disconnected before completion: {message}" (the delay is not shown)
//   ContextWindowExceeded "Ordano ran out of room in the model's context window. Start a new
//                        conversation or clear earlier history before retrying."
//   ConversationNotFound "no conversation with id: {id}"
//   SessionConfiguredNotFirstEvent "session configured event was not the first event in the stream"
//   Timeout              "timeout waiting for child process to exit"
//   Spawn                "spawn failed: child stdout/stderr not captured"
//   Interrupted          "interrupted (Ctrl-C). Something went wrong? Hit `/feedback` to report the issue."
//   UnexpectedStatus     "unexpected status 401 Unauthorized: {body}[, request id: {id}]", or for a
//                        403 whose body holds "Cloudflare" and "blocked": "Access blocked by
//                        Cloudflare. This usually happens when connecting from a restricted region
//                        (status 403 Forbidden)[, request id: {id}]"
//   InvalidRequest       the text            InvalidImageRequest "Image poisoning"
//   UsageLimitReached    by plan (see UsageLimitReachedError)
//   ResponseStreamFailed "Error while reading the server response: {source}[, request id: {id}]"
//   ConnectionFailed     "Connection failed: {source}"
//   QuotaExceeded        "Quota exceeded. Check your plan and billing details."
//   UsageNotIncluded     "To use Ordano with your ZizeZAD plan, upgrade to Plus: {pricing}."
//   InternalServerError  "We're currently experiencing high demand, which may cause temporary errors."
//   RetryLimit           "exceeded retry limit, last status: {status}[, request id: {id}]"
//   InternalAgentDied    "internal error; agent loop died unexpectedly"
//   Sandbox              "sandbox error: {the sandbox failure's text}"
//   LandlockSandboxExecutableNotProvided "ordano-linux-sandbox was required but not provided"
//   UnsupportedOperation "unsupported operation: {text}"
//   RefreshTokenFailed   its message         Fatal "Fatal error: {text}"
//   Io, Json, TaskJoin   the wrapped error's own text
//   EnvVar               "Missing environment variable: `{var}`.[ {instructions}]"
//
// A status shows as its number and reason phrase ("429 Too Many Requests").

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ordano/common/exec_output.h"

namespace ordano {

// The usage windows a reply reported (declared with the usage records).
struct RateLimitSnapshot;

inline constexpr std::string_view kPlanPricingUrl = "https://zizezad.com/pricing";
inline constexpr std::string_view kUsageSettingsUrl = "https://zizezad.com/settings/usage";

// "429 Too Many Requests"; a code without a standard phrase shows alone.
std::string http_status_text(std::uint16_t status);

struct UnexpectedResponseError {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> request_id;
  std::string display() const;
};

// A failure of the HTTP transport, with the status when it came from an
// error response.
struct TransportError {
  std::string message;
  std::optional<std::uint16_t> status;
};

struct ResponseStreamFailed {
  TransportError source;
  std::optional<std::string> request_id;
  std::string display() const;
};

struct ConnectionFailedError {
  TransportError source;
  std::string display() const;
};

struct RetryLimitReachedError {
  std::uint16_t status = 0;
  std::optional<std::string> request_id;
  std::string display() const;
};

enum class KnownPlan { Free, Plus, Pro, Team, Business, Enterprise, Edu };

// A known plan, or an unknown one by its text.
struct PlanType {
  std::variant<KnownPlan, std::string> value;
};

// By plan: free "You've hit your usage limit. Upgrade to Plus to continue
// using Ordano ({pricing})." (no retry hint); plus "... Upgrade to Pro
// ({pricing}), visit {usage} to purchase more credits" + the "or try again"
// hint; pro "... Visit {usage} to purchase more credits" + hint; team and
// business "... To get more access now, send a request to your admin" +
// hint; any other plan or none "You've hit your usage limit." + " Try again
// at {time}." or " Try again later.".
struct UsageLimitReachedError {
  std::optional<PlanType> plan_type;
  std::optional<std::chrono::sys_seconds> resets_at;
  // What the refusing reply's headers said of the windows, when it had headers.
  std::shared_ptr<const RateLimitSnapshot> rate_limits;
  std::string display() const;
};

enum class RefreshTokenFailedReason { Expired, Exhausted, Revoked, Other };

struct RefreshTokenFailedError {
  RefreshTokenFailedReason reason = RefreshTokenFailedReason::Other;
  std::string message;
};

struct EnvVarError {
  std::string var;
  std::optional<std::string> instructions;
  std::string display() const;
};

// " Try again at {time}." or " Try again later.".
std::string retry_suffix(const std::optional<std::chrono::sys_seconds>& at);
// " or try again at {time}." or " or try again later.".
std::string retry_suffix_after_or(const std::optional<std::chrono::sys_seconds>& at);
// In the local zone: "3:05 PM" on the same local day as now, else
// "Jan 2nd, 2026 3:05 PM".
std::string format_retry_timestamp(std::chrono::sys_seconds at);

class OrdanoErr : public std::exception {
 public:
  enum class Kind {
    TurnAborted,
    Stream,
    ContextWindowExceeded,
    ConversationNotFound,
    SessionConfiguredNotFirstEvent,
    Timeout,
    Spawn,
    Interrupted,
    UnexpectedStatus,
    InvalidRequest,
    InvalidImageRequest,
    UsageLimitReached,
    ResponseStreamFailed,
    ConnectionFailed,
    QuotaExceeded,
    UsageNotIncluded,
    InternalServerError,
    RetryLimit,
    InternalAgentDied,
    Sandbox,
    LandlockSandboxExecutableNotProvided,
    UnsupportedOperation,
    RefreshTokenFailed,
    Fatal,
    Io,
    Json,
    TaskJoin,
    EnvVar,
  };

  // A kind without payload.
  explicit OrdanoErr(Kind kind);

  static OrdanoErr stream(std::string message, std::optional<std::chrono::milliseconds> retry_delay = std::nullopt);
  static OrdanoErr conversation_not_found(std::string id);
  static OrdanoErr unexpected_status(UnexpectedResponseError error);
  static OrdanoErr invalid_request(std::string text);
  static OrdanoErr usage_limit_reached(UsageLimitReachedError error);
  static OrdanoErr response_stream_failed(ResponseStreamFailed error);
  static OrdanoErr connection_failed(ConnectionFailedError error);
  static OrdanoErr retry_limit(RetryLimitReachedError error);
  static OrdanoErr sandbox(SandboxErr error);
  static OrdanoErr unsupported_operation(std::string text);
  static OrdanoErr refresh_token_failed(RefreshTokenFailedError error);
  static OrdanoErr fatal(std::string text);
  static OrdanoErr io(ExecIoError error);
  static OrdanoErr json(std::string text);
  static OrdanoErr task_join(std::string text);
  static OrdanoErr env_var(EnvVarError error);

  Kind kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const noexcept { return display_; }

  // Payloads, each present for its kind only.
  const std::optional<std::chrono::milliseconds>& retry_delay() const noexcept { return retry_delay_; }
  const std::optional<UnexpectedResponseError>& unexpected_response() const noexcept { return unexpected_; }
  const std::optional<UsageLimitReachedError>& usage_limit() const noexcept { return usage_limit_; }
  const std::optional<ResponseStreamFailed>& stream_failure() const noexcept { return stream_failed_; }
  const std::optional<ConnectionFailedError>& connection_failure() const noexcept { return connection_; }
  const std::optional<RetryLimitReachedError>& retry_limit_error() const noexcept { return retry_limit_; }
  const std::optional<RefreshTokenFailedError>& refresh_token_error() const noexcept { return refresh_; }
  const std::optional<EnvVarError>& env_var_error() const noexcept { return env_var_; }
  const std::optional<SandboxErr>& sandbox_error() const noexcept { return sandbox_; }
  const std::optional<ExecIoError>& io_error() const noexcept { return io_; }
  // The text of Stream, ConversationNotFound, InvalidRequest,
  // UnsupportedOperation, Fatal, Json and TaskJoin.
  const std::string& text() const noexcept { return text_; }

 private:
  OrdanoErr(Kind kind, std::string display) : kind_(kind), display_(std::move(display)) {}

  Kind kind_;
  std::string display_;
  std::string text_;
  std::optional<std::chrono::milliseconds> retry_delay_;
  std::optional<UnexpectedResponseError> unexpected_;
  std::optional<UsageLimitReachedError> usage_limit_;
  std::optional<ResponseStreamFailed> stream_failed_;
  std::optional<ConnectionFailedError> connection_;
  std::optional<RetryLimitReachedError> retry_limit_;
  std::optional<RefreshTokenFailedError> refresh_;
  std::optional<EnvVarError> env_var_;
  std::optional<SandboxErr> sandbox_;
  std::optional<ExecIoError> io_;
};

}  // namespace ordano
