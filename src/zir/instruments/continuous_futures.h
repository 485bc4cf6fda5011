#pragma once
// ContinuousFuturesProvider: continuous futures (ES=C1, ES=F, HSImain.HK)
// over a broker data provider (TWS or Futu) that only knows dated contracts.
//
// A request for a continuous symbol loads the roll calendar of its root
// (roll_calendar.h, cache allowed), plans the legs over the requested window
// (roll_planning.h; a stale plan reloads the calendar once without the
// cache and plans again), then for each leg in order: resolves the dated
// contract to a broker ticker, fetches its bars from the wrapped provider
// (the leg's span, the request's bar size, no adjustment, all hours, the
// request's zone text), cuts them to the leg's span in whole seconds (both
// ends included) and keeps the leg when bars are left. The legs are
// spliced: bars are appended in time order and a bar not later than the
// last appended one is dropped, so an earlier leg wins where legs overlap.
//
// Adjusted requests (any adjustment but None) with two legs or more are
// back-adjusted by price ratios: at each seam the ratio is the next leg's
// first open over this leg's last close (1 unless both are above 0); the
// latest leg keeps its prices and every earlier leg is scaled by the
// product of the ratios of all later seams. Volumes are never scaled. A
// seam whose |ln ratio| exceeds 0.5 is logged as
// "{ES=C1}: {ES=H26} -> {ES=M26} roll seam jumps {70.0}%".
//
// Every other request, and every other operation, passes to the wrapped
// provider unchanged.
//
// Errors: InterpreterError (Runtime) with these texts, besides the texts of
// RollCalendarError and RollPlanError, which are carried unchanged:
//   "continuous {L}: roll calendar unavailable: {construction failure}"
//   "continuous {L}: cannot resolve leg {contract}: {resolver's text}"
//   "continuous {L}: cannot fetch leg {contract}: {provider's error text}"
//   "{L}: no bars on any roll segment"
// and the column errors of a leg's series. L is the symbol's text form
// (ES=C1, HSI=C0.HK). A failing leg fails the whole request: no partial
// series is returned.
//
// Threads: the provider is immutable and serves concurrent requests without
// locks; the legs of one request are fetched one after the other.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zir/instruments/data_service.h"
#include "zir/market/futures_symbols.h"
#include "zir/instruments/roll_calendar.h"
#include "zir/market/data_provider.h"

namespace zir {

// Turns a leg's dated contract ("ES=H26") into a ticker of the broker;
// throws (any std::exception) with a message when it cannot.
using ContractResolver = std::function<Ticker(const std::string& contract)>;

// The bars of one leg, times in whole Unix seconds; six lists of one length.
struct LegBars {
  std::string contract;
  std::vector<std::int64_t> times;
  std::vector<double> open;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;
  std::vector<std::int64_t> volume;

  // Reads dates, volume (i64, else f64 rounded half away from zero), open,
  // high, low and close, in this order; the first failure is thrown.
  static LegBars from_ticker_data(std::string contract, const TickerData& data);

  // The bars with first <= time <= last, in their order.
  LegBars clipped(std::int64_t first, std::int64_t last) &&;

  std::size_t size() const noexcept { return times.size(); }
  bool operator==(const LegBars&) const = default;
};

// The spliced series; times increase strictly.
struct Splice {
  std::vector<std::int64_t> times;
  std::vector<double> open;
  std::vector<double> high;
  std::vector<double> low;
  std::vector<double> close;
  std::vector<std::int64_t> volume;

  bool operator==(const Splice&) const = default;
};

Splice splice_legs(std::string_view label, std::vector<LegBars> legs, AdjustType adjust_type);

class ContinuousFuturesProvider final : public DataProvider {
 public:
  // `loader` is the roll-calendar source, or the text of the failure that
  // kept it from being built (continuous requests then fail with it).
  using LoaderOrFailure = std::variant<std::shared_ptr<const RollCalendarLoader>, std::string>;

  ContinuousFuturesProvider(LoaderOrFailure loader, std::shared_ptr<DataProvider> inner,
                            ContractResolver resolver);

  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  std::shared_ptr<const FuturesMarginSnapshot> futures_margin(const Ticker& ticker,
                                                              const std::optional<std::string>& account) const override;
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override;
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override;
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override;
  std::vector<MarketIndex> get_available_indices() const noexcept override;
  std::vector<std::string> get_available_watchlists() const noexcept override;
  std::optional<FundamentalValue> get_fundamental_field(const Ticker& ticker, const std::string& field) const override;
  DataFeed* as_live_feed() const noexcept override;
  Brokerage* as_brokerage() const noexcept override;
  std::vector<Ticker> get_tickers_from_source(const TickerSource& source) const override;

  const std::shared_ptr<DataProvider>& inner() const noexcept { return inner_; }

 private:
  SharedTickerData stitch(const DataRequest& request, const ContinuousSymbol& symbol) const;

  LoaderOrFailure loader_;
  std::shared_ptr<DataProvider> inner_;
  ContractResolver resolver_;
};

// For the data sources "tws" and "futu" (exactly): the provider wrapped with
// a roll-calendar loader over `cache_dir` (given the credentials when there
// are any; a loader that cannot be built is held as its failure text). Any
// other source: the provider unchanged.
std::shared_ptr<DataProvider> wrap_continuous_futures_provider(
    std::shared_ptr<DataProvider> provider, std::string_view source, const std::filesystem::path& cache_dir,
    const std::optional<DataServiceCredentials>& credentials, ContractResolver resolver);

}  // namespace zir
