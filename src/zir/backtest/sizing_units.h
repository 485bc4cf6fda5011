#pragma once
// The unit count of calc_trade_shares (sizing.h) for an account of any type
// with SizingAccount's members. The backtester sizes every entry candidate
// through its own account, whose answers are then read directly instead of
// through calls looked up at run time; calc_trade_shares is this same code
// over a SizingAccount, so both give the same counts. Included by sizing.cpp
// and the backtester alone.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "zir/backtest/sizing.h"
#include "zir/error/interpreter_error.h"

namespace zir::sizing_detail {

// A float count as a whole number of lots: NaN and negatives give 0, counts
// beyond the range saturate.
inline std::uint64_t saturating_count(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The largest whole-lot count of `units` the account can pay for.
template <class Account>
double affordable_units(const Instrument& instrument, const TradeSignal& signal, double units, const SizingRules& rules,
                        const Account& account) {
  const double lot = instrument.lot_size > 1 ? static_cast<double>(instrument.lot_size) : 1.0;
  const std::uint64_t most_lots = saturating_count(std::floor(units / lot));
  if (most_lots == 0) return 0;

  double available = std::max(account.equity() - account.margin_used(), 0.0);
  if (signal.is_long && rules.collateral.account_margin == 100.0) {
    available = std::min(available, std::max(account.cash(), 0.0));  // a cash account spends only its cash
  }
  const double price = signal.price;
  const double per_unit = rules.collateral.per_unit(instrument, signal.is_long, price);
  const auto cost_of = [&](std::uint64_t lots) {
    const double quantity = lot * static_cast<double>(lots);
    double cost = quantity * per_unit + rules.commission->fill_commission(instrument, quantity, price);
    if (!signal.is_long) cost -= quantity * price;  // the short sale's proceeds
    return cost;
  };
  // A long whose cost never falls as the count grows: when the largest count
  // is affordable, the search below would end there (NaN costs included,
  // which it takes as affordable throughout).
  if (signal.is_long && !(per_unit < 0) && rules.commission->non_decreasing_in_units(price) &&
      !(cost_of(most_lots) > available)) {
    return lot * static_cast<double>(most_lots);
  }
  std::uint64_t low = 0;
  std::uint64_t high = most_lots;
  while (low < high) {
    // The upper middle, without forming high - low + 1, which is 0 when the
    // count saturated (the search would then stay at 0 for ever).
    const std::uint64_t gap = high - low;
    const std::uint64_t mid = low + gap / 2 + (gap & 1);
    if (cost_of(mid) > available) {
      high = mid - 1;
    } else {
      low = mid;
    }
  }
  return lot * static_cast<double>(low);
}

template <class Account>
double trade_units(std::size_t ticker_index, const Instrument& instrument, const TradeSignal& signal,
                   const SizingRules& rules, const Account& account) {
  const double unit_cost =
      instrument.is_futures() ? rules.collateral.per_unit(instrument, signal.is_long, signal.price) : signal.price;
  const double size = signal.position_size;
  const std::uint8_t method = signal.position_size_method;
  double units = 0;
  switch (method) {
    case kSpsNoChange: units = 0; break;
    case kSpsValue: units = size / unit_cost * rules.position_size_multiplier; break;
    case kSpsPercentOfEquity:
      units = account.base_equity() * (std::fabs(size) / 100.0) / unit_cost * rules.position_size_multiplier;
      break;
    case kSpsPercentOfPosition:
      if (signal.signal_type != SignalType::ScaleIn && signal.signal_type != SignalType::ScaleOut) {
        throw InterpreterError::runtime("spsPercentOfPosition can only be used with scale in/out signals");
      }
      units = account.units_held(ticker_index) * size / 100.0;
      break;
    case kSpsShares: units = size * rules.position_size_multiplier; break;
    default: throw InterpreterError::runtime("Invalid position size method");
  }
  units = whole_lots(units, instrument);

  const bool entry = signal.signal_type == SignalType::Buy || signal.signal_type == SignalType::Short ||
                     signal.signal_type == SignalType::Rotational;
  if (!entry || method != kSpsPercentOfEquity || !instrument.stock_like()) return units;
  return affordable_units(instrument, signal, units, rules, account);
}

}  // namespace zir::sizing_detail
