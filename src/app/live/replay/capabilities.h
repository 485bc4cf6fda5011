#pragma once
// Which replay sources a provider offers and over which sessions, for the
// web view's replay dialog (`replay_capabilities`), and the probe ticker
// whose market calendar decides the latest completed session.
//
//   source                       option id                label                            rank
//   ib_historical_trades         "historical_trades"      "IB Historical Trades"              0
//   ib_historical_bars           "historical_bars"        "IB Historical Intraday Bars"       1
//   futu_captured_ticker         "captured_ticker"        "Futu Captured Ticker"              0
//   futu_recent_ticker_cache     "recent_ticker_cache"    "Futu Recent Ticker Cache"          1
//   futu_historical_minute_bars  "historical_minute_bars" "Futu Historical Intraday Bars"     2
//
// TWS sources carry the window from three years before the latest
// completed session to it, available or not; Futu minute bars two years
// while the Futu provider runs; Futu ticker sources the coverage of the
// stored datasets of that source. Available sources come first.
//
//   ReplaySourceOption           {"id","source","providerSource","label","fidelity",
//                                 "parityQualified","boundedCoverage",
//                                 "earliestSelectableSession","latestSelectableSession",
//                                 "warning","unavailableReason"}
//   ReplayCapabilitiesResponse   {"earliestSelectableSession","latestSelectableSession",
//                                 "sources","knownHoles":["2024-01-02..2024-01-05"],
//                                 "capabilityError"}
//
// Errors: AppError: parse_frontend_provider's text, "failed to resolve
// latest completed replay session: {error}", the dataset listing's texts.
// An inverted stored range is no error: the response carries it as
// "capabilityError".

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/replay/dataset_store.h"
#include "app/live/replay/replay_records.h"
#include "zir/market/ticker.h"

namespace quenlor::app {

class App;

struct ReplaySourceInventory {
  std::vector<ReplaySessionRange> coverage;
  std::vector<ReplaySessionRange> holes;
  std::vector<std::string> notes;
  bool provider_ready = false;

  std::optional<std::string> validate() const;
};

struct ReplayCapability {
  std::vector<ReplaySessionRange> holes;
  std::vector<std::string> warnings;
  std::optional<std::string> unavailable_reason;
  std::optional<zir::TradingDate> earliest_selectable_session;
  std::optional<zir::TradingDate> latest_selectable_session;
  bool available = false;
  ReplaySuitability suitability = ReplaySuitability::PaperLiveParity;
  ReplayFidelity fidelity = ReplayFidelity::TradeTicks;
  ReplayDatasetSource source = ReplayDatasetSource::IbHistoricalTrades;
  bool operator==(const ReplayCapability&) const = default;
};

struct ReplayCapabilityRequest {
  std::optional<ReplaySourceInventory> tws;
  std::optional<ReplaySourceInventory> futu_captured_ticker;
  std::optional<ReplaySourceInventory> futu_recent_ticker_cache;
  std::optional<ReplaySourceInventory> futu_historical_minute_bars;
  zir::TradingDate latest_completed_session{};
  ReplayProvider provider = ReplayProvider::Tws;
};

struct ReplayCapabilitiesResponse {
  std::optional<zir::TradingDate> earliest_selectable_session;
  std::optional<zir::TradingDate> latest_selectable_session;
  codec::JsonValue sources = codec::JsonValue::array();
  std::vector<std::string> known_holes;
  std::optional<std::string> capability_error;
};
codec::JsonValue to_json(const ReplayCapabilitiesResponse& response);

// The first non-blank entry, "$" dropped and upper-cased ("SPY" without
// one); ".HK" appended when the venue names hk.
zir::Ticker replay_session_probe_ticker(const std::optional<std::vector<std::string>>& tickers,
                                        const std::optional<std::string>& venue);
// From a chart's data-source configuration: "tickers", else
// "selectedSymbol" (or, only when that key is absent, "selected_symbol"),
// and "venue".
zir::Ticker replay_session_probe_ticker_from_config(const codec::JsonValue* config);

// N years before a date, 29 February stepping back to the 28th.
zir::TradingDate years_before(zir::TradingDate date, int years);

ReplaySourceInventory futu_inventory_from_datasets(const std::vector<ReplayDatasetSummary>& datasets,
                                                   ReplayDatasetSource source, bool futu_ready);
ReplaySourceInventory futu_minute_bar_inventory(zir::TradingDate latest_completed_session, bool futu_ready);
std::vector<ReplayCapability> resolve_tws_capabilities(zir::TradingDate latest_completed_session,
                                                       const ReplaySourceInventory* inventory);
ReplayCapability resolve_futu_capability(ReplayDatasetSource source, ReplayFidelity fidelity,
                                         ReplaySuitability suitability, const ReplaySourceInventory* inventory,
                                         std::string warning);
// The capabilities in their final order; the first invalid inventory's
// text otherwise (thrown as AppError).
std::vector<ReplayCapability> resolve_replay_capabilities(const ReplayCapabilityRequest& request);
codec::JsonValue capability_to_source_option(const ReplayCapability& capability);
ReplayCapabilitiesResponse capabilities_response(const std::vector<ReplayCapability>& capabilities,
                                                 std::string_view fallback_error);

// The body of `replay_capabilities`. `latest_session` answers the latest
// completed session of the probe ticker (the trading-hours service with
// the built-in fallback); the replay root's datasets and the application
// state's provider slots decide the rest.
boost::asio::awaitable<ReplayCapabilitiesResponse> build_capabilities_response(
    App& app, std::string provider, std::optional<std::vector<std::string>> tickers, std::optional<std::string> venue);

}  // namespace quenlor::app
