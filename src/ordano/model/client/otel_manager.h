#pragma once
// The telemetry of one conversation: its notable moments (start, a user
// prompt, each model API attempt, each event of a model stream, approval
// decisions, tool results) as info log events with a fixed name
// ("ordano.api_request", ...), target "ordano_otel::otel_manager" and an
// ordered set of attributes, the conversation's identity stamped on each.
// Every attribute passes the log kit's redaction and is cut at 8 KiB, so
// tool arguments, outputs and prompts can neither leak a secret nor flood
// the log. With prompts hidden, a prompt shows as "[REDACTED]" (its length
// is still given, in characters).
//
// Each conversation (each manager and its copies) has one root span,
// "new_session" (a trace-level log scope with "conversation_id" and
// "session_source"), and a W3C trace context: it continues the parent
// process's trace when TRACEPARENT (with TRACESTATE) names one, and starts a
// new trace otherwise. Model requests carry it as "traceparent" (and
// "tracestate") headers. TRACEPARENT is read once per process; an invalid
// one is warned about and ignored.
//
// ApiTelemetry is the model client's adapter: request attempts and stream
// polls of one model request go to its OtelManager.
//
// Nothing here fails or throws.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/common/ordano_err.h"
#include "ordano/model/responses_sse.h"
#include "ordano/records/response_item.h"
#include "ordano/records/session_source.h"
#include "ordano/records/user_input.h"

namespace quenlor::log {
class Span;
}

namespace ordano {

inline constexpr std::size_t kTelemetryAttributeLimit = 8 * 1024;

// A W3C trace context: 32 and 16 lower-case hex digits, not all zero, and
// two of flags. parse_traceparent reads "version-trace-parent-flags": any
// version but "ff"; version 00 with nothing after the flags, a later one
// with nothing or "-" and its further fields (not read).
struct TraceContext {
  std::string trace_id;
  std::string span_id;
  std::string flags;
  std::optional<std::string> tracestate;
};
std::optional<TraceContext> parse_traceparent(std::string_view traceparent);
// The process's parent context, read on first use.
const std::optional<TraceContext>& traceparent_context();

// "2025-01-02T03:04:05.678Z"
std::string telemetry_timestamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// "message_from_assistant", "function_call", ... "other".
std::string responses_item_type(const ResponseItem& item);

struct OtelEventMetadata {
  std::string conversation_id;
  std::optional<std::string> auth_mode;
  std::optional<std::string> account_id;
  std::optional<std::string> account_email;
  std::string model;
  std::string slug;
  bool log_user_prompt = false;
  std::string app_version = "0.0.0";
  std::string terminal_type;
};

enum class DecisionSource { Config, User };

class OtelManager {
 public:
  // Opens the conversation's span (its context continues TRACEPARENT's).
  OtelManager(OtelEventMetadata metadata, const SessionSource& session_source);

  // A copy for another model; the span is shared.
  OtelManager with_model(std::string model, std::string slug) const;
  const OtelEventMetadata& metadata() const noexcept { return metadata_; }
  // The span's own context: the trace, its span id, flags and trace state.
  const TraceContext& span_context() const noexcept;
  // The span id of the parent process's span, when the trace continues one.
  const std::optional<std::string>& parent_span_id() const noexcept;
  // "traceparent" ("00-<trace>-<span>-<flags>") and, when the parent gave
  // one, "tracestate": what a model request carries.
  api::HeaderList trace_headers() const;

  void conversation_starts(std::string_view provider_name, std::optional<std::string_view> reasoning_effort,
                           std::string_view reasoning_summary, std::optional<std::int64_t> context_window,
                           std::optional<std::int64_t> auto_compact_token_limit, std::string_view approval_policy,
                           std::string_view sandbox_policy, const std::vector<std::string>& mcp_servers,
                           std::optional<std::string_view> active_profile) const;
  void user_prompt(const std::vector<UserInput>& items) const;
  void record_api_request(std::uint64_t attempt, std::optional<std::uint16_t> status,
                          std::optional<std::string_view> error, std::chrono::nanoseconds duration) const;
  void log_sse_event(const api::SsePoll& poll, std::chrono::nanoseconds duration) const;
  void sse_event(std::string_view kind, std::chrono::nanoseconds duration) const;
  void sse_event_failed(std::optional<std::string_view> kind, std::chrono::nanoseconds duration,
                        std::string_view error) const;
  void sse_event_completed(std::int64_t input, std::int64_t output, std::optional<std::int64_t> cached,
                           std::optional<std::int64_t> reasoning, std::int64_t tool) const;
  void see_event_completed_failed(const OrdanoErr& error) const;
  // `decision` is the display name ("Approved", "ApprovedForSession", ...).
  void tool_decision(std::string_view tool_name, std::string_view call_id, std::string_view decision,
                     DecisionSource source) const;
  void tool_result(std::string_view tool_name, std::string_view call_id, std::string_view arguments,
                   std::chrono::nanoseconds duration, bool success, std::string_view output) const;
  void log_tool_failed(std::string_view tool_name, std::string_view error) const;
  // Names the span of one model stream event (its end line): "otel.name",
  // the item's type for output items ("function_call", ...) and the event's
  // kind otherwise ("created", "completed", "text_delta",
  // "reasoning_summary_delta", "reasoning_content_delta",
  // "reasoning_summary_part_added", "rate_limits"); for output items also
  // "from" ("output_item_added" or "output_item_done") and, for a tool
  // call, "tool_name". Nothing of the item's contents is recorded.
  void record_responses(quenlor::log::Span& span, const api::ResponseEvent& event) const;

 private:
  struct Span;
  OtelEventMetadata metadata_;
  std::shared_ptr<const Span> span_;
};

// Request attempts and stream polls of one model request.
class ApiTelemetry final : public api::RequestTelemetry, public api::SseTelemetry {
 public:
  explicit ApiTelemetry(OtelManager manager) : manager_(std::move(manager)) {}
  void on_request(std::uint64_t attempt, std::optional<std::uint16_t> status, const api::TransportError* error,
                  std::chrono::nanoseconds duration) override;
  void on_sse_poll(const api::SsePoll& poll, std::chrono::nanoseconds waited) override;
  const OtelManager& manager() const noexcept { return manager_; }

 private:
  OtelManager manager_;
};

}  // namespace ordano
