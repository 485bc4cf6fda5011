#pragma once
// Token usage and rate limits: TokenCountEvent, the payload of
// "token_count", with the conversation's TokenUsageInfo and the latest
// RateLimitSnapshot (windows, credits, plan).
//
// Every optional member is always written, null when absent, and a missing
// key reads as null does; the positional form holds every member, optional
// ones included (as null). Counts and optional integers are i64 ("invalid
// type: floating point `12.0`, expected i64"; BSON: 64-bit integers, 32-bit
// ones read); "used_percent" takes any number as an f64 (a NaN is written as
// null in JSON and as a double in BSON). The web view gets the bare event
// without "type": {"info":null,"rate_limits":null} for an empty one.
//
// RateLimitPlanType is the rate-limit snapshot's plan; the sign-in tokens
// have a plan type of their own that keeps unknown text. Here every name
// outside the table ("Pro", "EDU", "", "unknown") reads as Unknown and is
// written "unknown"; the one-member object {"pro": null} names a plan too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ordano/records/record_rules.h"

namespace ordano {

struct TokenUsage {
  std::int64_t input_tokens = 0;
  std::int64_t cached_input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t reasoning_output_tokens = 0;
  std::int64_t total_tokens = 0;  // carried as the producer counts it, never computed here
  QUENLOR_RECORD(TokenUsage,
                 QUENLOR_FIELD(input_tokens, "input_tokens"),
                 QUENLOR_FIELD(cached_input_tokens, "cached_input_tokens"),
                 QUENLOR_FIELD(output_tokens, "output_tokens"),
                 QUENLOR_FIELD(reasoning_output_tokens, "reasoning_output_tokens"),
                 QUENLOR_FIELD(total_tokens, "total_tokens"))
  bool operator==(const TokenUsage&) const = default;
};

struct TokenUsageInfo {
  TokenUsage total_token_usage;
  TokenUsage last_token_usage;
  std::optional<std::int64_t> model_context_window;

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(TokenUsageInfo,
                 QUENLOR_FIELD(total_token_usage, "total_token_usage"),
                 QUENLOR_FIELD(last_token_usage, "last_token_usage"),
                 QUENLOR_FIELD(model_context_window, "model_context_window").null_when_absent())
  bool operator==(const TokenUsageInfo&) const = default;
};

struct RateLimitWindow {
  double used_percent = 0;
  std::optional<std::int64_t> window_minutes;
  std::optional<std::int64_t> resets_at;  // as the service reports it

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(RateLimitWindow,
                 QUENLOR_FIELD(used_percent, "used_percent"),
                 QUENLOR_FIELD(window_minutes, "window_minutes").null_when_absent(),
                 QUENLOR_FIELD(resets_at, "resets_at").null_when_absent())
  bool operator==(const RateLimitWindow&) const = default;
};

struct CreditsSnapshot {
  bool has_credits = false;
  bool unlimited = false;
  std::optional<std::string> balance;

  static constexpr std::size_t positional_minimum = 3;
  QUENLOR_RECORD(CreditsSnapshot,
                 QUENLOR_FIELD(has_credits, "has_credits"),
                 QUENLOR_FIELD(unlimited, "unlimited"),
                 QUENLOR_FIELD(balance, "balance").null_when_absent())
  bool operator==(const CreditsSnapshot&) const = default;
};

enum class RateLimitPlanType { Free, Plus, Pro, Team, Business, Enterprise, Edu, Unknown };

constexpr auto enum_table(RateLimitPlanType) {
  using P = RateLimitPlanType;
  return quenlor::codec::enumeration<P>("PlanType", {{P::Free, "Free", "free"},
                                                     {P::Plus, "Plus", "plus"},
                                                     {P::Pro, "Pro", "pro"},
                                                     {P::Team, "Team", "team"},
                                                     {P::Business, "Business", "business"},
                                                     {P::Enterprise, "Enterprise", "enterprise"},
                                                     {P::Edu, "Edu", "edu"},
                                                     {P::Unknown, "Unknown", "unknown"}})
      .with_catch_all(P::Unknown)
      .with_empty_map_as_unit();
}

struct RateLimitSnapshot {
  std::optional<RateLimitWindow> primary;
  std::optional<RateLimitWindow> secondary;
  std::optional<CreditsSnapshot> credits;
  std::optional<RateLimitPlanType> plan_type;  // the model client leaves it absent

  static constexpr std::size_t positional_minimum = 4;
  QUENLOR_RECORD(RateLimitSnapshot,
                 QUENLOR_FIELD(primary, "primary").null_when_absent(),
                 QUENLOR_FIELD(secondary, "secondary").null_when_absent(),
                 QUENLOR_FIELD(credits, "credits").null_when_absent(),
                 QUENLOR_FIELD(plan_type, "plan_type").null_when_absent())
  bool operator==(const RateLimitSnapshot&) const = default;
};

struct TokenCountEvent {
  static constexpr std::string_view event_tag = "token_count";

  std::optional<TokenUsageInfo> info;
  std::optional<RateLimitSnapshot> rate_limits;

  static constexpr std::size_t positional_minimum = 2;
  QUENLOR_RECORD(TokenCountEvent,
                 QUENLOR_FIELD(info, "info").null_when_absent(),
                 QUENLOR_FIELD(rate_limits, "rate_limits").null_when_absent())
  bool operator==(const TokenCountEvent&) const = default;
};

}  // namespace ordano
