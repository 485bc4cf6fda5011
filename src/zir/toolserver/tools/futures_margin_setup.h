#pragma once
// The collateral basis of every futures contract of a tool run (a broker's
// margin preview of one contract, or its full notional), the disclosures of
// those decisions, and the currency check every instrument of a run passes.
//
// Live preparation asks the provider for one preview per futures contract,
// strictly one after another, each limited to 45 seconds (a slow query is
// abandoned, not awaited). A frozen configuration from an earlier run is
// reused without asking anyone.
//
// Errors (ToolError), in the order they can arise:
//   "Point value not specified or invalid for futures contract: {ticker}"
//   "Futures contract {ticker} currency {cur|None} does not match capital_currency {CAP}; no FX conversion is configured"
//   "Futures margin preview required for {ticker}: {reason}"   (mode broker_preview)
//   the frozen configuration's check (validated_collateral_policy)
//   check_instrument_currency: "Runtime error: option contract accounting is
//   unsupported; ...", "Runtime error: currency of {ticker} could not be
//   established; ...", "Runtime error: {ticker} is priced in {cur}, capital
//   is {CAP}; mixed-currency strategies ..."
// Reasons of a failed preview: the provider's error text, "Broker futures
// margin preview timed out", "Broker margin preview ticker does not match
// {ticker}", "Broker margin currency {cur} does not match capital_currency
// {CAP}", "Broker margin preview account does not match margin_account", and
// the snapshot's own validation texts.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/capital/futures_collateral.h"
#include "zir/market/data_provider.h"
#include "zir/market/ticker.h"

namespace zir {
class ZirContext;
}

namespace zir::toolserver {

using Json = quenlor::jsonrpc::Json;

struct FuturesMarginSetup {
  std::vector<Json> disclosures;  // one per futures contract, in ticker order
  FuturesCollateralPolicy policy;
};

inline constexpr std::chrono::seconds kMarginPreviewTimeLimit{45};

// Live decisions (no frozen configuration).
FuturesMarginSetup prepare_futures_margins(std::shared_ptr<const DataProvider> provider, std::span<const Ticker> tickers,
                                           const std::optional<std::string>& account,
                                           const std::string& capital_currency, FuturesMarginMode mode,
                                           std::chrono::milliseconds time_limit = kMarginPreviewTimeLimit);

// The decisions of an earlier run, checked against this one.
FuturesMarginSetup frozen_futures_margins(const FuturesMarginConfig& config, std::span<const Ticker> tickers,
                                          const std::string& capital_currency,
                                          const std::optional<std::string>& account, FuturesMarginMode mode);

// The margins a request asks for: its frozen decisions replayed when it
// carries them, else decided live. The margin account is trimmed; a blank one
// is none.
FuturesMarginSetup request_futures_margins(const std::optional<FuturesMarginConfig>& frozen,
                                           std::shared_ptr<const DataProvider> provider,
                                           std::span<const Ticker> tickers,
                                           const std::optional<std::string>& margin_account,
                                           const std::string& capital_currency, FuturesMarginMode mode);

// The snapshot when it passes its own check, the capital currency (ignoring
// ASCII case) and the margin account (exactly, when one is given).
FuturesMarginSnapshot validate_margin_snapshot(FuturesMarginSnapshot snapshot,
                                               const std::optional<std::string>& account,
                                               const std::string& capital_currency);

// Writes the policy into the context's hidden options.
void apply_futures_margins(ZirContext& context, const FuturesCollateralPolicy& policy);

// The run's decisions in the form a later run accepts back:
// {"capital_currency", "decisions": {ticker: snapshot or null}}.
Json futures_margin_config_json(std::span<const Ticker> tickers, const FuturesCollateralPolicy& policy,
                                const std::string& capital_currency);

// The accounting currency rules: no option contracts; the instrument's
// currency must be known and equal to the capital currency.
void check_instrument_currency(const Ticker& ticker, const std::string& capital_currency);

// Trimmed and ASCII-upper-cased; "USD" when absent.
std::string capital_currency_of(const std::optional<std::string>& argument);

}  // namespace zir::toolserver
