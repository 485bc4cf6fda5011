/*
 * Works out which replay sources a provider can offer and folds them into one response.
 * build_capabilities_response does the waiting: it parses the provider, resolves the latest
 * completed session, lists the stored datasets and checks the bridge, running the slow steps on
 * the blocking pool. From those answers it fills inventories, which the resolvers turn into
 * capabilities and capabilities_response merges into overall dates, holes and an error. The
 * resolvers work from their arguments alone, and the fixed facts about each source come from the
 * single table in properties().
 */
#include "app/live/replay/capabilities.h"

#include <algorithm>
#include <chrono>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/instruments/session_resolution.h"

namespace quenlor::app {

namespace capabilities_detail {

// The latest completed session of the probe ticker's market, on the
// blocking pool (the trading-hours request waits on the network).
struct LatestCompletedSession {
  // The ticker and the moment are held by value, so once the job is moved to the pool it refers to
  // nothing in the coroutine that made it.
  zir::Ticker ticker;
  zir::UtcDateTime now;
  zir::TradingDate operator()() const {
    try {
      return zir::fetch_latest_completed_session(ticker, now);
    } catch (const std::exception& e) {
      // Rewrapping gives every standard exception from the lookup one AppError text with a common
      // prefix, so callers need to know only one error type for this step.
      throw AppError(std::string("failed to resolve latest completed replay session: ") + e.what());
    }
  }
};

// The stored datasets, read on the blocking pool.
struct StoredDatasets {
  std::filesystem::path root;
  std::vector<ReplayDatasetSummary> operator()() const { return list_replay_datasets(root); }
};

// Whether a provider's bridge answers, on the blocking pool (the check may
// probe the bridge).
template <class Provider>
struct ProviderConnected {
  // Shared ownership keeps the provider alive while the check runs on the pool, even if its slot
  // is given another one meanwhile. A null pointer counts as not connected.
  std::shared_ptr<Provider> provider;
  bool operator()() const { return provider != nullptr && provider->is_connected(); }
};

}  // namespace capabilities_detail

namespace {

using codec::JsonValue;

// The text members are views, so they must point at storage that outlives every use; properties()
// fills them from string literals and constants.
struct SourceProperties {
  std::string_view option_id;
  std::string_view label;
  ReplayFidelity fidelity;
  ReplaySuitability suitability;
  bool bounded_coverage;
  // Orders sources of one provider only: the lowest comes first among equally available ones.
  // Values repeat across providers, as both IB trades and Futu captured ticker have 0.
  std::uint8_t rank;
  std::string_view warning;  // empty: none
};

constexpr std::string_view kBarFillWarning =
    "Intraday-bar replay fully fills stop-market orders without trade-tick slippage";
constexpr std::string_view kNoFutuCoverage = "No verified local or provider-backed coverage is available for this Futu replay source";

// The switch has no default, which lets a compiler warn when a new enumerator lacks a row. The
// empty result after it is reached only by a value outside the listed enumerators.
SourceProperties properties(ReplayDatasetSource source) noexcept {
  switch (source) {
    case ReplayDatasetSource::IbHistoricalTrades:
      return {"historical_trades", "IB Historical Trades", ReplayFidelity::TradeTicks,
              ReplaySuitability::PaperLiveParity, false, 0, ""};
    case ReplayDatasetSource::IbHistoricalBars:
      return {"historical_bars", "IB Historical Intraday Bars", ReplayFidelity::IntradayBars,
              ReplaySuitability::ApproximatePaper, false, 1, kBarFillWarning};
    case ReplayDatasetSource::FutuCapturedTicker:
      return {"captured_ticker", "Futu Captured Ticker", ReplayFidelity::TradeTicks,
              ReplaySuitability::PaperLiveParity, true, 0,
              "Requires a local captured TICKER stream covering the selected range"};
    case ReplayDatasetSource::FutuRecentTickerCache:
      return {"recent_ticker_cache", "Futu Recent Ticker Cache", ReplayFidelity::RecentTradeTicks,
              ReplaySuitability::PaperLiveParity, true, 1,
              "Bounded to the verified recent cache window; not arbitrary historical coverage"};
    case ReplayDatasetSource::FutuHistoricalMinuteBars:
      return {"historical_minute_bars", "Futu Historical Intraday Bars", ReplayFidelity::IntradayBars,
              ReplaySuitability::ApproximatePaper, false, 2, kBarFillWarning};
  }
  return {};
}

JsonValue date_or_null(const std::optional<zir::TradingDate>& date) {
  return date ? JsonValue(zir::to_string(*date)) : JsonValue();
}

JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

}  // namespace

// Returns the first refusal text, looking at coverage before holes, or nullopt when every range
// passes. Empty lists pass.
std::optional<std::string> ReplaySourceInventory::validate() const {
  for (const auto& range : coverage) {
    if (auto refused = validate_session_range(range)) return refused;
  }
  for (const auto& range : holes) {
    if (auto refused = validate_session_range(range)) return refused;
  }
  return std::nullopt;
}

// Every key is written even when its value is missing; absent dates and an absent error become
// null, so the reader can rely on a fixed shape.
JsonValue to_json(const ReplayCapabilitiesResponse& response) {
  JsonValue out = JsonValue::object();
  out["earliestSelectableSession"] = date_or_null(response.earliest_selectable_session);
  out["latestSelectableSession"] = date_or_null(response.latest_selectable_session);
  out["sources"] = response.sources;
  out["knownHoles"] = response.known_holes;
  out["capabilityError"] = text_or_null(response.capability_error);
  return out;
}

// Only the first non-blank entry counts. For example {"  ", " $aapl "} skips the blank, trims the
// second, drops the "$" and gives AAPL.
zir::Ticker replay_session_probe_ticker(const std::optional<std::vector<std::string>>& tickers,
                                        const std::optional<std::string>& venue) {
  std::string symbol = "SPY";
  if (tickers) {
    for (const auto& entry : *tickers) {
      std::string_view text = codec::trim_unicode_white_space(entry);
      if (text.empty()) continue;
      while (!text.empty() && text.front() == '$') text.remove_prefix(1);
      symbol = ascii_upper(text);
      break;
    }
  }
  // The venue is matched by substring in lower case, so "HKEX" with 700 gives 700.HK. The symbol
  // is already upper-cased here, so an entry such as "700.hk" is recognised and does not get a
  // second suffix.
  if (venue && ascii_lower(*venue).find("hk") != std::string::npos && !symbol.ends_with(".HK")) symbol += ".HK";
  return zir::Ticker::symbol(std::move(symbol));
}

// Tolerates any shape of configuration: a null pointer, a non-object or a value of the wrong type
// is treated as not given, and the defaults of replay_session_probe_ticker take over.
zir::Ticker replay_session_probe_ticker_from_config(const JsonValue* config) {
  if (config == nullptr || !config->is_object()) return replay_session_probe_ticker(std::nullopt, std::nullopt);
  std::optional<std::vector<std::string>> tickers;
  if (const auto found = config->find("tickers"); found != config->end() && found->is_array()) {
    tickers.emplace();
    for (const auto& element : *found) {
      // Elements that are not strings are dropped one by one; if none remain, the list is empty
      // and the selected symbol below is used instead.
      if (element.is_string()) tickers->push_back(element.get<std::string>());
    }
  }
  if (!tickers || tickers->empty()) {
    auto selected = config->find("selectedSymbol");
    if (selected == config->end()) selected = config->find("selected_symbol");
    if (selected != config->end() && selected->is_string()) {
      tickers = std::vector<std::string>{selected->get<std::string>()};
    }
  }
  std::optional<std::string> venue;
  if (const auto found = config->find("venue"); found != config->end() && found->is_string()) {
    venue = found->get<std::string>();
  }
  return replay_session_probe_ticker(tickers, venue);
}

// Expects a valid date. Only the day is lowered until the result exists, so a month out of range
// could not be repaired: 2024-02-29 less 3 years is first 2021-02-29, then 2021-02-28.
zir::TradingDate years_before(zir::TradingDate date, int years) {
  zir::TradingDate out{date.year() - std::chrono::years(years), date.month(), date.day()};
  while (!out.ok()) out = zir::TradingDate{out.year(), out.month(), out.day() - std::chrono::days(1)};
  return out;
}

// Ranges are copied as stored, neither sorted nor merged. Coverage does not depend on futu_ready,
// so a source with local datasets stays selectable while the bridge is down.
ReplaySourceInventory futu_inventory_from_datasets(const std::vector<ReplayDatasetSummary>& datasets,
                                                   ReplayDatasetSource source, bool futu_ready) {
  ReplaySourceInventory out;
  for (const auto& summary : datasets) {
    if (summary.provider == ReplayProvider::Futu && summary.source == source) out.coverage.push_back(summary.range);
  }
  out.provider_ready = futu_ready;
  return out;
}

// Here coverage does hinge on the bridge: without it the list stays empty and
// resolve_futu_capability reports the source as unavailable. With it, a latest session of
// 2025-06-13 gives 2023-06-13 to 2025-06-13.
ReplaySourceInventory futu_minute_bar_inventory(zir::TradingDate latest_completed_session, bool futu_ready) {
  ReplaySourceInventory out;
  if (futu_ready) out.coverage.push_back({years_before(latest_completed_session, 2), latest_completed_session});
  out.provider_ready = futu_ready;
  return out;
}

// Availability is the inventory's provider_ready alone, and its coverage is not read. A null
// inventory means not ready, yet the three-year window is still filled in.
std::vector<ReplayCapability> resolve_tws_capabilities(zir::TradingDate latest_completed_session,
                                                       const ReplaySourceInventory* inventory) {
  const bool ready = inventory != nullptr && inventory->provider_ready;
  const auto make = [&](ReplayDatasetSource source, const char* unavailable) {
    const SourceProperties props = properties(source);
    ReplayCapability out;
    out.source = source;
    out.fidelity = props.fidelity;
    out.suitability = props.suitability;
    out.available = ready;
    out.earliest_selectable_session = years_before(latest_completed_session, 3);
    out.latest_selectable_session = latest_completed_session;
    if (!ready) out.unavailable_reason = unavailable;
    // The source's own warning goes in before the inventory's notes, because
    // capability_to_source_option shows only the first entry.
    if (!props.warning.empty()) out.warnings.emplace_back(props.warning);
    if (inventory != nullptr) {
      out.warnings.insert(out.warnings.end(), inventory->notes.begin(), inventory->notes.end());
      out.holes = inventory->holes;
    }
    return out;
  };
  return {make(ReplayDatasetSource::IbHistoricalTrades,
               "TWS historical trades are unavailable because TWS is not connected"),
          make(ReplayDatasetSource::IbHistoricalBars, "TWS historical bars are unavailable because TWS is not connected")};
}

// Unlike the TWS resolver, availability follows from having at least one covered range, and an
// unavailable result carries no dates.
ReplayCapability resolve_futu_capability(ReplayDatasetSource source, ReplayFidelity fidelity,
                                         ReplaySuitability suitability, const ReplaySourceInventory* inventory,
                                         std::string warning) {
  ReplayCapability out;
  out.source = source;
  out.fidelity = fidelity;
  out.suitability = suitability;
  if (!warning.empty()) out.warnings.push_back(std::move(warning));
  if (inventory == nullptr) {
    out.unavailable_reason = std::string(kNoFutuCoverage);
    return out;
  }
  out.warnings.insert(out.warnings.end(), inventory->notes.begin(), inventory->notes.end());
  out.holes = inventory->holes;
  if (inventory->coverage.empty()) {
    // Two reasons tell the cases apart: a running provider with nothing covered yet, and no
    // provider with nothing stored either.
    out.unavailable_reason = inventory->provider_ready
                                 ? std::string("This Futu replay source does not yet cover any selectable session dates")
                                 : std::string(kNoFutuCoverage);
    return out;
  }
  out.available = true;
  // Takes the outer bounds, since the ranges may come in any order and may overlap: 01-10..01-12
  // and 01-02..01-05 give 01-02 to 01-12. Days between ranges appear as holes only if the
  // inventory lists them.
  auto earliest = inventory->coverage.front().start_session;
  auto latest = inventory->coverage.front().end_session;
  for (const auto& range : inventory->coverage) {
    earliest = std::min(earliest, range.start_session);
    latest = std::max(latest, range.end_session);
  }
  out.earliest_selectable_session = earliest;
  out.latest_selectable_session = latest;
  return out;
}

std::vector<ReplayCapability> resolve_replay_capabilities(const ReplayCapabilityRequest& request) {
  // All four inventories are checked whichever provider is asked for, so one inverted range
  // refuses the whole request. Checking first means the resolvers only see ranges that passed.
  for (const auto* inventory : {&request.tws, &request.futu_captured_ticker, &request.futu_recent_ticker_cache,
                                &request.futu_historical_minute_bars}) {
    if (*inventory) {
      if (auto refused = (*inventory)->validate()) throw AppError(*refused);
    }
  }
  const auto ptr = [](const std::optional<ReplaySourceInventory>& inventory) {
    // The pointer refers into the request, which outlives the calls below; an absent inventory
    // becomes null, which the resolvers accept.
    return inventory ? &*inventory : nullptr;
  };
  std::vector<ReplayCapability> out;
  if (request.provider == ReplayProvider::Tws) {
    out = resolve_tws_capabilities(request.latest_completed_session, ptr(request.tws));
  } else {
    for (const auto& [source, inventory] :
         {std::pair{ReplayDatasetSource::FutuCapturedTicker, ptr(request.futu_captured_ticker)},
          std::pair{ReplayDatasetSource::FutuRecentTickerCache, ptr(request.futu_recent_ticker_cache)},
          std::pair{ReplayDatasetSource::FutuHistoricalMinuteBars, ptr(request.futu_historical_minute_bars)}}) {
      const SourceProperties props = properties(source);
      out.push_back(resolve_futu_capability(source, props.fidelity, props.suitability, inventory,
                                            std::string(props.warning)));
    }
  }
  // Availability outweighs rank. With captured ticker and cache unavailable, keys (1,0) and (1,1),
  // and minute bars available, key (0,2), minute bars come first. The order also decides which
  // reason capabilities_response reports.
  std::stable_sort(out.begin(), out.end(), [](const ReplayCapability& a, const ReplayCapability& b) {
    const auto key = [](const ReplayCapability& c) {
      return std::pair<std::uint8_t, std::uint8_t>(c.available ? 0 : 1, properties(c.source).rank);
    };
    return key(a) < key(b);
  });
  return out;
}

JsonValue capability_to_source_option(const ReplayCapability& capability) {
  const SourceProperties props = properties(capability.source);
  JsonValue out = JsonValue::object();
  out["id"] = props.option_id;
  out["source"] = props.option_id;
  out["providerSource"] = props.option_id;
  out["label"] = props.label;
  out["fidelity"] = wire_text(capability.fidelity);
  out["parityQualified"] = capability.suitability == ReplaySuitability::PaperLiveParity;
  out["boundedCoverage"] = props.bounded_coverage;
  out["earliestSelectableSession"] = date_or_null(capability.earliest_selectable_session);
  out["latestSelectableSession"] = date_or_null(capability.latest_selectable_session);
  out["warning"] = capability.warnings.empty() ? JsonValue() : JsonValue(capability.warnings.front());
  out["unavailableReason"] = text_or_null(capability.unavailable_reason);
  return out;
}

// The overall window spans the available sources if there are any, otherwise all of them, so a
// disconnected TWS still shows its dates alongside the error.
ReplayCapabilitiesResponse capabilities_response(const std::vector<ReplayCapability>& capabilities,
                                                 std::string_view fallback_error) {
  const bool any_available =
      std::any_of(capabilities.begin(), capabilities.end(), [](const auto& c) { return c.available; });
  ReplayCapabilitiesResponse out;
  for (const auto& capability : capabilities) {
    out.sources.push_back(capability_to_source_option(capability));
    // Comes after the push above, so an unavailable source is still listed with its reason but
    // cannot widen the window or add holes.
    if (any_available && !capability.available) continue;
    if (const auto& earliest = capability.earliest_selectable_session) {
      if (!out.earliest_selectable_session || *earliest < *out.earliest_selectable_session) {
        out.earliest_selectable_session = earliest;
      }
    }
    if (const auto& latest = capability.latest_selectable_session) {
      if (!out.latest_selectable_session || *latest > *out.latest_selectable_session) {
        out.latest_selectable_session = latest;
      }
    }
    for (const auto& hole : capability.holes) {
      out.known_holes.push_back(zir::to_string(hole.start_session) + ".." + zir::to_string(hole.end_session));
    }
  }
  if (!any_available) {
    // The first reason in the given order wins. The fallback text serves when no capability has
    // one, as with an empty list.
    for (const auto& capability : capabilities) {
      if (capability.unavailable_reason) {
        out.capability_error = capability.unavailable_reason;
        break;
      }
    }
    if (!out.capability_error) out.capability_error = std::string(fallback_error);
  }
  return out;
}

// The texts are taken by value so that they live in the coroutine frame across its suspensions;
// app is a reference and must outlive the coroutine.
boost::asio::awaitable<ReplayCapabilitiesResponse> build_capabilities_response(
    App& app, std::string provider_text, std::optional<std::vector<std::string>> tickers,
    std::optional<std::string> venue) {
  // Parsed before anything else, so an unknown provider text fails without waiting on the network
  // or the disk.
  const ReplayProvider provider = parse_frontend_provider(provider_text);
  capabilities_detail::LatestCompletedSession latest{
      replay_session_probe_ticker(tickers, venue),
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
  const zir::TradingDate latest_session = co_await app.runtime().blocking().run(std::move(latest));
  capabilities_detail::StoredDatasets stored{app_replay_root(app)};
  const std::vector<ReplayDatasetSummary> datasets = co_await app.runtime().blocking().run(std::move(stored));

  // A provider counts as ready while its slot holds one whose bridge is
  // started (the application keeps a provider in each slot from start-up,
  // connected once the bridge runs). The slot is held only to take the
  // provider.
  bool ready = false;
  // Without application state, ready stays false and the answer is still built: stored Futu
  // datasets remain on offer.
  if (auto state = app.try_state<AppState>()) {
    if (provider == ReplayProvider::Futu) {
      capabilities_detail::ProviderConnected<zir::FutuDataProvider> check;
      check.provider = *co_await state->futu_provider.lock();
      ready = co_await app.runtime().blocking().run(std::move(check));
    } else {
      capabilities_detail::ProviderConnected<zir::TWSDataProvider> check;
      check.provider = *co_await state->tws_provider.lock();
      ready = co_await app.runtime().blocking().run(std::move(check));
    }
  }

  if (provider == ReplayProvider::Futu) {
    ReplayCapabilityRequest request;
    request.futu_captured_ticker = futu_inventory_from_datasets(datasets, ReplayDatasetSource::FutuCapturedTicker, ready);
    request.futu_recent_ticker_cache =
        futu_inventory_from_datasets(datasets, ReplayDatasetSource::FutuRecentTickerCache, ready);
    request.futu_historical_minute_bars = futu_minute_bar_inventory(latest_session, ready);
    request.latest_completed_session = latest_session;
    request.provider = ReplayProvider::Futu;
    std::vector<ReplayCapability> capabilities;
    try {
      capabilities = resolve_replay_capabilities(request);
    } catch (const AppError& e) {
      ReplayCapabilitiesResponse refused;
      refused.capability_error = e.what();
      co_return refused;
    }
    co_return capabilities_response(capabilities, "No Futu replay source is available");
  }
  ReplaySourceInventory inventory;
  inventory.provider_ready = ready;
  // Skips resolve_replay_capabilities without loss: this inventory has no ranges to check, and the
  // two TWS sources share one availability and are built in rank order.
  co_return capabilities_response(resolve_tws_capabilities(latest_session, &inventory),
                                  "No TWS replay source is available");
}

}  // namespace quenlor::app
