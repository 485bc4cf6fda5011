// Foreign symbols (cache, composite store, preload, lazy fetch) and the
// saved price arrays of SetForeign and RestorePriceArrays.
#include <new>
#include <utility>

#include "zir/context/data_log.h"
#include "zir/context/data_side.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

// An empty text counts as blank as well, because find_first_not_of then returns npos. The lazy
// fetch relies on this to turn such names away before any provider call.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

void DataSide::set_composite_source(CompositeSource source) {
  // An empty function is stored as a null pointer, so the lookups need to test only the pointer.
  // Calling an empty std::function would throw std::bad_function_call.
  composite_source_ = source ? std::make_shared<const CompositeSource>(std::move(source)) : nullptr;
}

DataRequest DataSide::foreign_request(std::string_view symbol, BarSize bar_size, UtcDateTime start,
                                        UtcDateTime end) const {
  Ticker ticker = Ticker::symbol(std::string(symbol));
  std::optional<std::string> zone = get_contract_timezone(ticker);
  // The session flag comes from the ticker current at the time of the call, not from the symbol:
  // while a futures ticker is current, the request has regular hours off. The zone was read above
  // because ticker is moved away here.
  return DataRequest{std::move(ticker),    start, end, bar_size, AdjustType::SplitAndDividend,
                     resolve_use_rth(bar_size), std::move(zone)};
}

SharedTickerData DataSide::get_foreign_data_mut(std::string_view symbol, BarSize bar_size, UtcDateTime start,
                                                  UtcDateTime end) {
  const DataRequest request = foreign_request(symbol, bar_size, start, end);
  if (SharedTickerData cached = request_cache_.find(request)) return cached;
  if (composite_source_) {
    try {
      if (SharedTickerData composite = (*composite_source_)(symbol, bar_size, start, end)) {
        request_cache_.put(request, composite);
      }
    } catch (const std::bad_alloc&) {
      // std::bad_alloc is itself a std::exception, so it needs this earlier handler. Without it,
      // running out of memory would look like a symbol that does not exist.
      throw;
    } catch (const std::exception&) {
      // A lookup reports nothing found; the preload is where store errors
      // surface.
    }
  }
  // Reads back what the store branch has just put. Without a store, a series or a successful store
  // call there is nothing to find, and the result is null.
  return request_cache_.find(request);
}

SharedTickerData DataSide::get_or_fetch_foreign_data(std::string_view symbol, BarSize bar_size, UtcDateTime start,
                                                       UtcDateTime end) {
  if (SharedTickerData found = get_foreign_data_mut(symbol, bar_size, start, end)) return found;
  if (is_blank(symbol) || !lazy_foreign_fetch_) return nullptr;
  try {
    const std::string one[] = {std::string(symbol)};
    // The preload asks the cache and the store again, so a store error swallowed by the first
    // lookup is thrown here and ends up in the warning below.
    preload_foreign_symbols(one, bar_size, start, end);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // The caller reports the symbol as unavailable in its own words.
    quenlor::log::warn("lazy foreign symbol fetch failed", {{"symbol", symbol}, {"error", error.what()}});
    return nullptr;
  }
  quenlor::log::debug("lazily fetched foreign symbol not seen by preload", {{"symbol", symbol}});
  // Ticker and options have not changed since the preload, so this builds the same request and
  // finds the entry just cached.
  return get_foreign_data_mut(symbol, bar_size, start, end);
}

void DataSide::preload_foreign_symbols(std::span<const std::string> symbols, BarSize bar_size, UtcDateTime start,
                                         UtcDateTime end) {
  data_log::OptionalSpan span;
  data_log::open_window_span(span, "preload_foreign_symbols", bar_size, start, end);
  if (symbols.empty()) return;
  // The views point into the caller's strings. Both vectors grow together, so index i means the
  // same symbol in pending_symbols, pending and outcomes.
  std::vector<std::string_view> pending_symbols;
  std::vector<DataRequest> pending;
  for (const std::string& symbol : symbols) {
    DataRequest request = foreign_request(symbol, bar_size, start, end);
    if (request_cache_.find(request)) continue;
    if (composite_source_) {
      // A store error ends the preload before anything is fetched.
      if (SharedTickerData composite = (*composite_source_)(symbol, bar_size, start, end)) {
        request_cache_.put(request, std::move(composite));
        continue;
      }
    }
    pending_symbols.push_back(symbol);
    pending.push_back(std::move(request));
  }
  if (pending.empty()) return;

  // The local reference keeps the provider alive for the whole fetch. It is needed only for
  // misses, so a fully served list works without a provider.
  const std::shared_ptr<DataProvider> provider = provider_;
  if (!provider) throw InterpreterError::runtime("No data provider");
  std::vector<FetchOutcome> outcomes = fetch_concurrently(*provider, pending, max_concurrent_fetches_);
  std::string failures;
  // The loop finishes before anything is thrown, so successes after a failure are cached too. If B
  // and C fail out of A, B and C, the text ends in "B: error; C: error".
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (outcomes[i].error) {
      if (!failures.empty()) failures.append("; ");
      failures.append(pending_symbols[i]);
      failures.append(": ");
      failures.append(outcomes[i].error->text());
      continue;
    }
    request_cache_.put(pending[i], std::move(outcomes[i].data));
  }
  if (!failures.empty()) throw InterpreterError::runtime("Failed to preload foreign symbol data: " + failures);
}

void DataSide::set_current_data_from_foreign(SharedTickerData data, Ticker ticker) {
  std::shared_ptr<const BarColumns> columns =
      data ? std::make_shared<const BarColumns>(BarColumns::from_ticker_data(*data)) : nullptr;
  set_current_data_from_foreign(std::move(columns), std::move(ticker));
}

void DataSide::set_current_data_from_foreign(std::shared_ptr<const BarColumns> data, Ticker ticker) {
  // Bars and ticker must both be in place before the refresh, which takes the session zone from
  // the current ticker.
  replace_current_data(std::move(data));
  set_ticker_identity(std::move(ticker));
  refresh_layout_quietly();
}

void DataSide::push_current_prices() {
  price_shadows_.clear();
  // The extra reference raises the use count, so a later writable_data() copies the bars instead
  // of changing the saved ones.
  saved_prices_.push_back(SavedPrices{current_data_, current_ticker_});
}

void DataSide::pop_and_restore_prices() {
  price_shadows_.clear();
  if (saved_prices_.empty()) {
    throw InterpreterError::runtime(
        "No saved price data to restore. RestorePriceArrays() called without matching SetForeign()");
  }
  SavedPrices saved = std::move(saved_prices_.back());
  // The entry is gone before the layout is rebuilt. If that rebuild throws, the saved bars and
  // ticker are already current and the stack is one level shorter.
  saved_prices_.pop_back();
  replace_current_data(std::move(saved.data));
  set_ticker_identity(std::move(saved.ticker));
  refresh_ta_segment_layout();
}

}  // namespace zir
