#pragma once
// The usage windows and credits a model service reports in the headers of
// a reply ("x-ordano-primary-used-percent", "...-window-minutes",
// "...-reset-at", the secondary ones, "x-ordano-credits-has-credits",
// "...-unlimited", "...-balance"), read into a RateLimitSnapshot. Every
// reply gives a snapshot, every part of it possibly absent. Header names
// compare in any case; the first of repeated headers counts; a value with
// bytes outside visible ASCII and tab counts as absent. Never fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ordano/records/usage.h"

namespace ordano::api {

using RateLimitHeaders = std::vector<std::pair<std::string, std::string>>;

RateLimitSnapshot parse_rate_limit(const RateLimitHeaders& headers);
// A window needs a finite used percent, and then a reset time, a non-zero
// percent or a non-zero length.
std::optional<RateLimitWindow> parse_rate_limit_window(const RateLimitHeaders& headers, std::string_view used_percent,
                                                       std::string_view window_minutes, std::string_view resets_at);
// Signed decimal, optional + or -, digits only.
std::optional<std::int64_t> parse_header_i64(const RateLimitHeaders& headers, std::string_view name);
// "1", "true", "0", "false" (any case).
std::optional<bool> parse_header_bool(const RateLimitHeaders& headers, std::string_view name);

}  // namespace ordano::api
