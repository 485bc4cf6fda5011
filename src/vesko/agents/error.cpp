#include "vesko/agents/error.h"

#include "ordano/session/agent_errors.h"

namespace vesko {

namespace {

constexpr std::string_view kNames[] = {
    "Core",      "Config",          "NotFound",    "InvalidRole",      "TaskExecution", "EventStream",
    "ResponseTimeout", "Interrupted", "InterruptTimeout", "MissingEvent", "Serialization",
};

constexpr std::string_view kPrefixes[] = {
    "",
    "Agent configuration error: ",
    "Agent not found: ",
    "Invalid agent role: ",
    "Task execution error: ",
    "Event stream error: ",
    "Timeout waiting for agent response",
    "Agent was interrupted",
    "Interruption timeout after ",
    "Missing expected event: ",
    "Serialization error: ",
};

bool carries_text(AgentError::Kind kind) {
  using K = AgentError::Kind;
  return kind == K::Config || kind == K::NotFound || kind == K::InvalidRole || kind == K::TaskExecution ||
         kind == K::EventStream || kind == K::MissingEvent || kind == K::Serialization;
}

// `value` / `unit` with up to `digits` decimals, trailing zeros dropped.
std::string scaled(std::uint64_t value, std::uint64_t unit, int digits, std::string_view suffix) {
  std::string out = std::to_string(value / unit);
  std::uint64_t rest = value % unit;
  if (rest != 0) {
    std::string fraction;
    std::uint64_t step = unit;
    for (int i = 0; i < digits && rest != 0; ++i) {
      step /= 10;
      fraction.push_back(static_cast<char>('0' + rest / step));
      rest %= step;
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
  }
  out += suffix;
  return out;
}

}  // namespace

std::string_view agent_error_kind_name(AgentError::Kind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

std::string duration_text(std::chrono::nanoseconds duration) {
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (ns >= 1'000'000'000) return scaled(ns, 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return scaled(ns, 1'000'000, 6, "ms");
  if (ns >= 1'000) return scaled(ns, 1'000, 3, "\xC2\xB5s");
  return std::to_string(ns) + "ns";
}

AgentError AgentError::text(Kind kind, std::string text) {
  if (!carries_text(kind)) kind = Kind::TaskExecution;
  return AgentError(kind, std::move(text));
}

std::string AgentError::display() const {
  if (const auto* core = core_error()) return core->display();
  std::string out(kPrefixes[static_cast<std::size_t>(kind_)]);
  if (const auto* text = std::get_if<std::string>(&payload_)) out += *text;
  if (const auto* waited = std::get_if<std::chrono::nanoseconds>(&payload_)) out += duration_text(*waited);
  return out;
}

std::string AgentError::to_user_message() const {
  if (const auto* core = cause()) return ordano::get_error_message_ui(*core);
  if (kind_ == Kind::Interrupted) return "Agent was interrupted. Partial results may be available.";
  if (const auto* waited = std::get_if<std::chrono::nanoseconds>(&payload_)) {
    return "Interruption requested, but the agent did not stop within " + duration_text(*waited) + ".";
  }
  return display();
}

std::optional<std::string> AgentError::recovery_hint() const {
  const auto* core = cause();
  if (!core) return std::nullopt;
  using K = ordano::OrdanoErr::Kind;
  switch (core->kind()) {
    case K::ContextWindowExceeded:
      return "Start a new conversation or clear earlier history to reduce context size.";
    case K::UsageLimitReached:
    case K::QuotaExceeded:
    case K::UsageNotIncluded:
      return "Check your plan/billing and try again later, or upgrade for more capacity.";
    case K::RefreshTokenFailed:
      return "Re-authenticate (e.g. run the login flow) and retry the request.";
    default:
      return std::nullopt;
  }
}

std::optional<std::uint16_t> AgentError::http_status() const {
  const auto* core = cause();
  if (!core) return std::nullopt;
  return ordano::error_http_status(*core);
}

std::optional<std::string> AgentError::request_id() const {
  const auto* core = cause();
  if (!core) return std::nullopt;
  if (const auto& response = core->unexpected_response()) return response->request_id;
  if (const auto& spent = core->retry_limit_error()) return spent->request_id;
  return std::nullopt;
}

std::optional<std::string> AgentError::detail() const {
  const auto* core = cause();
  if (!core) return std::nullopt;
  if (const auto& response = core->unexpected_response()) return response->body;
  if (const auto& failed = core->stream_failure()) return failed->source.message;
  if (const auto& failed = core->connection_failure()) return failed->source.message;
  return std::nullopt;
}

bool AgentError::is_transient() const {
  const auto* core = cause();
  if (!core) return false;
  using K = ordano::OrdanoErr::Kind;
  switch (core->kind()) {
    case K::Stream:
    case K::Timeout:
    case K::ResponseStreamFailed:
    case K::ConnectionFailed:
    case K::InternalServerError:
    case K::RetryLimit:
      return true;
    case K::UnexpectedStatus: {
      const auto& response = core->unexpected_response();
      return response && (response->status == 429 || response->status >= 500);
    }
    default:
      return false;
  }
}

}  // namespace vesko
