#pragma once
// The pre-open in-play watchlist refresh: the day-trading in-play skill's
// collector ("python3 <skill>/scripts/inplay_collect.py"), run on this
// machine with the view's screening settings; its standard output, checked
// as an in-play watchlist payload, is the command's answer.
//
//   const auto config = codec::read_json_value<InplayRefreshConfig>(value);
//   JsonValue payload = run_inplay_refresh(config);     // blocks: the blocking pool
//
// The collector runs in the skill folder with the application's
// environment, no standard input, in a process group of its own, with
//   --days D (1..10, default 1) --min-gap G (4) --min-rvol R (2)
//   --min-price P (1) --min-volume 0 --max-results M (20)
//   --catalysts a,b (all) --tiers a,b (all) --direction long|short|all
//   --market M (america)
// numbers as their shortest decimal text without exponent (4.0 is "4").
// It gets QUENLOR_INPLAY_TIMEOUT_SECS seconds (300 when unset or not a
// positive whole number), then its whole group is killed; standard output
// beyond 16 MiB ends it the same way; the last 64 KiB of standard error
// go into the failure text.
//
// skill_dir: the build's QUENLOR_SKILLS_DATA_DIR (default
// "<source>/data/skills") joined with "day-trading-inplay"; builds with the
// developer commands let the environment variable of that name stand in
// for the build's folder. The skill does not ship with the application.
//
// Errors (AppError): "day-trading-inplay collector script was not found",
// "failed to run day-trading collector: {reason}", "day-trading collector
// timed out after N s", "day-trading collector output exceeds 16777216
// bytes", "day-trading collector failed with status {exit status: 2 |
// signal: 9 (SIGKILL)}: {stderr trimmed}", "collector stdout was not
// UTF-8: ...", "collector returned invalid JSON: ...", and those of
// validate_inplay_payload.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/field_table.h"
#include "common/codec/json_text_writer.h"

namespace quenlor::app::day_trading {

// Every field optional (absent or null: not given); the positional form
// holds all ten.
struct InplayRefreshConfig {
  std::optional<std::uint32_t> days_requested;
  std::optional<double> min_gap_pct;
  std::optional<double> min_rvol;
  std::optional<double> min_price;
  std::optional<std::uint64_t> min_avg_volume;  // read, never passed on
  std::optional<std::uint32_t> max_results_per_day;
  std::optional<std::vector<std::string>> include_catalysts;
  std::optional<std::vector<std::string>> tiers;
  std::optional<std::string> direction;
  std::optional<std::string> market;

  QUENLOR_RECORD(InplayRefreshConfig, QUENLOR_FIELD(days_requested, "days_requested").required_in_sequence(),
                 QUENLOR_FIELD(min_gap_pct, "min_gap_pct").required_in_sequence(),
                 QUENLOR_FIELD(min_rvol, "min_rvol").required_in_sequence(),
                 QUENLOR_FIELD(min_price, "min_price").required_in_sequence(),
                 QUENLOR_FIELD(min_avg_volume, "min_avg_volume").required_in_sequence(),
                 QUENLOR_FIELD(max_results_per_day, "max_results_per_day").required_in_sequence(),
                 QUENLOR_FIELD(include_catalysts, "include_catalysts").required_in_sequence(),
                 QUENLOR_FIELD(tiers, "tiers").required_in_sequence(),
                 QUENLOR_FIELD(direction, "direction").required_in_sequence(),
                 QUENLOR_FIELD(market, "market").required_in_sequence())
};

inline constexpr std::size_t kMaxCollectorOutput = std::size_t{16} << 20;
inline constexpr std::size_t kCollectorErrorTail = std::size_t{64} << 10;

std::filesystem::path skill_dir();
// "long" and "short" exactly; anything else "all".
std::string script_direction(const std::optional<std::string>& direction);
// Throws AppError with the first fault's text.
void validate_inplay_payload(const codec::JsonValue& payload);

// The collector's arguments after the program: the script's absolute
// path, then the options.
std::vector<std::string> inplay_arguments(const InplayRefreshConfig& config, const std::filesystem::path& skill);

// "exit status: 2", "signal: 9 (SIGKILL)" of a raw wait status.
std::string exit_status_text(int status);

// QUENLOR_INPLAY_TIMEOUT_SECS, else 300 s.
std::chrono::seconds collector_timeout();

codec::JsonValue run_inplay_refresh(const InplayRefreshConfig& config);

}  // namespace quenlor::app::day_trading
