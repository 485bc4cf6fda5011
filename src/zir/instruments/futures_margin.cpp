/*
 * Checks frozen margin decisions against a run and extracts the broker snapshots that apply to it.
 * For each futures ticker, validated_snapshots settles the contract's currency, finds the
 * decision, tests it against the mode, and only then has the snapshot validate itself and compares
 * it with the request. Failures all leave through one helper as a runtime InterpreterError, so a
 * caller gets either a complete map or an exception. Full-notional tickers are left out of that
 * map.
 */
#include "zir/instruments/futures_margin.h"

#include <cmath>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

using instruments_text::equals_ignoring_ascii_case;
using instruments_text::is_blank;

// The isfinite test is needed for infinity, which would pass the comparison with zero; NaN fails
// both.
bool positive_finite(double value) noexcept { return std::isfinite(value) && value > 0; }

// Finite, not negative (negative zero passes) and below 1e100.
bool plausible_commission(double value) noexcept { return std::isfinite(value) && value >= 0 && value < 1e100; }

[[noreturn]] void margin_failure(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// The currency a futures ticker is priced in: its futures terms', else the
// synthesised terms', else an Interactive Brokers contract's own.
std::optional<std::string> margin_contract_currency(const Ticker& ticker) {
  // A blank currency counts as missing here and in the next step, so the search moves on to the
  // next source instead of stopping at an empty text.
  if (const FuturesMeta* meta = futures_meta(ticker); meta != nullptr && meta->currency && !is_blank(*meta->currency)) {
    return meta->currency;
  }
  if (std::optional<FuturesMeta> synthesized = synthesized_futures_meta(ticker);
      synthesized && synthesized->currency && !is_blank(*synthesized->currency)) {
    return std::move(synthesized->currency);
  }
  // This last source is returned without a blank test; validated_snapshots still refuses a blank
  // currency, because the capital currency it compares with is known not to be blank.
  if (const IbContract* contract = ticker.if_ib_contract()) return contract->currency;
  return std::nullopt;
}

}  // namespace

std::string_view futures_margin_mode_display_name(FuturesMarginMode mode) noexcept {
  switch (mode) {
    case FuturesMarginMode::Auto: return "Auto";
    case FuturesMarginMode::BrokerPreview: return "BrokerPreview";
    case FuturesMarginMode::FullNotional: return "FullNotional";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. Leaving out a
  // default case lets the compiler warn when a new mode is not handled.
  return "Auto";
}

std::string_view futures_margin_mode_text(FuturesMarginMode mode) noexcept {
  switch (mode) {
    case FuturesMarginMode::Auto: return "auto";
    case FuturesMarginMode::BrokerPreview: return "broker_preview";
    case FuturesMarginMode::FullNotional: return "full_notional";
  }
  return "auto";
}

void FuturesMarginSnapshot::validate() const {
  if (commission_estimate) {
    const FuturesCommissionEstimate& estimate = *commission_estimate;
    // Two empty currencies match each other here; the blank test on the snapshot's own currency
    // further down is what rejects them.
    if (!plausible_commission(estimate.long_per_contract) || !plausible_commission(estimate.short_per_contract) ||
        !equals_ignoring_ascii_case(estimate.currency, currency) || is_blank(estimate.source)) {
      margin_failure("Invalid futures commission estimate or currency provenance");
    }
  }
  if (!positive_finite(long_initial) || !positive_finite(short_initial) || !positive_finite(long_maintenance) ||
      !positive_finite(short_maintenance)) {
    margin_failure("Futures margin preview must contain positive finite initial and maintenance amounts");
  }
  if (is_blank(currency) || is_blank(account) || is_blank(requested_ticker) || is_blank(contract) || is_blank(source)) {
    margin_failure("Futures margin preview lacks account, currency or contract provenance");
  }
  if (currency_conversion) {
    const FuturesMarginCurrencyConversion& conversion = *currency_conversion;
    if (!positive_finite(conversion.source_per_target) || is_blank(conversion.source_currency) ||
        !equals_ignoring_ascii_case(conversion.target_currency, currency)) {
      margin_failure("Invalid futures margin currency conversion provenance");
    }
  }
}

FuturesMarginSnapshotMap FuturesMarginConfig::validated_snapshots(std::span<const Ticker> tickers,
                                                                  std::string_view capital,
                                                                  const std::optional<std::string>& account,
                                                                  FuturesMarginMode mode) const {
  // Runs before the loop, so a mismatch is reported even when the run has no futures tickers at
  // all.
  if (is_blank(capital_currency) || !equals_ignoring_ascii_case(capital_currency, capital)) {
    margin_failure("Frozen futures margin capital_currency does not match the strategy");
  }
  FuturesMarginSnapshotMap out;
  for (const Ticker& ticker : tickers) {
    if (!ticker.is_futures()) continue;
    const std::string key = ticker.to_string();

    // Checked before the decision is looked up, so the currency must match for full-notional
    // contracts too, and an unknown currency is refused like a wrong one.
    const std::optional<std::string> contract_currency = margin_contract_currency(ticker);
    if (!contract_currency || !equals_ignoring_ascii_case(*contract_currency, capital)) {
      margin_failure("Futures contract " + key + " currency does not match capital_currency " + std::string(capital));
    }

    const auto decision = decisions.find(key);
    // A missing key and a null value differ: the first is an error, the second is a deliberate
    // choice of full notional.
    if (decision == decisions.end()) margin_failure("Frozen futures margin config has no decision for " + key);
    const bool has_snapshot = decision->second.has_value();
    // Auto matches neither half and so accepts both kinds. A null decision fails under
    // BrokerPreview, and a snapshot fails under FullNotional.
    if ((mode == FuturesMarginMode::BrokerPreview && !has_snapshot) ||
        (mode == FuturesMarginMode::FullNotional && has_snapshot)) {
      margin_failure("Frozen futures margin decision for " + key + " conflicts with futures_margin_mode " +
                     std::string(futures_margin_mode_display_name(mode)));
    }
    if (!has_snapshot) continue;

    const FuturesMarginSnapshot& snapshot = *decision->second;
    snapshot.validate();
    // Catches a snapshot filed under the wrong key, for example one requested for ES=F but stored
    // for NQ=F.
    if (snapshot.requested_ticker != key) {
      margin_failure("Frozen futures margin snapshot for " + snapshot.requested_ticker + " cannot be applied to " +
                     key);
    }
    // Currencies match regardless of case, so "usd" fits "USD", but the account must match exactly
    // and is compared only when one is given.
    if (!equals_ignoring_ascii_case(snapshot.currency, capital) || (account && snapshot.account != *account)) {
      margin_failure("Frozen futures margin account or currency does not match the request");
    }
    // A ticker listed twice simply stores the same snapshot again.
    out.insert_or_assign(key, snapshot);
  }
  return out;
}

}  // namespace zir
