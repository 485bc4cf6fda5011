/*
 * Turns a k-line command into a history request and folds one-minute bars into longer ones. A
 * req_num of -2 to -60 selects composition: the request then asks for one-minute bars, and the
 * same number of minutes later sets the bucket width. Composition is a single pass that compares a
 * bar only with the bucket opened last, so it relies on the bars of one bucket standing next to
 * each other. Nothing here keeps state between calls.
 */
#include "futulink/cmd/kline.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/codec/json_value_codec.h"
#include "futulink/command_convert.h"

namespace futulink::cmd {

namespace {

namespace history = futu_opend::pb::qot_request_history_kl;
using quenlor::codec::JsonValue;

constexpr std::int32_t kComposedBarCount = 5000;

std::string utc_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// An empty text counts as blank too, so an absent or empty time takes the default date.
bool blank(std::string_view text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// A sum can only overflow when both operands have the same sign, so the sign of b tells which
// limit to clamp to.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

std::vector<QotKLine> compose_kline_minutes(std::vector<QotKLine> bars, std::int64_t minutes) {
  // This also keeps span positive, which the remainder below needs: 0 minutes would divide by
  // zero.
  if (minutes < 2) return bars;
  const std::int64_t span = minutes * 60;
  std::vector<QotKLine> out;
  std::optional<std::int64_t> open_bucket;
  for (const QotKLine& bar : bars) {
    if (bar.is_blank) continue;
    // Seconds that do not fit 64 bits name no bucket.
    if (!(bar.timestamp >= 1.0 && bar.timestamp < 9.2e18)) continue;
    const auto seconds = static_cast<std::int64_t>(bar.timestamp);
    if (seconds < 1) continue;
    // With 5 minutes span is 300: second 1000 gives 1000 - 100 = 900, and so does 1199, while 1200
    // starts a new bucket.
    const std::int64_t bucket = seconds - seconds % span;
    // Only the latest bucket is compared. A bucket that returns after another one has opened gets
    // a second bar of its own.
    if (open_bucket && *open_bucket == bucket) {
      QotKLine& merged = out.back();
      if (bar.high_price > merged.high_price) merged.high_price = bar.high_price;
      if (bar.low_price < merged.low_price) merged.low_price = bar.low_price;
      merged.close_price = bar.close_price;
      merged.volume = saturating_add(merged.volume, bar.volume);
      continue;
    }
    // The first bar supplies the open price and the starting high, low, close and volume; only its
    // timestamp moves back to the bucket's start.
    open_bucket = bucket;
    QotKLine opened = bar;
    opened.is_blank = false;
    opened.timestamp = static_cast<double>(bucket);
    out.push_back(opened);
  }
  return out;
}

// For example -5 gives 5, while 0, -1 and -61 give none and are treated as ordinary requests.
std::optional<std::int64_t> composed_minutes(std::int32_t req_num) {
  if (req_num >= -60 && req_num <= -2) return -static_cast<std::int64_t>(req_num);
  return std::nullopt;
}

history::Request build_history_kl_request(const futu_cmd::GetKLArg& arg, std::chrono::system_clock::time_point now) {
  // Rounding down to whole days gives the UTC date, whatever the local time zone.
  const auto today = std::chrono::floor<std::chrono::days>(now);
  const std::optional<std::int64_t> compose = composed_minutes(arg.req_num());
  history::Request request;
  history::C2s& c2s = *request.mutable_c2s();
  c2s.set_rehab_type(rehab_type(static_cast<std::uint8_t>(arg.rehab_type())));
  c2s.set_kl_type(compose ? 1 : kl_type(static_cast<std::uint8_t>(arg.kl_type())));
  if (std::optional<Security> security = pb_security_from_fb(arg.security())) *c2s.mutable_security() = *security;
  const std::string_view begin = text_of(arg.begin_time());
  const std::string_view end = text_of(arg.end_time());
  c2s.set_begin_time(blank(begin) ? utc_date(today - std::chrono::days(365)) : std::string(begin));
  c2s.set_end_time(blank(end) ? utc_date(today) : std::string(end));
  if (compose) {
    c2s.set_max_ack_kl_num(kComposedBarCount);
  } else if (arg.req_num() > 0) {
    // Zero and negative numbers that select no composition, such as -1, leave the limit unset.
    c2s.set_max_ack_kl_num(arg.req_num());
  }
  if (arg.extended_time()) c2s.set_extended_time(true);
  if (arg.session() != 0) c2s.set_session(arg.session());
  return request;
}

}  // namespace futulink::cmd
