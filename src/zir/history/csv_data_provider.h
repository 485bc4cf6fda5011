#pragma once
// CsvDataProvider: bars from comma-separated files below a data directory.
//
// Layout: <data directory>/<bar-size directory>/<symbol>.csv, where the
// bar-size directory is the bar size's text form with spaces replaced by
// underscores ("1_day", "5_mins", "3_mins", "1_hour", "1W", "1M") and the
// symbol is the plain ticker's text, unchanged. Symbols that could leave the
// directory (containing "/", "\", ".." or NUL) are refused.
//
// Files: the first record is a header. When it names the columns time (also
// "date", "datetime" or "timestamp"), open, high, low, close and volume, in
// any letter case and order, they are read by those names and other columns
// are ignored; otherwise columns 1 to 6 are read as those six, in that order
// (csv_bar_header.h). A first line that is a bar is refused: a file without
// a header would lose its first bar. Times are "2024-03-01T09:30:00-0500"
// (converted to UTC); in daily, weekly and monthly files also a date alone,
// "2024-03-01", midnight UTC. Prices are decimal numbers, the volume a
// signed integer. Every record has as many fields as the header. Times rise
// strictly from row to row. The series holds the rows inside the request's
// window (both ends inclusive); every row's time is checked, the other
// fields only of rows in the window.
//
// Logging: each request runs in the info span "csv_get_ticker_data" (field
// symbol, "unknown" for a ticker that is not a plain symbol), the opening of
// its file in the info span "io" (stage "read_csv", path).
//
// Requests are cached under the whole DataRequest, at most `cache_capacity`
// series, the least recently used forgotten first; a repeated request is
// answered from the cache without touching the file.
//
// Calls: get_ticker_data reads the file synchronously on the calling thread
// (an asynchronous layer may wrap it); the rows of a file of 64 KiB to
// 8 MiB are read in pieces side by side on the pool (csv_bar_file.h), with
// the series and errors of one pass. All const operations may run
// concurrently; load_index needs exclusive access (call it before sharing).
//
// Errors: InterpreterError, Runtime variant:
//   "Unsupported contract type for CSV provider"  ticker is not a plain symbol
//   "Invalid symbol for CSV provider: ..."        symbol would leave the directory
//   "Failed to open CSV file: ..."                missing or unreadable file, or
//                                                 one that is not a regular file (a FIFO)
//   "Invalid CSV header in <path>: ... (line n)"  empty file, a first line that
//                                                 is a bar, fewer than six columns,
//                                                 or a bar column named twice
//   "Failed to read CSV record: ... (<path> line n)"
//                                                 unreadable record, bad UTF-8,
//                                                 wrong field count, unclosed quote
//   "Bar times out of order in <path>: line n has <time>, before <time> on line m"
//   "Duplicate bar time in <path>: line n repeats the time <time> of line m"
//   "Failed to parse date: <why>, got "<field>" (<path> line n, column c "<name>")"
//                                                 time not of the form above
//   "Failed to parse float: ..." (the same form)  bad price or volume
// A field error of a file read by position ends with the note that its
// header does not name the bar columns.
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
