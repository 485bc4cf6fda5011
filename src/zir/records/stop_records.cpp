/*
 * Names the stop and exit enumerations for diagnostics, and cuts a batch stop request down to a
 * single ticker.
 */
#include "zir/records/stop_records.h"

namespace zir {

// These strings are also spelled out in the JSON tables of records_json.h for StopType, StopMode
// and ExitReason, so a rename has to be made in both. A value outside the enumeration gives "?".
std::string_view to_string(StopType type) noexcept {
  switch (type) {
    case StopType::StopTypeLoss: return "StopTypeLoss";
    case StopType::StopTypeProfit: return "StopTypeProfit";
    case StopType::StopTypeTrailing: return "StopTypeTrailing";
    case StopType::StopTypeNBar: return "StopTypeNBar";
  }
  return "?";
}

std::string_view to_string(StopMode mode) noexcept {
  switch (mode) {
    case StopMode::StopModeDisable: return "StopModeDisable";
    case StopMode::StopModePercent: return "StopModePercent";
    case StopMode::StopModeBars: return "StopModeBars";
    case StopMode::StopModePoint: return "StopModePoint";
    case StopMode::StopModeRisk: return "StopModeRisk";
  }
  return "?";
}

std::string_view to_string(ExitAtStop exit_at_stop) noexcept {
  switch (exit_at_stop) {
    case ExitAtStop::CheckOnlyTradeAndExitRegularTrade: return "CheckOnlyTradeAndExitRegularTrade";
    case ExitAtStop::CheckHLAndExitIntradayTrade: return "CheckHLAndExitIntradayTrade";
    case ExitAtStop::CheckHLAndExitNextRegularTrade: return "CheckHLAndExitNextRegularTrade";
  }
  return "?";
}

std::string_view to_string(ExitReason reason) noexcept {
  switch (reason) {
    case ExitReason::RegularExit: return "RegularExit";
    case ExitReason::MaxLoss: return "MaxLoss";
    case ExitReason::Profit: return "Profit";
    case ExitReason::Trail: return "Trail";
    case ExitReason::NBar: return "NBar";
    case ExitReason::Ruin: return "Ruin";
    case ExitReason::MarginCall: return "MarginCall";
    case ExitReason::DailyLossLimit: return "DailyLossLimit";
  }
  return "?";
}

// With amounts of 3 tickers by 500 bars, ticker 1 and bar_count 200 give the first 200 amounts of
// row 1.
StopSettings get_ith_stop(const StopSettings& stop, std::size_t ticker_index, std::size_t bar_count) {
  StopSettings cut = stop;
  // Without a ticker dimension ticker_index is ignored, so every ticker of the batch gets the same
  // amounts.
  if (stop.amount.rank() < 2) {
    cut.amount = stop.amount.narrow(0, 0, bar_count);
  } else {
    cut.amount = stop.amount.row(ticker_index).narrow(0, 0, bar_count);
  }
  return cut;
}

}  // namespace zir
