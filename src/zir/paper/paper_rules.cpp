/*
 * Shared helpers that raise venue errors, build ids, round prices to an instrument's tick and
 * place a trailing stop. Price rounding goes through tick_at, so without a usable tick the price
 * stays as it is.
 */
#include "zir/paper/paper_rules.h"

#include <algorithm>
#include <cmath>

#include "zir/broker/number_rules.h"
#include "zir/error/interpreter_error.h"
#include "zir/instruments/instrument_lookups.h"

namespace zir::paper_rules {

void fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

void fail_not_found(std::string_view order_id) { fail("paper order not found: " + std::string(order_id)); }

// The padding keeps byte order equal to number order up to 8 digits: 42 becomes 00000042, ahead of
// 00000100.
std::string sequence_id(std::string_view prefix, std::uint64_t seq) {
  const std::string digits = std::to_string(seq);
  std::string out(prefix);
  if (digits.size() < 8) out.append(8 - digits.size(), '0');
  out += digits;
  return out;
}

std::optional<double> tick_at(const Ticker& ticker, double price) {
  const std::optional<double> tick = tick_size_at(ticker, price);
  if (tick && valid_price(*tick)) return tick;
  return std::nullopt;
}

double round_to_tick(const Ticker& ticker, double price) {
  const std::optional<double> tick = tick_at(ticker, price);
  return tick ? round_to_increment(price, *tick) : price;
}

std::optional<double> round_to_tick(const Ticker& ticker, const std::optional<double>& price) {
  if (!price) return std::nullopt;
  return round_to_tick(ticker, *price);
}

void round_trail_to_tick(TrailSpec& trail, double tick) {
  // With a tick of 0.01, a trail of 0.003 rounds to 0 and is raised to 0.01; at 0 the stop would
  // sit on the anchor.
  if (trail.kind == TrailKind::Amount) trail.value = std::max(round_to_increment(trail.value, tick), tick);
  if (trail.limit_offset) trail.limit_offset = round_to_increment(*trail.limit_offset, tick);
}

double trailing_stop(double anchor, const TrailSpec& trail, bool sell_side) {
  if (trail.kind == TrailKind::Amount) return sell_side ? anchor - trail.value : anchor + trail.value;
  // A Percent value of 5 on an anchor of 200 gives 190 for the sell side and 210 for the buy side.
  return sell_side ? anchor * (1 - trail.value / 100) : anchor * (1 + trail.value / 100);
}

}  // namespace zir::paper_rules
