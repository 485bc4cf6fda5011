/*
 * Turns signal and mode enumerators into their names, as views of string literals that stay valid
 * for the whole program. The header's codec tables spell the same names separately, so a new
 * variant has to be added in both places.
 */
#include "zir/backtest/signal_records.h"

namespace zir {

std::string_view to_string(SignalType type) noexcept {
  switch (type) {
    case SignalType::Buy: return "Buy";
    case SignalType::Sell: return "Sell";
    case SignalType::Short: return "Short";
    case SignalType::Cover: return "Cover";
    case SignalType::ScaleIn: return "ScaleIn";
    case SignalType::ScaleOut: return "ScaleOut";
    case SignalType::StopSell: return "StopSell";
    case SignalType::StopCover: return "StopCover";
    case SignalType::Rotational: return "Rotational";
  }
  // Reached only by a number outside the enumeration, such as 0, since the variants start at 1.
  return "SignalType";
}

std::string_view to_string(SignalStatus status) noexcept {
  switch (status) {
    case SignalStatus::Pending: return "Pending";
    case SignalStatus::Executed: return "Executed";
    case SignalStatus::Skipped: return "Skipped";
  }
  return "SignalStatus";
}

// Has no fallback name: any number other than Long's 0 reads as Short.
std::string_view to_string(PositionType type) noexcept { return type == PositionType::Long ? "Long" : "Short"; }

std::string_view to_string(BacktestMode mode) noexcept {
  switch (mode) {
    case BacktestMode::Regular: return "Regular";
    case BacktestMode::RegularRaw: return "RegularRaw";
    case BacktestMode::RegularRawMulti: return "RegularRawMulti";
    case BacktestMode::RegularRaw2: return "RegularRaw2";
    case BacktestMode::RegularRaw2Multi: return "RegularRaw2Multi";
    case BacktestMode::Rotational: return "Rotational";
  }
  return "BacktestMode";
}

}  // namespace zir
