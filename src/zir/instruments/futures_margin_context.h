#pragma once
// Storing a futures collateral policy in a script context, where the
// backtester reads it back: two text options, always both, replacing earlier
// values (futures_margin.h names them).
//
// Errors: apply_futures_margin_config throws the InterpreterError of
// FuturesMarginConfig::validated_policy and then leaves the context
// unchanged.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zir/instruments/futures_margin.h"

namespace zir {

class ZirContext;

// Sets the snapshot option ("{}" when there is none), then the full-notional
// option ("[]" when there is none).
void apply_to_context(const FuturesCollateralPolicy& policy, ZirContext& context);

// Validates the configuration against the run (validated_policy) and stores
// the policy in the context.
void apply_futures_margin_config(ZirContext& context, const FuturesMarginConfig& config,
                                 std::span<const Ticker> tickers, std::string_view capital_currency,
                                 const std::optional<std::string>& account, FuturesMarginMode mode);

}  // namespace zir
