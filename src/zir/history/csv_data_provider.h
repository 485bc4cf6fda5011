#pragma once
// CsvDataProvider: bars from comma-separated files below a data directory.
//
// Layout: <data directory>/<bar-size directory>/<symbol>.csv, where the
// bar-size directory is the bar size's text form with spaces replaced by
// underscores ("1_day", "5_mins", "3_mins", "1_hour", "1W", "1M") and the
// symbol is the plain ticker's text, unchanged. Symbols that could leave the
// directory (containing "/", "\", ".." or NUL) are refused.
//
// Files: the first record is a header that names the columns time
// ("2024-03-01T09:30:00-0500", converted to UTC), open, high, low, close
// (decimal numbers) and volume (signed integer), in any letter case and
// order (csv_bar_header.h); columns of other names are ignored. Every record
// has as many fields as the header. Times rise strictly from row to row. The
// series holds the rows inside the request's window (both ends inclusive);
// every row's time is checked, the other fields only of rows in the window.
//
// Requests are cached under the whole DataRequest, at most `cache_capacity`
// series, the least recently used forgotten first; a repeated request is
// answered from the cache without touching the file.
//
// Calls: get_ticker_data reads the file synchronously on the calling thread
// (an asynchronous layer may wrap it). All const operations may run
// concurrently; load_index needs exclusive access (call it before sharing).
//
// Errors: InterpreterError, Runtime variant:
//   "Unsupported contract type for CSV provider"  ticker is not a plain symbol
//   "Invalid symbol for CSV provider: ..."        symbol would leave the directory
//   "Failed to open CSV file: ..."                missing or unreadable file
//   "Invalid CSV header in <path>: ... (line n)"  empty file, or a header that
//                                                 does not name each bar column once
//   "Failed to read CSV record: ..."              unreadable record, bad UTF-8,
//                                                 wrong field count, unclosed quote
//   "Bar times out of order in <path>: line n has <time>, before <time> on line m"
//   "Duplicate bar time in <path>: line n repeats the time <time> of line m"
//   "Failed to parse date: ..."                   time not of the form above
//   "Failed to parse float: ..."                  bad price or volume
//   "Index not found: <index>", "Watchlist not found: <name>"
// A failed request caches nothing.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zir/history/lru_cache.h"
#include "zir/market/data_provider.h"

namespace zir {

class CsvDataProvider final : public DataProvider {
 public:
  static constexpr std::size_t kDefaultCacheCapacity = 256;

  // Touches no file and cannot fail.
  explicit CsvDataProvider(std::filesystem::path data_directory,
                           std::size_t cache_capacity = kDefaultCacheCapacity);

  // The members of an index, each a plain symbol in the given order;
  // replaces an earlier list of the same index.
  void load_index(const MarketIndex& index, const std::vector<std::string>& symbols);

  // The file of a symbol at a bar size; throws for a symbol that would leave
  // the data directory.
  std::filesystem::path series_path(const std::string& symbol, BarSize bar_size) const;

  // The directory name of a bar size: "1_day", "5_mins", ...
  static std::string bar_size_directory(BarSize bar_size);

  SharedTickerData get_ticker_data(const DataRequest& request) const override;
  std::vector<Ticker> get_index_tickers(const MarketIndex& index) const override;
  std::vector<Ticker> get_watchlist_tickers(const std::string& name) const override;
  // The provider keeps no date ranges: always an error.
  std::pair<UtcDateTime, UtcDateTime> get_ticker_date_range(const Ticker& ticker) const override;
  // Whether anything exists at the series path; false when it cannot be
  // queried. Throws for a ticker that is not a plain symbol or an unsafe symbol.
  bool has_ticker_data(const Ticker& ticker, BarSize bar_size) const override;
  std::vector<MarketIndex> get_available_indices() const noexcept override;
  std::vector<std::string> get_available_watchlists() const noexcept override;

  // How many series the cache holds now.
  std::size_t cached_series_count() const;

 private:
  SharedTickerData load_series(const DataRequest& request, const std::string& symbol) const;

  std::filesystem::path data_directory_;
  std::unordered_map<MarketIndex, std::vector<Ticker>> indices_;
  std::unordered_map<std::string, std::vector<Ticker>> watchlists_;
  mutable std::mutex cache_mutex_;
  mutable history::LruCache<DataRequest, SharedTickerData> cache_;
};

}  // namespace zir
