/*
 * Turns a collateral policy into two JSON texts and stores them as options of a script context; a
 * configuration is first validated into such a policy, and only the result is stored.
 */
#include "zir/instruments/futures_margin_context.h"

#include "zir/context/zir_context.h"
#include "zir/instruments/futures_margin_json.h"

namespace zir {

void apply_to_context(const FuturesCollateralPolicy& policy, ZirContext& context) {
  // Both texts are built before either option is set.
  std::string snapshots = futures_margin_snapshots_json(policy.snapshots);
  std::string full_notional = futures_full_notional_json(policy.full_notional);
  // With both texts ready, a failure while building one cannot leave a new snapshot option beside
  // an old full-notional one.
  context.set_option(std::string(kFuturesMarginSnapshotsOption), Value(std::move(snapshots)));
  context.set_option(std::string(kFuturesFullNotionalOption), Value(std::move(full_notional)));
}

void apply_futures_margin_config(ZirContext& context, const FuturesMarginConfig& config,
                                 std::span<const Ticker> tickers, std::string_view capital_currency,
                                 const std::optional<std::string>& account, FuturesMarginMode mode) {
  const FuturesCollateralPolicy policy = config.validated_policy(tickers, capital_currency, account, mode);
  apply_to_context(policy, context);
}

}  // namespace zir
