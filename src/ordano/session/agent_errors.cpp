/*
 * Turns an OrdanoErr into what a client can use (a class, an event, an HTTP status, a short text)
 * and works out the wait between retries. to_error_event builds on error_info_of; the other public
 * functions do not call one another. The mappings switch on the error's kind and then test that
 * the kind's detail is there, so a missing detail gives an empty status instead of a null
 * dereference. The only state kept between calls is backoff's random generator, one per thread.
 */
#include "ordano/session/agent_errors.h"

#include <cmath>
#include <limits>
#include <random>

#include "common/log/log.h"
#include "ordano/common/truncate_text.h"

namespace ordano {
namespace {

using Kind = OrdanoErr::Kind;

// Widens the status to the 32-bit form the error classes carry. A failure without a status stays
// empty and does not become 0.
std::optional<std::int32_t> transport_status(const TransportError& source) {
  if (!source.status) return std::nullopt;
  return static_cast<std::int32_t>(*source.status);
}

// The result is a view into the caller's text and must not outlive it. Empty or all-blank text
// returns early, because substr from npos would throw. For "  ab \n" first is 2 and last is 3,
// which gives the two characters "ab".
std::string_view trim_white(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

constexpr std::size_t kUiMessageBytes = 2048;

}  // namespace

OrdanoErrorInfo error_info_of(const OrdanoErr& error) {
  switch (error.kind()) {
    case Kind::ContextWindowExceeded:
      return {OrdanoErrorInfo::ContextWindowExceeded{}};
    case Kind::ConversationNotFound:
    case Kind::UnsupportedOperation:
      return {OrdanoErrorInfo::BadRequest{}};
    case Kind::SessionConfiguredNotFirstEvent:
    case Kind::InternalServerError:
    case Kind::InternalAgentDied:
      return {OrdanoErrorInfo::InternalServerError{}};
    case Kind::UsageLimitReached:
    case Kind::QuotaExceeded:
    case Kind::UsageNotIncluded:
      return {OrdanoErrorInfo::UsageLimitExceeded{}};
    case Kind::ResponseStreamFailed:
      return {OrdanoErrorInfo::ResponseStreamConnectionFailed{
          error.stream_failure() ? transport_status(error.stream_failure()->source) : std::nullopt}};
    case Kind::ConnectionFailed:
      return {OrdanoErrorInfo::HttpConnectionFailed{
          error.connection_failure() ? transport_status(error.connection_failure()->source) : std::nullopt}};
    case Kind::RetryLimit:
      return {OrdanoErrorInfo::ResponseTooManyFailedAttempts{
          error.retry_limit_error() ? std::optional<std::int32_t>(error.retry_limit_error()->status) : std::nullopt}};
    case Kind::Sandbox:
      return {OrdanoErrorInfo::SandboxError{}};
    case Kind::RefreshTokenFailed:
      return {OrdanoErrorInfo::Unauthorized{}};
    // UnexpectedStatus also lands here: its class is Other, while error_http_status can still give
    // its status.
    default:
      return {OrdanoErrorInfo::Other{}};
  }
}

ErrorEvent to_error_event(const OrdanoErr& error, const std::optional<std::string>& prefix) {
  ErrorEvent event;
  // A prefix that is present but empty still puts ": " before the text.
  event.message = prefix ? *prefix + ": " + error.display() : error.display();
  event.ordano_error_info = error_info_of(error);
  // The event shares ownership of a copy, so it can outlive the error it was made from.
  event.cause = std::make_shared<const OrdanoErr>(error);
  return event;
}

std::optional<std::uint16_t> error_http_status(const OrdanoErr& error) {
  switch (error.kind()) {
    case Kind::UnexpectedStatus:
      if (error.unexpected_response()) return error.unexpected_response()->status;
      return std::nullopt;
    case Kind::RetryLimit:
      if (error.retry_limit_error()) return error.retry_limit_error()->status;
      return std::nullopt;
    case Kind::ConnectionFailed:
      if (error.connection_failure()) return error.connection_failure()->source.status;
      return std::nullopt;
    case Kind::ResponseStreamFailed:
      if (error.stream_failure()) return error.stream_failure()->source.status;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string get_error_message_ui(const OrdanoErr& error) {
  std::string message = error.display();
  if (error.kind() == Kind::Sandbox && error.sandbox_error()) {
    const SandboxErr& sandbox = *error.sandbox_error();
    if (sandbox.kind == SandboxErr::Kind::Denied) {
      const auto& out = sandbox.output;
      // Trimming only tests for blankness here; the aggregated output is shown with its own
      // surrounding whitespace.
      if (!trim_white(out.aggregated_output.text).empty()) {
        message = out.aggregated_output.text;
      } else {
        const auto err = trim_white(out.stderr_output.text);
        const auto std_out = trim_white(out.stdout_output.text);
        if (!err.empty() && !std_out.empty()) {
          // Built from the trimmed views, so a single newline parts the two streams. A stream that
          // is alone is taken untrimmed below.
          message = std::string(err) + "\n" + std::string(std_out);
        } else if (!err.empty()) {
          message = out.stderr_output.text;
        } else if (!std_out.empty()) {
          message = out.stdout_output.text;
        } else {
          message = "command failed inside sandbox with exit code " + std::to_string(out.exit_code);
        }
      }
    } else if (sandbox.kind == SandboxErr::Kind::Timeout) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sandbox.output.duration).count();
      message = "error: command timed out after " + std::to_string(ms) + " ms";
    }
  }
  // Each path above ends here, so long command output and long display texts get the same limit.
  return truncate_with_byte_estimate(message, TruncationPolicy::bytes(kUiMessageBytes));
}

std::chrono::milliseconds backoff(std::uint64_t attempt) {
  // Attempts 0 and 1 share exponent 0, and the test keeps the unsigned subtraction from wrapping.
  // Attempt 3 gives 200 x 4 = 800 ms, which the jitter spreads over 720 to 880 ms.
  const double exponent = attempt == 0 ? 0.0 : static_cast<double>(attempt - 1);
  const double base_ms = 200.0 * std::pow(2.0, exponent);
  // For a huge attempt pow returns infinity, and casting that to an integer is undefined, so the
  // cap comes before the cast. It takes effect only from attempt 56 on; attempt 10 still has a
  // base of 102400 ms.
  const double capped = std::min(base_ms, static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2));
  const auto base = static_cast<std::uint64_t>(capped);
  thread_local std::mt19937_64 generator(std::random_device{}());
  double u = std::generate_canonical<double, 52>(generator);
  // Some libraries can round generate_canonical up to exactly 1.0; this keeps u below 1.
  if (u >= 1.0) u = std::nextafter(1.0, 0.0);
  const double jitter = 0.9 + 0.2 * u;
  const double delay = static_cast<double>(base) * jitter;
  // The jitter can raise a capped base by up to a tenth, so the limit is applied again before the
  // final cast.
  const double limit = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(delay, limit)));
}

}  // namespace ordano
