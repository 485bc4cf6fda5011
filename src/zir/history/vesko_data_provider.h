#pragma once
// VeskoDataProvider: history, index and watchlist lists and fundamentals
// from the maker's data service (data-source id "vesko"), with bars kept in
// the shared parquet cache (provider id "vesko") so each symbol's history is
// downloaded once across runs and providers.
//
// Bars: GET <base>/api/v1/symbols/<symbol>/<daily|intraday>?start_date=
// YYYY-MM-DD&end_date=YYYY-MM-DD&format=parquet[&bar=<interval>], answered by
// one parquet file (vesko_records.h). On a cache miss the whole history up to
// the request's end (from 1970-01-01) is downloaded, stored for the instant
// the validity rule gives and answered from the cache. Intervals: 1min, 5min,
// 10min, 15min, 30min, 1hour, 4hour; daily, weekly and monthly sizes take the
// daily timeframe unresampled. Sends are retried up to four attempts in all
// after a transport failure or a 429, 502, 503 or 504 (waits 300, 600, 1200
// ms, each logged as "transient data fetch failure, retrying: {message}").
// An attempt that receives nothing for 30 s ends as stalled, and all
// attempts share one deadline (3 minutes): a silent service holds a run
// for minutes at most, not for four full time-outs.
//
// Fundamentals: only of US-listed common stocks, as the local symbol index
// (~/.quenlor/symbol_search_index.json, read on every call) describes them;
// GET <base>/api/v1/symbols/<SYMBOL>/fundamental?field=<name> answered by
// {"success": bool, "data": {"current": {name: v}} or {"fields": {name:
// {"latest": v}}}, "error": ...}. Each query runs on a thread of its own.
//
// Every symbol enters the URL as one percent-encoded path segment; every
// request is bounded in time and size; credentials (with_auth/with_api_key,
// else QUENLOR_ACCESS_TOKEN and QUENLOR_EMAIL) go only over https or to a
// loopback address. Base address: QUENLOR_DATA_BASE_URL (data_service.h).
//
// Calls: get_ticker_data and get_fundamental_field block the calling thread.
// Configuration (with_auth, load_index, ...) happens before the provider is
// shared; afterwards every const operation may run on several threads.
//
// Errors: InterpreterError, Runtime variant unless noted:
//   "Failed to create cache directory: {e}"
//   "Unsupported ticker type for Vesko provider"
//   "Vesko provider does not host {bar size, e.g. Minutes(20)} bars"
//   "Failed to send single parquet request: {e}"
//   "{the last attempt's message} (gave up after {n} s, the deadline of one download)"
//   "API request failed with status {404 Not Found}: {body}"
//   "Failed to read parquet response: {e}"
//   "Failed to read Vesko cache dates: {e}"   "No data available for symbol: {s}"
//   the texts of vesko_records.h, shared_parquet_cache.h and cache_validity.h
//   "Index not found: {index}"   "Watchlist not found: {name}"
//   "Cannot locate ~/.quenlor/symbol_search_index.json for EDGAR market validation"
//   "Failed to read local symbol index {path}: {e}"
//   "Failed to parse local symbol index {path}: {e}"
//   "Failed to request Vesko fundamentals: {e}"
//   "Vesko fundamental API failed with status {404 Not Found}: {body}"
//   "Failed to parse Vesko fundamental API response: {e}"
//   "Vesko fundamental API returned error: {None | Some(<JSON>)}"
//   "Vesko fundamental API worker thread panicked"
//   "This data provider does not support a futures margin preview"
// A {body} is the reply's text up to 2 KiB, then " ... (<n> more bytes)".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/http/http_client.h"
#include "zir/history/cache_validity.h"
#include "zir/history/data_service.h"
#include "zir/history/shared_parquet_cache.h"
#include "zir/market/data_provider.h"

namespace zir {

struct VeskoProviderSettings {
  // Empty: data_service_base_url().
  std::string base_url;
  // Every request: connect time-out, total time-out (fundamentals), body cap.
  quenlor::http::HttpSettings http;
  // One parquet download attempt: its total time-out, the silence that
  // ends it early (no byte for this long), and its body cap.
  std::chrono::milliseconds bar_timeout{120'000};
  std::chrono::milliseconds bar_stall_timeout{30'000};
  std::size_t max_bar_bytes = std::size_t{1} << 30;
  // All attempts of one download together, the waits between them
  // included: no retry starts (and no attempt runs) past it.
  std::chrono::milliseconds bar_deadline{180'000};
  // The first wait before a retry (then doubled) and how it waits.
  std::chrono::milliseconds retry_delay{300};
  std::function<void(std::chrono::milliseconds)> sleep;
  // Until when stored bars stay current; builtin_cache_valid_until when empty.
  CacheValidityResolver valid_until;
  // The local symbol index of the fundamentals check; empty:
  // <home>/.quenlor/symbol_search_index.json.
  std::filesystem::path symbol_index_path;
};

class VeskoDataProvider final : public DataProvider {
 public:
  // Creates the cache folder (and parents) and opens the shared cache in it.
  explicit VeskoDataProvider(const std::filesystem::path& cache_dir, VeskoProviderSettings settings = {});

  // Replace the credentials: a token with an e-mail, or a key alone.
  VeskoDataProvider& with_auth(std::string access_token, std::string email);
  VeskoDataProvider& with_api_key(std::string key);

  // Replace the list of an index or a watchlist (plain symbols, in order).
  void load_index(const MarketIndex& index, const std::vector<std::string>& symbols);
  void load_watchlist(const std::string& name, const std::vector<std::string>& symbols);

  const std::string& base_url() const noexcept { return base_url_; }
  const std::optional<VeskoAuth>& auth() const noexcept { return auth_; }
  SharedParquetCache& cache() noexcept { return cache_; }
  const SharedParquetCache& cache() const noexcept { return cache_; }

  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override;
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override;
  // The last 1825 days up to now, for every ticker.
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  // A plain symbol at a size the service hosts.
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override;
  std::vector<MarketIndex> get_available_indices() const noexcept override;
  std::vector<std::string> get_available_watchlists() const noexcept override;
  std::optional<FundamentalValue> get_fundamental_field(const Ticker& ticker, const std::string& field) const override;

  // One fundamentals query (symbol as given; the field already trimmed), on
  // a thread of its own.
  std::optional<FundamentalValue> fetch_fundamental_field_sync(const std::string& symbol,
                                                               const std::string& field) const;
  // The body of one parquet download, with the retries described above.
  std::string fetch_symbol_data_single_parquet(const std::string& symbol, std::string_view timeframe,
                                               const std::optional<std::string>& interval, UtcDateTime start,
                                               UtcDateTime end) const;

 private:
  SharedTickerData download(const DataRequest& request, const std::string& symbol, bool intraday,
                            const std::optional<std::string>& interval, UtcDateTime start) const;

  VeskoProviderSettings settings_;
  std::string base_url_;
  SharedParquetCache cache_;
  std::optional<VeskoAuth> auth_;
  std::shared_ptr<quenlor::http::HttpClient> client_;
  std::unordered_map<MarketIndex, std::vector<Ticker>> indices_;
  std::unordered_map<std::string, std::vector<Ticker>> watchlists_;
};

// The service's interval name of an intraday bar size ("1min" ... "4hour"),
// none for a size it does not host or a daily one.
std::optional<std::string> vesko_bar_interval(BarSize bar_size);

// Trimmed, ASCII letters upper-cased, "." replaced by "-" (" brk.b " gives BRK-B).
std::string normalize_fundamental_symbol(std::string_view symbol);

// NYSE, AMEX, ARCA, BATS, NASDAQ, NYSEARCA, NYSEAMERICAN, compared with only
// letters and digits kept, upper-cased ("NYSE Arca" and "nyse-american" match).
bool is_us_exchange(std::string_view exchange);

// The fundamentals check of a symbol index record: category "stock" or
// "stocks", a US exchange, no excluding word in the name and one of the
// common-stock words (all compared lower-cased).
bool is_us_common_stock(std::string_view category, std::string_view exchange, std::string_view name);

}  // namespace zir
