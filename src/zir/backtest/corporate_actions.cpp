/*
 * Flattens an applied corporate action into its reported form, copying the factor, source and
 * counts unchanged and turning the ticker and time into text.
 */
#include "zir/backtest/corporate_actions.h"

namespace zir {

std::string rfc3339_with_utc_offset(UtcDateTime time) {
  std::string text = format_rfc3339_utc(time);
  // Only a trailing Z is swapped for the equal numeric offset; empty text or another ending passes
  // through unchanged.
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text.append("+00:00");
  }
  return text;
}

AppliedCorporateActionReport AppliedCorporateActionReport::of(const AppliedCorporateAction& applied) {
  AppliedCorporateActionReport report;
  report.symbol = applied.action.ticker.to_string();
  report.effective_at = rfc3339_with_utc_offset(applied.action.effective_at);
  report.factor = applied.action.factor;
  report.source = applied.action.source;
  report.positions_adjusted = applied.positions_adjusted;
  report.shares_before = applied.shares_before;
  report.shares_after = applied.shares_after;
  return report;
}

}  // namespace zir
