#pragma once
// SharedParquetCache: the on-disk bar cache that the TWS, Futu and
// data-service history providers share, so each stretch of history is
// fetched once. One series (provider, instrument, bar size, adjustment,
// session) is one directory holding "bars.parquet" and "metadata.json"
// (layout and formats in shared_cache_files.h).
//
// The metadata records coverage as spans: the window fetched, until when it
// counts as current, and whether it was the provider's whole history. Loads
// answer from a span that covers the request; stores merge new bars into the
// cached ones and coalesce spans. Intraday bars of the market's current day
// are never trusted: the start of today in the market's time zone trims them
// on read and drops them on store. Nor is a daily bar of that day, whose
// session may not have closed when it was fetched: a store drops it, and the
// span it records then ends, and stays valid, only until just before it.
//
// Nothing on the disk is trusted: a file that is not a regular file (a link
// to a device, a FIFO), one larger than its cap (metadata.json 1 MiB,
// bars.parquet the parquet reader's budget, QUENLOR_PARQUET_MAX_BYTES) or
// one whose pages fail their checksums makes its series unreadable: the
// lookup is a miss, both files are removed with the warning below, and the
// next fetch stores the series afresh.
//
// Threads and processes: no state in memory; every call is a sequence of
// blocking file steps and may run on any thread. Files are replaced by
// renaming complete temporary files (bars first, then metadata), so readers
// never see a partial file; a store that replaces the bars rather than
// merging into them removes the old metadata first, so that a store cut off
// between the two files leaves a miss, never old spans over new bars. Lookups and stores of one series take turns
// under an advisory lock (flock) on its directory, so a store's merge is
// never lost to another writer's and a lookup reads bars and spans of one
// store; a call waits at most 30 s for the lock, then fails with
// "Failed to lock shared cache series: {e}". Keeping fetches of one series
// apart is still the providers' concern.
//
// Warnings (an unreadable series treated as a miss, and the like) go to the
// warning sink when one is set; their texts:
//   "Invalid shared cache metadata, treating series as cache miss: {e}"   path
//   "Invalid shared cache parquet, treating series as cache miss: {e}"    path
//   "Shared EOD cache has implausible future validity; treating as cache miss"
//                                            symbol, last_bar, cache_valid_until
//   "Replacing invalid shared cache parquet during store: {e}"            path
//
// Errors: InterpreterError, Runtime variant: the texts of
// shared_cache_files.h and
//   "Failed to create shared cache directory: {e}"
//   "Failed to create shared cache series: {e}"
//   "Cannot store empty series in shared parquet cache"
//   "Failed to remove invalid shared cache file '{path}': {e}"
//   "Failed to read shared cache provider: {e}"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/history/shared_cache_files.h"
#include "zir/market/data_request.h"

namespace zir {

struct CacheWarning {
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // name, value
};

class SharedParquetCache {
 public:
  using Clock = std::function<UtcDateTime()>;
  using WarningSink = std::function<void(const CacheWarning&)>;

  // Creates the root directory and its parents.
  explicit SharedParquetCache(std::filesystem::path root_dir);

  const std::filesystem::path& root_dir() const noexcept { return root_dir_; }

  // The instant that decides today's cut-off (the system clock unless set).
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  // Where warnings go; without a sink they go to the process log.
  void set_warning_sink(WarningSink sink) { warn_ = std::move(sink); }

  // The series directory; creates nothing.
  std::filesystem::path series_path(const CacheSeries& series) const;

  // The validated and cut-off-trimmed metadata of a series and its
  // directory, or none when the series is absent, unreadable (its files are
  // then removed), of another key, or trimmed to nothing.
  std::optional<std::pair<CacheMetadata, std::filesystem::path>> read_series_state(const CacheSeries& series) const;

  // The cached bars of the request's window (ascending) and the span that
  // covers the whole request; none on a miss.
  std::optional<std::pair<std::vector<CachedBar>, CacheSpan>> load_series(const CacheSeries& series,
                                                                          const DataRequest& request) const;
  // The cached leading part of the request (possibly no bars) and the
  // instant up to which the cache covers it; none when nothing covers the
  // request's start.
  std::optional<std::pair<std::vector<CachedBar>, UtcDateTime>> load_series_prefix(const CacheSeries& series,
                                                                                   const DataRequest& request) const;
  // The earliest span start and the latest span end; none without matching
  // metadata or spans. Clears nothing.
  std::optional<std::pair<UtcDateTime, UtcDateTime>> series_date_range(const CacheSeries& series) const;

  // Removes "metadata.json", then "bars.parquet", each when present.
  void clear_series_files(const std::filesystem::path& series_dir) const;

  // Every stored metadata of one provider and symbol id, any bar size,
  // adjustment, session or generation.
  std::vector<CacheMetadata> provider_symbol_metadata(std::string_view provider, std::string_view symbol_id) const;
  std::optional<std::pair<UtcDateTime, UtcDateTime>> provider_symbol_date_range(std::string_view provider,
                                                                                std::string_view symbol_id) const;
  bool provider_symbol_has_bar_size(std::string_view provider, std::string_view symbol_id, BarSize bar_size) const;

  // Stores the bars of `data`, one per time (the later of a repeated time):
  // a FullHistory store replaces the series, a RequestedWindow store merges
  // into it. Returns the span recorded (before
  // coalescing), or none when the cut-off (or today's daily bar) left no bar
  // to store.
  std::optional<CacheSpan> store_ticker_data_covering(const CacheSeries& series, const TickerData& data,
                                                      UtcDateTime cache_valid_until, HistoryScope scope,
                                                      std::optional<std::pair<UtcDateTime, UtcDateTime>> window) const;

 private:
  UtcDateTime now() const;
  void warn(std::string message, std::vector<std::pair<std::string, std::string>> fields) const;
  // read_series_state under the series lock the caller holds.
  std::optional<std::pair<CacheMetadata, std::filesystem::path>> locked_series_state(const CacheSeries& series) const;
  // read_bars, or (after a warning and clearing the series) none.
  std::optional<std::vector<CachedBar>> read_bars_or_clear(const std::filesystem::path& series_dir,
                                                           UtcDateTime first, UtcDateTime last) const;

  std::filesystem::path root_dir_;
  Clock clock_;
  WarningSink warn_;
};

}  // namespace zir
