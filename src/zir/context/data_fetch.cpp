// Making a ticker or a ticker batch current: requests, the request cache,
// concurrent fetches, batch assembly and fetch progress.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "zir/context/column_ops.h"
#include "zir/context/data_log.h"
#include "zir/context/bar_batch_memo.h"
#include "zir/context/data_side.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

const DataProvider& require_provider(const std::shared_ptr<DataProvider>& provider) {
  if (!provider) throw InterpreterError::runtime("No data provider");
  return *provider;
}

// The column with `count` pad bars after its last bar: 0 in integer columns
// (dates and volume), NaN in float columns.
Array pad_end(const Array& column, std::size_t count) {
  try {
    return context_detail::append_fill(column, count, std::numeric_limits<double>::quiet_NaN());
  } catch (const ArrayError& error) {
    throw InterpreterError::runtime("Failed to pad tensor: " + std::string(error.what()));
  }
}

std::size_t bars_of(const TickerData& data) { return data.dates.shape().last_dim(); }

// One row per ticker, each padded at its end to the longest; only the six
// bar columns, the call's bar size and the split adjustment.
std::shared_ptr<const BarColumns> combine_batch(std::span<const SharedTickerData> series, BarSize bar_size) {
  std::size_t width = 0;
  for (const SharedTickerData& data : series) width = std::max(width, bars_of(*data));

  using Column = Array TickerData::*;
  static constexpr Column kColumns[] = {&TickerData::open,  &TickerData::high,   &TickerData::low,
                                        &TickerData::close, &TickerData::volume, &TickerData::dates};
  std::array<Array, 6> stacked;
  context_detail::for_each_column(std::size(kColumns), [&](std::size_t c) {
    std::vector<Array> rows;
    rows.reserve(series.size());
    for (const SharedTickerData& data : series) rows.push_back(pad_end((*data).*kColumns[c], width - bars_of(*data)));
    try {
      stacked[c] = Array::stack(rows);
    } catch (const ArrayError& error) {
      throw InterpreterError(error);
    }
  });
  auto combined = std::make_shared<BarColumns>();
  combined->open = std::move(stacked[0]);
  combined->high = std::move(stacked[1]);
  combined->low = std::move(stacked[2]);
  combined->close = std::move(stacked[3]);
  combined->volume = std::move(stacked[4]);
  combined->dates = std::move(stacked[5]);
  combined->bar_size = bar_size;
  combined->adjust_type = AdjustType::Split;
  return combined;
}

}  // namespace

DataRequest DataSide::single_ticker_request(const Ticker& ticker, UtcDateTime start, UtcDateTime end,
                                            BarSize bar_size) const {
  return DataRequest{ticker, start, end, bar_size, backtest_adjust_type(), use_rth_for(ticker, bar_size),
                     request_zone(ticker)};
}

void DataSide::set_current_ticker(Ticker ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size) {
  make_ticker_current(std::move(ticker), start, end, bar_size, true);
}

void DataSide::make_ticker_current(Ticker ticker, UtcDateTime start, UtcDateTime end, BarSize bar_size,
                                   bool counts_as_primary) {
  data_log::OptionalSpan span;
  data_log::open_window_span(span, "set_current_ticker", bar_size, start, end, &ticker);
  DataRequest request = single_ticker_request(ticker, start, end, bar_size);
  SharedTickerData data = request_cache_.find(request);
  const bool fetched = data == nullptr;
  if (fetched) {
    // The handle keeps the provider alive for the fetch whatever happens to
    // the context's own.
    const std::shared_ptr<DataProvider> provider = provider_;
    FetchOutcome outcome = fetch_one(require_provider(provider), request);
    if (outcome.error) throw std::move(*outcome.error);
    data = std::move(outcome.data);
    request_cache_.put(request, data);
  }
  const auto build = [&]() -> std::shared_ptr<const BarColumns> {
    return std::make_shared<const BarColumns>(BarColumns::from_ticker_data(*data));
  };
  std::shared_ptr<const BarColumns> columns = batch_memo_ ? batch_memo_->single(data, build) : build();

  // Ticker, request and bars change together, only now that the bars are here.
  price_shadows_.clear();
  set_ticker_identity(std::move(ticker));
  current_request_ = std::move(request);
  replace_current_data(std::move(columns));
  refresh_ta_segment_layout();
  if (fetched && counts_as_primary) report_fetch_complete(*current_ticker_);
}

void DataSide::set_current_tickers(std::vector<Ticker> tickers, UtcDateTime start, UtcDateTime end,
                                     BarSize bar_size) {
  data_log::OptionalSpan span;
  data_log::open_window_span(span, "set_current_tickers", bar_size, start, end);
  if (tickers.empty()) throw InterpreterError::invalid_args("set_current_tickers", "Empty ticker list");

  // The first ticker decides the futures rule for the whole batch.
  const bool use_rth = use_rth_for(tickers.front(), bar_size);
  const AdjustType adjust = backtest_adjust_type();
  std::vector<DataRequest> requests;
  requests.reserve(tickers.size());
  for (const Ticker& ticker : tickers) {
    requests.push_back(DataRequest{ticker, start, end, bar_size, adjust, use_rth, request_zone(ticker)});
  }

  std::vector<SharedTickerData> series(tickers.size());
  std::vector<std::size_t> misses;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    series[i] = request_cache_.find(requests[i]);
    if (!series[i]) misses.push_back(i);
  }

  if (!misses.empty()) {
    const std::shared_ptr<DataProvider> provider = provider_;
    const DataProvider& source = require_provider(provider);
    std::vector<DataRequest> missing;
    missing.reserve(misses.size());
    for (const std::size_t i : misses) missing.push_back(requests[i]);
    std::vector<FetchOutcome> outcomes = fetch_concurrently(source, missing, max_concurrent_fetches_);
    // In miss order: the successes before the first failure are cached, the
    // rest is dropped.
    for (std::size_t k = 0; k < misses.size(); ++k) {
      if (outcomes[k].error) throw std::move(*outcomes[k].error);
      request_cache_.put(requests[misses[k]], outcomes[k].data);
      series[misses[k]] = std::move(outcomes[k].data);
    }
  }

  // Built from what this call holds: the cache may already have dropped the
  // first entries of a long batch.
  std::shared_ptr<const BarColumns> combined =
      batch_memo_ ? batch_memo_->combined(series, bar_size, [&] { return combine_batch(series, bar_size); })
                  : combine_batch(series, bar_size);

  price_shadows_.clear();
  set_ticker_identity(tickers.front());
  current_request_ = std::move(requests.back());
  current_tickers_ = std::move(tickers);
  replace_current_data(std::move(combined));
  for (const Ticker& ticker : *current_tickers_) report_fetch_complete(ticker);
  refresh_ta_segment_layout();
}

void DataSide::begin_primary_fetch_progress(std::span<const Ticker> tickers) {
  if (tickers.empty()) {
    fetch_progress_.reset();
    return;
  }
  fetch_progress_ = FetchProgressState::for_tickers(tickers);
  if (progress_callback_ && *progress_callback_) {
    send_progress(progress_callback_, 0, tickers.size(), "Fetching data 0/" + std::to_string(tickers.size()) + " tickers");
  }
}

void DataSide::report_fetch_complete(const Ticker& ticker) const {
  zir::report_fetch_complete(fetch_progress_, progress_callback_, ticker);
}

}  // namespace zir
