#pragma once
// Settings that a script fixes with constant SetOption calls, read from the
// syntax tree (or the script text) without running it: the intraday
// look-back days, the intraday warm-up days, the daily loss limit.
//
// Only SetOption calls that stand alone as statements at the top level, in
// blocks or in if/else branches count; calls in loops, function bodies or
// nested expressions are not seen. The option value must be a static number
// (a literal, a constant assigned earlier, a Param default). Option names
// match in any ASCII letter case.
#include <cstdint>
#include <optional>
#include <string_view>

#include "zir/analysis/constant_table.h"
#include "zir/analysis/warmup.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

// The largest whole number of days set by SetOption("IntradayLookbackDays",
// v) with a finite v > 0 (v rounded down; a v below 1 gives 0); 0 when not set.
std::uint32_t collect_intraday_lookback_days_from_statements(const StatementList& statements,
                                                             ConstantTable& table);
std::uint32_t collect_intraday_lookback_days(const StatementList& statements);

// The largest finite value set by SetOption("MaxDailyLossPercent", v),
// zero and negative values included; nullopt when no such call is found.
std::optional<double> collect_static_set_option_number(const StatementList& statements, ConstantTable& table);

// By script text; a script that does not parse gives 0.
std::uint32_t script_intraday_lookback_days(std::string_view script);
// The explicit look-back when set, otherwise the estimate from the longest
// indicator period (estimate_intraday_warmup_days).
std::uint32_t script_intraday_warmup_days(std::string_view script, BarSize bar_size);
// The daily loss limit in percent; 0 when the script sets none (or only a
// value of 0 or below) or does not parse.
double script_max_daily_loss_percent(std::string_view script);

}  // namespace zir
