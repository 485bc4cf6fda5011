/*
 * Builds the execution settings of a replay child in layers: the engine's defaults, then the
 * collateral policy frozen in the seed, then the session's own values and fixed paper-trading
 * choices. The last layer is assigned unconditionally, so neither defaults nor collateral can
 * alter it. Collateral that fails to decode or validate raises an AppError, and no configuration
 * is returned.
 */
#include "app/live/replay/execution_config.h"

#include <set>
#include <string>
#include <vector>

#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/instruments/futures_margin_json.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

// The first ticker decides for the whole list: a Futu HK security followed by a US one gives
// HkAuction. An empty list, or a Futu market other than HK and US, gives Disabled.
zir::AuctionRealization realization_of(std::span<const zir::Ticker> tickers) {
  if (tickers.empty()) return zir::AuctionRealization::Disabled;
  const zir::Ticker& first = tickers.front();
  if (first.if_ib_contract() != nullptr) return zir::AuctionRealization::NativeMoc;
  if (const auto* futu = first.if_futu_security()) {
    if (futu->market == zir::FutuMarket::HK) return zir::AuctionRealization::HkAuction;
    if (futu->market == zir::FutuMarket::US) return zir::AuctionRealization::TimedMarketNearClose;
  }
  return zir::AuctionRealization::Disabled;
}

}  // namespace

zir::LiveExecutionConfig replay_child_execution_config(const ReplayChildSessionSeed& seed,
                                                       std::span<const zir::Ticker> tickers, double capital) {
  zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
  const JsonValue& collateral = seed.collateral;
  if (collateral.is_null()) {
    log::warn("replay seed carries no frozen collateral policy; futures size from the script/default basis",
              {{"run_id", seed.run_id}});
  } else if (collateral.is_object()) {
    // Each collateral key is optional, and an absent one leaves the default in place.
    if (collateral.contains("margins")) {
      try {
        config.collateral_margins = codec::read_json_value<zir::FuturesMarginSnapshotMap>(JsonValue(collateral["margins"]));
      } catch (const std::exception& e) {
        throw AppError(std::string("invalid replay collateral margins: ") + e.what());
      }
      // Decoding does not replace this check: every snapshot has to pass its own validation before
      // the configuration can be used.
      for (const auto& [ticker, snapshot] : config.collateral_margins) {
        try {
          snapshot.validate();
        } catch (const std::exception& e) {
          throw AppError(e.what());
        }
      }
    }
    if (collateral.contains("full_notional")) {
      try {
        const auto names = codec::read_json_value<std::vector<std::string>>(JsonValue(collateral["full_notional"]));
        // The set drops duplicates, so ["A","B","A"] becomes two names, and it replaces the
        // default set instead of adding to it.
        config.collateral_full_notional = std::set<std::string>(names.begin(), names.end());
      } catch (const std::exception& e) {
        throw AppError(std::string("invalid replay collateral full-notional set: ") + e.what());
      }
    }
    if (collateral.contains("capital_currency") && collateral["capital_currency"].is_string()) {
      const std::string text = collateral["capital_currency"].get<std::string>();
      const std::string_view currency = codec::trim_unicode_white_space(text);
      // A value of " usd " is stored as "USD"; a blank or non-string one keeps the default
      // currency.
      if (!currency.empty()) config.capital_currency = ascii_upper(currency);
    }
  }
  config.run_id = seed.run_id;
  config.tickers.assign(tickers.begin(), tickers.end());
  // Replay is bound to no account, and together with allow_live false and PaperLive below this
  // holds whatever the defaults contain.
  config.account.reset();
  config.allocated_capital = capital;
  config.bar_size = seed.bar_size;
  config.allow_live = false;
  config.honor_script_trade_timing = seed.honor_script_trade_timing;
  config.allow_estimated_same_day_moc = seed.allow_estimated_same_day_moc;
  config.execution_mode = zir::ExecutionMode::PaperLive;
  config.auction_realization = realization_of(tickers);
  return config;
}

}  // namespace quenlor::app
