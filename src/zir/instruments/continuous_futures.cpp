/*
 * Turns one request for a continuous symbol into several requests for dated contracts and joins
 * the answers into one series. stitch drives the work: it obtains a plan, passes each fetched leg
 * through LegBars::from_ticker_data and clipped, and hands the surviving legs to splice_legs,
 * whose lists become the returned TickerData. Each stage relies on the one before it: equal column
 * lengths and representable times are checked on entry, so the later loops index without further
 * tests. The remaining methods forward to the wrapped provider.
 */
#include "zir/instruments/continuous_futures.h"

#include <new>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/instruments/roll_planning.h"
#include "zir/instruments/warnings.h"

namespace zir {
namespace {

// Flattens a column and copies it out, so the leg owns its numbers independently of the fetched
// data. An ArrayError is rethrown as an InterpreterError with the same text, the error type
// callers of this provider are told to expect.
template <class T>
std::vector<T> leg_column_values(const Array& column) {
  try {
    const std::span<const T> values = column.flatten().values<T>();
    return std::vector<T>(values.begin(), values.end());
  } catch (const ArrayError& error) {
    throw InterpreterError::runtime(error.what());
  }
}

// f64 to i64 as a cast from a rounded float: halves away from zero, NaN to
// 0, saturated at the ends of the range.
std::int64_t rounded_volume(double value) {
  // NaN has to be dealt with first: it fails both range comparisons below and would reach the
  // integer cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // As a double this literal is 2^63, one more than the largest int64, so >= stops the first value
  // that no longer fits. Casting an out-of-range double is undefined, hence the clamping before
  // the cast.
  if (rounded >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::string seam_percent_text(double ratio) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", (ratio - 1.0) * 100.0);
  return buffer;
}

// The pieces are joined without separators except before the cause, so `what` must bring its own
// leading colon and trailing space. With "ES=C1", ": cannot fetch leg ", "ES=H26" and "no data"
// the text is "continuous ES=C1: cannot fetch leg ES=H26: no data".
InterpreterError continuous_error(std::string_view label, std::string_view what, std::string_view contract,
                                  std::string_view cause) {
  std::string message = "continuous ";
  message.append(label).append(what).append(contract).append(": ").append(cause);
  return InterpreterError::runtime(std::move(message));
}

}  // namespace

// Columns are converted one by one and validated before the leg is returned, so a LegBars built
// here has lists of equal length and times that convert to UtcDateTime. stitch depends on the
// second point when it turns seconds back into dates.
LegBars LegBars::from_ticker_data(std::string contract, const TickerData& data) {
  LegBars leg;
  leg.contract = std::move(contract);
  leg.times = leg_column_values<std::int64_t>(data.dates);
  for (const std::int64_t seconds : leg.times) {
    if (!utc_from_unix_seconds(seconds)) {
      throw InterpreterError::runtime("Bar time out of range: " + std::to_string(seconds));
    }
  }
  // Volume may arrive as floating point; it is rounded per bar because the spliced series carries
  // integers. Any other dtype is read directly as int64.
  if (data.volume.dtype() == DType::F64) {
    const std::vector<double> volume = leg_column_values<double>(data.volume);
    leg.volume.reserve(volume.size());
    for (const double value : volume) leg.volume.push_back(rounded_volume(value));
  } else {
    leg.volume = leg_column_values<std::int64_t>(data.volume);
  }
  leg.open = leg_column_values<double>(data.open);
  leg.high = leg_column_values<double>(data.high);
  leg.low = leg_column_values<double>(data.low);
  leg.close = leg_column_values<double>(data.close);
  // clipped and splice_legs use an index into times for all the other lists without bounds checks,
  // so a length mismatch has to end here.
  const std::size_t n = leg.times.size();
  if (leg.volume.size() != n || leg.open.size() != n || leg.high.size() != n || leg.low.size() != n ||
      leg.close.size() != n) {
    throw InterpreterError::runtime("Bar columns differ in length");
  }
  return leg;
}

// Callable only on an expiring leg, since it may move the contents out. Both bounds are inclusive:
// times 100, 200, 300 clipped to 200..300 keep the last two bars. Order is preserved, and an empty
// result is returned as such, not treated as an error.
LegBars LegBars::clipped(std::int64_t first, std::int64_t last) && {
  std::size_t kept = 0;
  // Counting first serves two ends: an untouched leg can be moved out whole, and otherwise each
  // list is reserved at its exact final size.
  for (const std::int64_t t : times) kept += (first <= t && t <= last) ? 1 : 0;
  if (kept == times.size()) return std::move(*this);
  LegBars out;
  out.contract = std::move(contract);
  out.times.reserve(kept);
  out.open.reserve(kept);
  out.high.reserve(kept);
  out.low.reserve(kept);
  out.close.reserve(kept);
  out.volume.reserve(kept);
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i] < first || times[i] > last) continue;
    out.times.push_back(times[i]);
    out.open.push_back(open[i]);
    out.high.push_back(high[i]);
    out.low.push_back(low[i]);
    out.close.push_back(close[i]);
    out.volume.push_back(volume[i]);
  }
  return out;
}

// Expects the legs in time order, oldest first; it does not sort them. Factors are worked out over
// all the seams before any bar is appended, because the factor of the oldest leg depends on the
// newest seam.
Splice splice_legs(std::string_view label, std::vector<LegBars> legs, AdjustType adjust_type) {
  // Empty legs must go before the seams are measured: back() and front() on an empty list are
  // undefined. Removing them also makes the legs on either side neighbours, so the ratio is taken
  // between bars that exist.
  std::erase_if(legs, [](const LegBars& leg) { return leg.times.empty(); });
  if (legs.empty()) throw InterpreterError::runtime(std::string(label) + ": no bars on any roll segment");

  std::vector<double> factors(legs.size(), 1.0);
  if (adjust_type != AdjustType::None && legs.size() >= 2) {
    // Walks from the last but one leg down to the first; the test-then-decrement form ends at 0
    // without wrapping the unsigned index. Suppose leg A closes at 100, B opens at 102 and closes
    // at 200, and C opens at 210. The B-C ratio is 1.05 and the A-B ratio 1.02, so the factors are
    // 1 for C, 1.05 for B and 1.05 * 1.02 = 1.071 for A.
    for (std::size_t k = legs.size() - 1; k-- > 0;) {
      const double last_close = legs[k].close.back();
      const double next_open = legs[k + 1].open.front();
      double ratio = 1.0;
      // A price that is not a finite number says nothing of the seam, as a
      // zero says nothing: scaled by it, every earlier bar would be lost.
      if (last_close > 0.0 && next_open > 0.0 && std::isfinite(last_close) && std::isfinite(next_open)) {
        ratio = next_open / last_close;
      }
      // The logarithm treats rises and falls alike: the limit of 0.5 is crossed above a ratio of
      // about 1.65 or below about 0.61. This only warns; the ratio is still applied.
      if (std::abs(std::log(ratio)) > 0.5) {
        std::string message(label);
        message.append(": ")
            .append(legs[k].contract)
            .append(" -> ")
            .append(legs[k + 1].contract)
            .append(" roll seam jumps ")
            .append(seam_percent_text(ratio))
            .append("%");
        warn_instruments(message);
      }
      // factors[k + 1] already holds the product of all later seams, which is why the loop must
      // run backwards.
      factors[k] = factors[k + 1] * ratio;
    }
  }

  Splice out;
  std::size_t total = 0;
  // An upper bound, as overlapping bars are dropped below.
  for (const LegBars& leg : legs) total += leg.size();
  out.times.reserve(total);
  out.open.reserve(total);
  out.high.reserve(total);
  out.low.reserve(total);
  out.close.reserve(total);
  out.volume.reserve(total);
  for (std::size_t k = 0; k < legs.size(); ++k) {
    const LegBars& leg = legs[k];
    const double factor = factors[k];
    for (std::size_t i = 0; i < leg.size(); ++i) {
      // Compares with the last bar kept, not with the leg's own previous bar. If one leg ends at
      // 300 and the next starts at 300 and 400, only 400 is taken from the second. Repeated or
      // backward times inside a single leg are dropped too, so the result increases strictly for
      // any input.
      if (!out.times.empty() && leg.times[i] <= out.times.back()) continue;
      out.times.push_back(leg.times[i]);
      out.open.push_back(leg.open[i] * factor);
      out.high.push_back(leg.high[i] * factor);
      out.low.push_back(leg.low[i] * factor);
      out.close.push_back(leg.close[i] * factor);
      out.volume.push_back(leg.volume[i]);
    }
  }
  return out;
}

// `inner` must not be null: the methods dereference it without a test.
ContinuousFuturesProvider::ContinuousFuturesProvider(LoaderOrFailure loader, std::shared_ptr<DataProvider> inner,
                                                     ContractResolver resolver)
    : loader_(std::move(loader)), inner_(std::move(inner)), resolver_(std::move(resolver)) {}

SharedTickerData ContinuousFuturesProvider::get_ticker_data(const DataRequest& request) const {
  const std::optional<ContinuousSymbol> symbol = continuous_symbol_of(request.ticker);
  if (!symbol) return inner_->get_ticker_data(request);
  return stitch(request, *symbol);
}

// Runs in four steps: plan, fetch, splice, label. Any leg that cannot be resolved or fetched
// throws out of the loop, while a leg that merely has no bars in its span is skipped; splice_legs
// fails if none remain.
SharedTickerData ContinuousFuturesProvider::stitch(const DataRequest& request, const ContinuousSymbol& symbol) const {
  const std::string label = symbol.to_string();
  // A loader that could not be built is reported only now, when a continuous symbol really needs
  // it.
  if (const std::string* failure = std::get_if<std::string>(&loader_)) {
    throw InterpreterError::runtime("continuous " + label + ": roll calendar unavailable: " + *failure);
  }
  const RollCalendarLoader& loader = *std::get<std::shared_ptr<const RollCalendarLoader>>(loader_);

  std::vector<PlannedSegment> plan;
  try {
    RollCalendar calendar = loader.load_with(symbol.root, true);
    // The inner handler deals only with a stale plan, and only once. Other plan errors, and
    // whatever the reload or second plan throws, leave it and are converted by the outer handlers,
    // so a calendar that is still stale after the reload cannot cause a loop.
    try {
      plan = plan_segments(calendar, symbol.offset, request.start_date, request.end_date);
    } catch (const RollPlanError& error) {
      if (error.kind() != RollPlanError::Kind::Stale) throw;
      calendar = loader.load_with(symbol.root, false);
      plan = plan_segments(calendar, symbol.offset, request.start_date, request.end_date);
    }
  } catch (const RollCalendarError& error) {
    throw InterpreterError::runtime(error.what());
  } catch (const RollPlanError& error) {
    throw InterpreterError::runtime(error.what());
  }

  std::vector<LegBars> legs;
  legs.reserve(plan.size());
  for (const PlannedSegment& segment : plan) {
    Ticker ticker;
    try {
      ticker = resolver_(segment.contract);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      throw continuous_error(label, ": cannot resolve leg ", segment.contract, error.what());
    }
    // A segment without an end runs to the end of the request.
    const UtcDateTime leg_end = segment.end.value_or(request.end_date);
    // Legs are requested unadjusted because splice_legs applies the request's adjustment itself;
    // prices already adjusted would distort the seam ratios.
    DataRequest leg_request{std::move(ticker), segment.start, leg_end, request.bar_size, AdjustType::None, false,
                            request.timezone};
    SharedTickerData fetched;
    try {
      fetched = inner_->get_ticker_data(leg_request);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      throw continuous_error(label, ": cannot fetch leg ", segment.contract, error.what());
    }
    // A null result is treated as a failed fetch, since the next statement dereferences it.
    if (!fetched) throw continuous_error(label, ": cannot fetch leg ", segment.contract, "no data");
    // Bars outside the planned span must not survive: the seam ratio uses the leg's very last
    // close and first open, so one stray bar at either end would rescale all earlier legs.
    LegBars leg = LegBars::from_ticker_data(segment.contract, *fetched)
                      .clipped(unix_seconds(segment.start), unix_seconds(leg_end));
    if (!leg.times.empty()) legs.push_back(std::move(leg));
  }

  Splice splice = splice_legs(label, std::move(legs), request.adjust_type);
  std::vector<UtcDateTime> dates;
  dates.reserve(splice.times.size());
  // from_ticker_data has already rejected times that do not convert, so the fallback value is not
  // reached.
  for (const std::int64_t seconds : splice.times) dates.push_back(utc_from_unix_seconds(seconds).value_or(UtcDateTime{}));
  SharedTickerData result =
      TickerData::from_lists(std::move(splice.open), std::move(splice.high), std::move(splice.low),
                             std::move(splice.close), std::move(splice.volume), dates, request.bar_size,
                             request.adjust_type);
  // Point value and tick size come from the continuous symbol that was requested, not from any of
  // the dated legs.
  TickerData& writable = make_writable(result);
  writable.point_value = zir::point_value(request.ticker);
  writable.tick_size = zir::tick_size(request.ticker);
  return result;
}

std::shared_ptr<const FuturesMarginSnapshot> ContinuousFuturesProvider::futures_margin(
    const Ticker& ticker, const std::optional<std::string>& account) const {
  return inner_->futures_margin(ticker, account);
}

std::vector<Ticker> ContinuousFuturesProvider::get_index_tickers(const MarketIndex& index) const {
  return inner_->get_index_tickers(index);
}

std::vector<Ticker> ContinuousFuturesProvider::get_watchlist_tickers(const std::string& name) const {
  return inner_->get_watchlist_tickers(name);
}

std::pair<UtcDateTime, UtcDateTime> ContinuousFuturesProvider::get_ticker_date_range(const Ticker& ticker) const {
  return inner_->get_ticker_date_range(ticker);
}

bool ContinuousFuturesProvider::has_ticker_data(const Ticker& ticker, BarSize bar_size) const {
  return inner_->has_ticker_data(ticker, bar_size);
}

std::vector<MarketIndex> ContinuousFuturesProvider::get_available_indices() const noexcept {
  return inner_->get_available_indices();
}

std::vector<std::string> ContinuousFuturesProvider::get_available_watchlists() const noexcept {
  return inner_->get_available_watchlists();
}

std::optional<FundamentalValue> ContinuousFuturesProvider::get_fundamental_field(const Ticker& ticker,
                                                                                 const std::string& field) const {
  return inner_->get_fundamental_field(ticker, field);
}

DataFeed* ContinuousFuturesProvider::as_live_feed() const noexcept { return inner_->as_live_feed(); }

Brokerage* ContinuousFuturesProvider::as_brokerage() const noexcept { return inner_->as_brokerage(); }

// A source that is not an index is taken to be a watchlist and dereferenced without a test, so a
// further kind of TickerSource would need its own branch here.
std::vector<Ticker> ContinuousFuturesProvider::get_tickers_from_source(const TickerSource& source) const {
  if (const MarketIndex* index = source.if_index()) return inner_->get_index_tickers(*index);
  return inner_->get_watchlist_tickers(*source.if_watchlist());
}

// Construction trouble with the calendar does not stop the wrapping: the error text takes the
// loader's place, and requests for ordinary tickers keep working.
std::shared_ptr<DataProvider> wrap_continuous_futures_provider(
    std::shared_ptr<DataProvider> provider, std::string_view source, const std::filesystem::path& cache_dir,
    const std::optional<DataServiceCredentials>& credentials, ContractResolver resolver) {
  if (source != "tws" && source != "futu") return provider;
  ContinuousFuturesProvider::LoaderOrFailure loader;
  try {
    auto built = std::make_shared<RollCalendarLoader>(cache_dir);
    // Credentials have to be set before the next line, which gives the loader away as a pointer to
    // const.
    if (credentials) built->with_auth(credentials->access_token, credentials->email);
    loader = std::shared_ptr<const RollCalendarLoader>(std::move(built));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    loader = std::string(error.what());
  }
  return std::make_shared<ContinuousFuturesProvider>(std::move(loader), std::move(provider), std::move(resolver));
}

}  // namespace zir
