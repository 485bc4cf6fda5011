#pragma once
// Periods of a longer bar size on the run's own (base) bars: interval codes
// to bar sizes, the key of the period a bar falls into, and compressing
// base-bar values into one value per period and expanding per-period values
// back onto the base bars.
//
// All calendar work is in UTC, periods aligned to 1970-01-01 00:00 UTC:
// intraday periods start at multiples of their length, days at midnight,
// weeks run Sunday to Saturday and are named by their Saturday, months
// start on the first. Of the base bars only those whose period key lies
// between the first and the last base date (both included) form periods, so
// a period that began before the first base bar (and, for weeks, one that
// ends after the last) is left out.
//
// Errors: interval_to_bar_size throws InvalidFunctionArguments under the
// function name it is given; expansion throws InvalidFunctionArguments
// "expand_array_from_timeframe" for an unknown mode. Nothing else fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zir/market/bar_size.h"

namespace zir {

// 60 Minute1, 300 Minute5, 900 Minute15, 3600 Hour1, 86400 Daily, 432001
// Weekly, 2160001 Monthly; other multiples of 60 below 3600 Minutes(n),
// other multiples of 3600 below 86400 Hours(n). Throws invalid_args(function,
// "Interval must be a multiple of 60 seconds (1 minute)" | "Interval must be
// a multiple of 3600 seconds (1 hour)" | "Invalid interval value").
BarSize interval_to_bar_size(std::int64_t interval, const char* function);

// The length of an intraday bar size's period in seconds; nothing for
// daily and longer sizes.
std::optional<std::int64_t> period_seconds(BarSize size) noexcept;

// The key (start, for weeks the Saturday) of the period of `size` that the
// time `seconds` (since 1970, UTC) falls into, in seconds.
std::int64_t calculate_bar_key(std::int64_t seconds, BarSize size) noexcept;

// The periods of the base bars: keys ascending, and for each the base
// indices in it in base order (members[offsets[k] .. offsets[k + 1])).
struct PeriodGroups {
  std::vector<std::int64_t> keys;
  std::vector<std::size_t> offsets{0};
  std::vector<std::size_t> members;

  std::size_t size() const noexcept { return keys.size(); }
  std::span<const std::size_t> group(std::size_t k) const noexcept {
    return std::span<const std::size_t>(members).subspan(offsets[k], offsets[k + 1] - offsets[k]);
  }
};

// Every base bar (`dates`: the base dates, padding already left out) in its
// period of `size`, periods outside the base range left out.
PeriodGroups group_by_period(std::span<const std::int64_t> dates, BarSize size);

// One value per period of the base values (NaN values and bars past the end
// of `values` are left out; a period without values forms none), in key
// order, by mode: 0 last, 1 first, 2 highest, 3 lowest, 4 sum, anything else
// NaN. Then right-aligned to the base length: NaN in front.
std::vector<double> compress_to_periods(std::span<const std::int64_t> dates, std::span<const double> values,
                                        BarSize size, std::int64_t mode);

// Lays per-period values onto the base bars (length dates.size()). Group k
// takes `period_values[k]` (none past its end). Mode 0 fills every bar of a
// period, 1 puts the value on the last bar of its period and carries it
// forward, 2 puts it on the last bar only; modes 1 and 2 leave out an
// unfinished last period (see unfinished_last_period). NaN values write
// nothing. Throws for another mode when there is a value to write.
std::vector<double> expand_groups(const PeriodGroups& groups, std::span<const double> period_values,
                                  std::size_t base_length, std::int64_t mode, bool last_unfinished);

// Whether the last period is still open at the last base bar: never for
// daily and longer sizes (requested or base) or when a base bar is at least
// as long as the period; else when the last base bar ends before the period.
bool unfinished_last_period(const PeriodGroups& groups, std::int64_t last_base_date, BarSize base_size,
                            BarSize requested) noexcept;

// The values of the groups as TimeFrameExpand aligns them by position: an
// array of base length (as compression makes it) gives its last g values,
// any other its values from the start.
std::vector<double> period_values_by_position(std::span<const double> values, std::size_t base_length,
                                              std::size_t groups);

}  // namespace zir
