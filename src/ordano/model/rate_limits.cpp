/*
 * Reads usage windows and credits out of reply headers. parse_rate_limit asks for each part by
 * header name; the lookups go through header_text, and the number and flag readers build on it.
 * Malformed text turns into an absent value instead of an error, so one bad header costs only the
 * part that depends on it. Nothing is kept between calls.
 */
#include "ordano/model/rate_limits.h"

#include <charconv>
#include <cmath>

namespace ordano::api {

namespace {

// The sizes are compared first, which keeps b[i] in range. Only A to Z are folded, so the result
// doesn't depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first header with the name decides: if its value has a refused byte the answer is none, even
// when a later repeat is good. An empty value comes back as an empty view, not as none. The view
// points into the headers, which must outlive it.
std::optional<std::string_view> header_text(const RateLimitHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (!same_name(n, name)) continue;
    for (unsigned char c : v) {
      if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    }
    return std::string_view(v);
  }
  return std::nullopt;
}

bool equals_ignore_case(std::string_view a, std::string_view b) { return same_name(a, b); }

// A decimal number as the whole text: optional sign, digits with an
// optional fraction, optional exponent. No spaces, no "inf" or "nan".
std::optional<double> parse_decimal(std::string_view text) {
  // The form is checked by hand before from_chars runs, since from_chars alone would accept "inf"
  // and "nan".
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  std::size_t digits = i - digits_start;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." has
    // none and fails.
    digits += i - frac_start;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  std::string_view body = text;
  // from_chars understands a minus but not a plus. The scan has already allowed one sign only and
  // found a digit, so the body can't be empty here.
  if (body.front() == '+') body.remove_prefix(1);
  double value = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinite (not finite) or zero.
    return std::nullopt;
  }
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::int64_t> parse_header_i64(const RateLimitHeaders& headers, std::string_view name) {
  auto text = header_text(headers, name);
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  // One sign at most: from_chars takes a "-" of its own, so after a "+" it
  // must see a digit ("+-5" is no number).
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // Text left over after the digits, as in "15m", and a number beyond 64 bits, such as
  // 9223372036854775808, both give none.
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Unknown text such as "yes" gives none and not false, and parse_rate_limit relies on that
// difference.
std::optional<bool> parse_header_bool(const RateLimitHeaders& headers, std::string_view name) {
  const auto text = header_text(headers, name);
  if (!text) return std::nullopt;
  if (*text == "1" || equals_ignore_case(*text, "true")) return true;
  if (*text == "0" || equals_ignore_case(*text, "false")) return false;
  return std::nullopt;
}

// The used percent is the one required header: without it the window is dropped even when a reset
// time was sent. A malformed length or reset time only leaves its own field empty. The percent
// isn't held to 0..100, so 120 passes as it is.
std::optional<RateLimitWindow> parse_rate_limit_window(const RateLimitHeaders& headers, std::string_view used_percent,
                                                       std::string_view window_minutes, std::string_view resets_at) {
  const auto text = header_text(headers, used_percent);
  if (!text) return std::nullopt;
  const auto percent = parse_decimal(*text);
  if (!percent || !std::isfinite(*percent)) return std::nullopt;
  RateLimitWindow window;
  window.used_percent = *percent;
  window.window_minutes = parse_header_i64(headers, window_minutes);
  window.resets_at = parse_header_i64(headers, resets_at);
  // Tells a real window from a row of zeros. Percent 0 with length 0 and no reset time gives none;
  // percent 0 with length 300 is an unused window and is kept.
  const bool has_data = window.resets_at.has_value() || *percent != 0.0 ||
                        (window.window_minutes.has_value() && *window.window_minutes != 0);
  if (!has_data) return std::nullopt;
  return window;
}

RateLimitSnapshot parse_rate_limit(const RateLimitHeaders& headers) {
  RateLimitSnapshot snapshot;
  snapshot.primary = parse_rate_limit_window(headers, "x-ordano-primary-used-percent", "x-ordano-primary-window-minutes",
                                             "x-ordano-primary-reset-at");
  snapshot.secondary = parse_rate_limit_window(headers, "x-ordano-secondary-used-percent",
                                               "x-ordano-secondary-window-minutes", "x-ordano-secondary-reset-at");
  const auto has_credits = parse_header_bool(headers, "x-ordano-credits-has-credits");
  const auto unlimited = parse_header_bool(headers, "x-ordano-credits-unlimited");
  // Both flags must be readable, as CreditsSnapshot is filled with plain answers for each. With
  // only one of them the credits stay absent, whatever the balance says.
  if (has_credits && unlimited) {
    CreditsSnapshot credits;
    credits.has_credits = *has_credits;
    credits.unlimited = *unlimited;
    // The balance stays text and is never read as a number: "  12.50 " becomes "12.50". A blank
    // one leaves the field unset.
    if (const auto balance = header_text(headers, "x-ordano-credits-balance")) {
      const std::string_view trimmed = trim(*balance);
      if (!trimmed.empty()) credits.balance = std::string(trimmed);
    }
    snapshot.credits = std::move(credits);
  }
  return snapshot;
}

}  // namespace ordano::api
