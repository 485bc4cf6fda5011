#pragma once
// How much history a script needs before its first bar of interest, read
// from the syntax tree without running it: the longest indicator period the
// script uses, turned into a daily warm-up start or an intraday day count,
// and the shift of an intraday start by a number of weekdays.
//
// Periods are bar counts as doubles; 0 means no period was found. How a
// call's period follows from its arguments is the look-back its built-in
// declares in the function catalogue. Indicator and option names match in
// any ASCII letter case.
#include <chrono>
#include <cstdint>
#include <optional>

#include "zir/analysis/constant_table.h"
#include "zir/market/bar_size.h"
#include "zir/market/utc_time.h"
#include "zir/parser/syntax_tree.h"

namespace zir {

// Minutes per bar of an intraday bar size; nullopt for Daily, Weekly, Monthly.
std::optional<double> intraday_minutes_per_bar(BarSize bar_size) noexcept;

// The number an expression statically stands for: an integer or double
// literal, an identifier recorded in the table, a negated static number, or
// the declared default (second argument) of a Param call. Arithmetic is not
// folded: 10 * 3 has no static number.
std::optional<double> expression_static_number(const Expression& expression, const ConstantTable& table);

// The longest indicator look-back (in bars) that the expression asks for,
// searching every nested call; 0 when none.
double max_indicator_period_in_expression(const Expression& expression, const ConstantTable& table);

// The longest indicator period of a statement list, recording plain constant
// assignments in the table as it goes (branches and loop bodies see a copy).
double collect_max_indicator_period_bars(const StatementList& statements, ConstantTable& table);

// The first date-time to load for a daily run that starts at `start`: enough
// calendar days for twice the longest period in trading days plus two weeks,
// at most 7305 days (about 20 years); the time of day is kept.
UtcDateTime daily_warmup_start(const StatementList& statements, UtcDateTime start);

// Trading days of intraday history that the longest period needs (390
// minutes a day), at most 10; 0 for daily and longer bars.
std::uint32_t estimate_intraday_warmup_days(const StatementList& statements, BarSize bar_size);

// `start` moved back by `days` weekdays (Saturdays and Sundays skipped,
// holidays not), keeping the time of day. Unchanged for 0 days or for daily
// and longer bars. A shift past the earliest representable instant gives
// that instant.
UtcDateTime shift_start_for_intraday_lookback(UtcDateTime start, BarSize bar_size, std::uint32_t days);

}  // namespace zir
