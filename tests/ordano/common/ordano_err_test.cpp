// The agent core's error: the display text of every kind and record.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ordano/common/ordano_err.h"

namespace {

using ordano::OrdanoErr;
using K = ordano::OrdanoErr::Kind;

// Pins the exact text that errors show to the user. Kinds without data are built from the enum and
// checked through a table; kinds with data come from named factories, and their display either
// adds a fixed prefix to the carried text or passes it through unchanged. Later tests cover texts
// chosen by a rule: the HTTP status and body, the plan, and how a retry time relates to today. The
// timestamp test sets the process time zone to UTC, because its expected clock times depend on it.
TEST(OrdanoErr, FixedTexts) {
  const std::vector<std::pair<K, std::string>> cases = {
      {K::TurnAborted, "turn aborted. Something went wrong? Hit `/feedback` to report the issue."},
      {K::ContextWindowExceeded,
       "Ordano ran out of room in the model's context window. Start a new conversation or clear earlier history "
       "before retrying."},
      {K::SessionConfiguredNotFirstEvent, "session configured event was not the first event in the stream"},
      {K::Timeout, "timeout waiting for child process to exit"},
      {K::Spawn, "spawn failed: child stdout/stderr not captured"},
      {K::Interrupted, "interrupted (Ctrl-C). Something went wrong? Hit `/feedback` to report the issue."},
      {K::InvalidImageRequest, "Image poisoning"},
      {K::QuotaExceeded, "Quota exceeded. Check your plan and billing details."},
      {K::UsageNotIncluded,
       "To use Ordano with your ZizeZAD plan, upgrade to Plus: " + std::string(ordano::kPlanPricingUrl) + "."},
      {K::InternalServerError, "We're currently experiencing high demand, which may cause temporary errors."},
      {K::InternalAgentDied, "internal error; agent loop died unexpectedly"},
      {K::LandlockSandboxExecutableNotProvided, "ordano-linux-sandbox was required but not provided"},
  };
  for (const auto& [kind, text] : cases) {
    const OrdanoErr e(kind);
    EXPECT_EQ(e.display(), text);
    // The kind is checked apart from the text, so a constructor that stored the wrong kind with
    // the right wording would still fail.
    EXPECT_EQ(e.kind(), kind);
  }
}

TEST(OrdanoErr, TextsWithPayloads) {
  EXPECT_EQ(OrdanoErr::stream("reset", std::chrono::milliseconds(500)).display(),
            "stream disconnected before completion: reset");
  // The delay travels beside the message and does not show in it: the 500 ms come back from
  // retry_delay(), while the text above ends at "reset".
  EXPECT_EQ(OrdanoErr::stream("reset", std::chrono::milliseconds(500)).retry_delay(), std::chrono::milliseconds(500));
  EXPECT_EQ(OrdanoErr::conversation_not_found("abc").display(), "no conversation with id: abc");
  EXPECT_EQ(OrdanoErr::invalid_request("bad").display(), "bad");
  EXPECT_EQ(OrdanoErr::unsupported_operation("x").display(), "unsupported operation: x");
  EXPECT_EQ(OrdanoErr::fatal("boom").display(), "Fatal error: boom");
  // The second string is shown as it stands. Its "(os error 13)" is part of that string and is not
  // put together from the number in the third field.
  EXPECT_EQ(OrdanoErr::io({"permission denied", "Permission denied (os error 13)", 13}).display(),
            "Permission denied (os error 13)");
  // The texts nest: the outer error puts "sandbox error: " before the inner error's own text.
  EXPECT_EQ(OrdanoErr::sandbox(ordano::SandboxErr::timeout({})).display(), "sandbox error: command timed out");
  EXPECT_EQ(OrdanoErr::sandbox(ordano::SandboxErr::killed_by(9)).display(), "sandbox error: command was killed by a signal");
  // The signal number is missing from the display text, so a caller who needs the 9 must read it
  // from the inner error.
  EXPECT_EQ(OrdanoErr::sandbox(ordano::SandboxErr::killed_by(9)).sandbox_error()->signal, 9);
  EXPECT_EQ(OrdanoErr::refresh_token_failed({ordano::RefreshTokenFailedReason::Expired, "log in again"}).display(),
            "log in again");
  // With no instruction the text stops at the full stop; with one, a space and the instruction
  // follow, so no trailing space is left here.
  EXPECT_EQ(OrdanoErr::env_var({"K", std::nullopt}).display(), "Missing environment variable: `K`.");
  EXPECT_EQ(OrdanoErr::env_var({"K", "Set it."}).display(), "Missing environment variable: `K`. Set it.");
  EXPECT_EQ(OrdanoErr::retry_limit({429, "r1"}).display(), "exceeded retry limit, last status: 429 Too Many Requests, request id: r1");
  EXPECT_EQ(OrdanoErr::connection_failed({{"refused", std::nullopt}}).display(), "Connection failed: refused");
  EXPECT_EQ(OrdanoErr::response_stream_failed({{"eof", std::nullopt}, std::nullopt}).display(),
            "Error while reading the server response: eof");
}

TEST(OrdanoErr, UnexpectedStatus) {
  // The friendly text needs both status 403 and a body that speaks of blocking. The next two cases
  // change one of these each, to 401 and to "Cloudflare says no", and get the generic text with
  // the body quoted.
  EXPECT_EQ(OrdanoErr::unexpected_status({403, "Cloudflare: you are blocked", "req-9"}).display(),
            "Access blocked by Cloudflare. This usually happens when connecting from a restricted region (status 403 "
            "Forbidden), request id: req-9");
  EXPECT_EQ(OrdanoErr::unexpected_status({401, "Cloudflare: you are blocked", std::nullopt}).display(),
            "unexpected status 401 Unauthorized: Cloudflare: you are blocked");
  EXPECT_EQ(OrdanoErr::unexpected_status({403, "Cloudflare says no", std::nullopt}).display(),
            "unexpected status 403 Forbidden: Cloudflare says no");
  // 599 has no standard reason phrase, so the text is the bare number.
  EXPECT_EQ(ordano::http_status_text(599), "599");
}

TEST(OrdanoErr, UsageLimitByPlan) {
  using ordano::KnownPlan;
  using ordano::PlanType;
  using ordano::UsageLimitReachedError;
  const std::string pricing(ordano::kPlanPricingUrl);
  const std::string usage(ordano::kUsageSettingsUrl);
  // The second field stays empty throughout, so the texts differ by plan alone.
  const auto text = [](std::optional<PlanType> plan) { return UsageLimitReachedError{std::move(plan), std::nullopt}.display(); };
  EXPECT_EQ(text(PlanType{KnownPlan::Free}),
            "You've hit your usage limit. Upgrade to Plus to continue using Ordano (" + pricing + ").");
  EXPECT_EQ(text(PlanType{KnownPlan::Team}),
            "You've hit your usage limit. To get more access now, send a request to your admin or try again later.");
  EXPECT_EQ(text(PlanType{KnownPlan::Pro}),
            "You've hit your usage limit. Visit " + usage + " to purchase more credits or try again later.");
  // A plan name that is not a known plan is kept as a string and gets the same text as no plan at
  // all.
  EXPECT_EQ(text(PlanType{std::string("galaxy")}),
            "You've hit your usage limit. Try again later.");
  EXPECT_EQ(text(std::nullopt), "You've hit your usage limit. Try again later.");
}

TEST(OrdanoErr, RetryTimestamps) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  // Midnight in UTC, which is also local midnight because TZ was set above; adding 23:59 gives the
  // last minute of today.
  const auto today = floor<days>(now);
  // Later today: a bare clock time.
  const auto later = today + hours(23) + minutes(59);
  // During the day's last minute the time is no longer ahead: at 23:59:30, `later` is 23:59:00,
  // and the check is skipped.
  if (later > now) {
    EXPECT_EQ(ordano::format_retry_timestamp(later), "11:59 PM");
  }
  const auto on = [](int y, unsigned m, unsigned d, int h, int min) {
    return sys_seconds(sys_days(year(y) / month(m) / day(d))) + hours(h) + minutes(min);
  };
  // The year 2099 is never today, so the date is written out. The cases cover the ordinals (1st,
  // 22nd, 23rd, but 12th) and the 12-hour clock: hour 0 is 12 AM, 12 is 12 PM and 15 is 3 PM.
  EXPECT_EQ(ordano::format_retry_timestamp(on(2099, 1, 22, 15, 5)), "Jan 22nd, 2099 3:05 PM");
  EXPECT_EQ(ordano::format_retry_timestamp(on(2099, 3, 12, 0, 0)), "Mar 12th, 2099 12:00 AM");
  EXPECT_EQ(ordano::format_retry_timestamp(on(2099, 5, 1, 12, 30)), "May 1st, 2099 12:30 PM");
  EXPECT_EQ(ordano::format_retry_timestamp(on(2099, 5, 23, 9, 0)), "May 23rd, 2099 9:00 AM");
  // The suffix starts with a space, so it can be appended straight to a finished sentence.
  EXPECT_EQ(ordano::retry_suffix(on(2099, 5, 1, 12, 30)), " Try again at May 1st, 2099 12:30 PM.");
  EXPECT_EQ(ordano::retry_suffix_after_or(std::nullopt), " or try again later.");
}

}  // namespace
