#include "zir/history/shared_parquet_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"

namespace zir {

namespace {

constexpr const char* kMetadataFile = "metadata.json";
constexpr const char* kBarsFile = "bars.parquet";

[[noreturn]] void store_fail(std::string message) { throw InterpreterError::runtime(std::move(message)); }

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_daily_size(BarSize size) { return !size.is_intraday(); }

// How far past its last bar a daily, weekly or monthly span may plausibly
// stay valid.
std::chrono::seconds eod_validity_allowance(BarSize size) {
  using std::chrono::hours;
  switch (size.kind()) {
    case BarSize::Kind::Weekly:
      return hours(24 * 21);
    case BarSize::Kind::Monthly:
      return hours(24 * 62);
    default:
      return hours(24 * 14);
  }
}

// How long a series may stay locked by another reader or writer before a
// call gives up: far above what one read or store of a series takes.
constexpr std::chrono::seconds kSeriesLockWait{30};

// An exclusive advisory lock on a series directory, between threads and
// between processes: a store reads the cached bars and spans, merges and
// writes both files back, and a second writer doing the same at once would
// leave one writer's span over the other writer's bars.
class SeriesLock {
 public:
  // None when the directory does not exist (there is no series to guard).
  static std::optional<SeriesLock> acquire(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      store_fail("Failed to lock shared cache series: " + std::system_category().message(errno));
    }
    SeriesLock lock(fd);
    const auto deadline = std::chrono::steady_clock::now() + kSeriesLockWait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        store_fail("Failed to lock shared cache series: " + std::system_category().message(errno));
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        store_fail("Failed to lock shared cache series: another reader or writer held it for " +
                   std::to_string(kSeriesLockWait.count()) + " s");
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }

  SeriesLock(SeriesLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SeriesLock& operator=(SeriesLock&&) = delete;
  ~SeriesLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
  }

 private:
  explicit SeriesLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

SharedParquetCache::SharedParquetCache(std::filesystem::path root_dir) : root_dir_(std::move(root_dir)) {
  std::error_code ec;
  std::filesystem::create_directories(root_dir_, ec);
  if (ec) store_fail("Failed to create shared cache directory: " + ec.message());
}

UtcDateTime SharedParquetCache::now() const {
  if (clock_) return clock_();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void SharedParquetCache::warn(std::string message, std::vector<std::pair<std::string, std::string>> fields) const {
  if (warn_) {
    warn_(CacheWarning{std::move(message), std::move(fields)});
    return;
  }
  std::vector<quenlor::log::Field> log_fields;
  log_fields.reserve(fields.size());
  for (const auto& [name, value] : fields) log_fields.emplace_back(name, value);
  quenlor::log::write(quenlor::log::Level::warn, message, log_fields);
}

std::filesystem::path SharedParquetCache::series_path(const CacheSeries& series) const {
  return root_dir_ / path_component(series.provider) / symbol_directory_name(series.symbol_id) /
         bar_size_directory_name(series.bar_size) / adjust_directory_name(series.adjust_type) /
         session_directory_name(series.use_rth);
}

void SharedParquetCache::clear_series_files(const std::filesystem::path& series_dir) const {
  for (const char* name : {kMetadataFile, kBarsFile}) {
    const std::filesystem::path path = series_dir / name;
    if (!file_exists(path)) continue;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) store_fail("Failed to remove invalid shared cache file '" + path.string() + "': " + ec.message());
  }
}

std::optional<std::pair<CacheMetadata, std::filesystem::path>> SharedParquetCache::read_series_state(
    const CacheSeries& series) const {
  const std::optional<SeriesLock> lock = SeriesLock::acquire(series_path(series));
  if (!lock) return std::nullopt;
  return locked_series_state(series);
}

std::optional<std::pair<CacheMetadata, std::filesystem::path>> SharedParquetCache::locked_series_state(
    const CacheSeries& series) const {
  const std::filesystem::path dir = series_path(series);
  const std::filesystem::path metadata_path = dir / kMetadataFile;
  const std::filesystem::path bars_path = dir / kBarsFile;
  if (!file_exists(metadata_path) || !file_exists(bars_path)) return std::nullopt;

  CacheMetadata metadata;
  try {
    metadata = read_metadata(metadata_path);
  } catch (const InterpreterError& e) {
    warn("Invalid shared cache metadata, treating series as cache miss: " + e.text(),
         {{"path", metadata_path.string()}});
    clear_series_files(dir);
    return std::nullopt;
  }
  if (!metadata.matches(series)) return std::nullopt;

  const std::optional<UtcDateTime> cutoff = intraday_cache_cutoff(series, now());
  if (cutoff && !metadata.spans.empty()) {
    const bool reaches_today = std::any_of(metadata.spans.begin(), metadata.spans.end(), [&](const CacheSpan& s) {
      return s.end_date >= *cutoff || s.cache_valid_until > *cutoff;
    });
    if (reaches_today) {
      // A bar file that cannot be read is a miss here too, and cleared, so
      // that the next fetch replaces it rather than every lookup failing.
      std::optional<std::vector<CachedBar>> read = read_bars_or_clear(dir, UtcDateTime::min(), UtcDateTime::max());
      if (!read) return std::nullopt;
      std::vector<CachedBar> bars = std::move(*read);
      std::erase_if(bars, [&](const CachedBar& bar) { return bar.time >= *cutoff; });
      if (bars.empty()) {
        clear_series_files(dir);
        return std::nullopt;
      }
      write_bars(bars_path, bars);
      const UtcDateTime last_kept = bars.back().time;
      for (CacheSpan& s : metadata.spans) {
        s.end_date = std::min(s.end_date, last_kept);
        s.cache_valid_until = std::min(s.cache_valid_until, *cutoff);
      }
      std::erase_if(metadata.spans, [](const CacheSpan& s) { return s.end_date < s.start_date; });
      write_metadata(metadata_path, metadata);
      if (metadata.spans.empty()) return std::nullopt;
    }
  }
  return std::pair{std::move(metadata), dir};
}

std::optional<std::vector<CachedBar>> SharedParquetCache::read_bars_or_clear(const std::filesystem::path& series_dir,
                                                                             UtcDateTime first,
                                                                             UtcDateTime last) const {
  const std::filesystem::path bars_path = series_dir / kBarsFile;
  try {
    return read_bars(bars_path, first, last);
  } catch (const InterpreterError& e) {
    warn("Invalid shared cache parquet, treating series as cache miss: " + e.text(), {{"path", bars_path.string()}});
    clear_series_files(series_dir);
    return std::nullopt;
  }
}

std::optional<std::pair<std::vector<CachedBar>, CacheSpan>> SharedParquetCache::load_series(
    const CacheSeries& series, const DataRequest& request) const {
  // Held while the bars are read too, so that they are those the spans describe.
  const std::optional<SeriesLock> lock = SeriesLock::acquire(series_path(series));
  if (!lock) return std::nullopt;
  auto state = locked_series_state(series);
  if (!state) return std::nullopt;
  const auto& [metadata, dir] = *state;
  const auto covering = std::find_if(metadata.spans.begin(), metadata.spans.end(), [&](const CacheSpan& s) {
    const bool reaches_end = s.cache_valid_until >= request.end_date || s.end_date >= request.end_date;
    const bool reaches_start = s.history_scope == HistoryScope::FullHistory || s.start_date <= request.start_date;
    return reaches_end && reaches_start;
  });
  if (covering == metadata.spans.end()) return std::nullopt;
  const CacheSpan span = *covering;

  const bool daily = is_daily_size(series.bar_size);
  const UtcDateTime upper = daily ? std::max(request.end_date, span.end_date) : request.end_date;
  std::optional<std::vector<CachedBar>> bars = read_bars_or_clear(dir, request.start_date, upper);
  if (!bars || bars->empty()) return std::nullopt;

  if (daily) {
    const UtcDateTime last_bar = bars->back().time;
    if (span.cache_valid_until > last_bar + eod_validity_allowance(series.bar_size)) {
      warn("Shared EOD cache has implausible future validity; treating as cache miss",
           {{"symbol", series.symbol_display},
            {"last_bar", format_rfc3339_utc(last_bar)},
            {"cache_valid_until", format_rfc3339_utc(span.cache_valid_until)}});
      return std::nullopt;
    }
  }
  std::erase_if(*bars, [&](const CachedBar& bar) { return bar.time > request.end_date; });
  if (bars->empty()) return std::nullopt;
  return std::pair{std::move(*bars), span};
}

std::optional<std::pair<std::vector<CachedBar>, UtcDateTime>> SharedParquetCache::load_series_prefix(
    const CacheSeries& series, const DataRequest& request) const {
  const std::optional<SeriesLock> lock = SeriesLock::acquire(series_path(series));
  if (!lock) return std::nullopt;
  auto state = locked_series_state(series);
  if (!state) return std::nullopt;
  const auto& [metadata, dir] = *state;
  std::optional<UtcDateTime> covered_until;
  for (const CacheSpan& s : metadata.spans) {
    if (s.history_scope != HistoryScope::FullHistory && s.start_date > request.start_date) continue;
    const UtcDateTime reach = std::max(s.end_date, s.cache_valid_until);
    if (!covered_until || reach > *covered_until) covered_until = reach;
  }
  if (!covered_until || *covered_until <= request.start_date) return std::nullopt;
  std::optional<std::vector<CachedBar>> bars =
      read_bars_or_clear(dir, request.start_date, std::min(request.end_date, *covered_until));
  if (!bars) return std::nullopt;
  return std::pair{std::move(*bars), *covered_until};
}

std::optional<std::pair<UtcDateTime, UtcDateTime>> SharedParquetCache::series_date_range(
    const CacheSeries& series) const {
  const std::filesystem::path metadata_path = series_path(series) / kMetadataFile;
  if (!file_exists(metadata_path)) return std::nullopt;
  CacheMetadata metadata;
  try {
    metadata = read_metadata(metadata_path);
  } catch (const InterpreterError&) {
    // Removed meanwhile by a store that replaces the series' bars.
    if (!file_exists(metadata_path)) return std::nullopt;
    throw;
  }
  if (!metadata.matches(series)) return std::nullopt;
  return metadata.date_range();
}

std::vector<CacheMetadata> SharedParquetCache::provider_symbol_metadata(std::string_view provider,
                                                                        std::string_view symbol_id) const {
  std::vector<CacheMetadata> out;
  const std::filesystem::path provider_dir = root_dir_ / path_component(provider);
  if (!file_exists(provider_dir)) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(provider_dir, ec);
  if (ec) store_fail("Failed to read shared cache provider: " + ec.message());
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code type_error;
    if (it->is_directory(type_error)) collect_matching_metadata(it->path(), provider, symbol_id, out);
  }
  if (ec) store_fail(ec.message());
  return out;
}

std::optional<std::pair<UtcDateTime, UtcDateTime>> SharedParquetCache::provider_symbol_date_range(
    std::string_view provider, std::string_view symbol_id) const {
  std::optional<std::pair<UtcDateTime, UtcDateTime>> range;
  for (const CacheMetadata& metadata : provider_symbol_metadata(provider, symbol_id)) {
    const auto r = metadata.date_range();
    if (!r) continue;
    if (!range) {
      range = r;
    } else {
      range->first = std::min(range->first, r->first);
      range->second = std::max(range->second, r->second);
    }
  }
  return range;
}

bool SharedParquetCache::provider_symbol_has_bar_size(std::string_view provider, std::string_view symbol_id,
                                                      BarSize bar_size) const {
  const std::vector<CacheMetadata> all = provider_symbol_metadata(provider, symbol_id);
  return std::any_of(all.begin(), all.end(), [&](const CacheMetadata& m) {
    return m.bar_size.kind() == bar_size.kind() && m.bar_size.count() == bar_size.count();
  });
}

std::optional<CacheSpan> SharedParquetCache::store_ticker_data_covering(
    const CacheSeries& series, const TickerData& data, UtcDateTime cache_valid_until, HistoryScope scope,
    std::optional<std::pair<UtcDateTime, UtcDateTime>> window) const {
  const UtcDateTime current = now();
  const std::optional<UtcDateTime> cutoff = intraday_cache_cutoff(series, current);
  // One bar per time, the later of a repeated time: a store that replaces the
  // file writes these bars as they are, and a time held twice would be
  // served as two bars of one period.
  std::vector<CachedBar> bars = merge_bars({}, bars_from_ticker_data(data));
  std::optional<UtcDateTime> reach_limit;
  if (cutoff) {
    std::erase_if(bars, [&](const CachedBar& bar) { return bar.time >= *cutoff; });
    cache_valid_until = std::min(cache_valid_until, *cutoff);
    reach_limit = *cutoff - std::chrono::seconds(1);
    if (bars.empty()) return std::nullopt;
  } else if (bars.empty()) {
    store_fail("Cannot store empty series in shared parquet cache");
  } else if (const std::optional<UtcDateTime> today = forming_bar_cutoff(series, current)) {
    // The bar of the market's current day (week, month) may still be
    // forming. Kept, it would be served as that period's final bar to every
    // later request the span covers, and never fetched again; so it is not
    // stored, and the span and its validity stop short of its time, so that
    // a request that reaches that period asks the provider again.
    const auto forming =
        std::find_if(bars.begin(), bars.end(), [&](const CachedBar& bar) { return bar.time >= *today; });
    if (forming != bars.end()) {
      bars.erase(forming, bars.end());
      reach_limit = *today - std::chrono::seconds(1);
      cache_valid_until = std::min(cache_valid_until, *reach_limit);
      if (bars.empty()) return std::nullopt;
    }
  }

  CacheSpan span;
  span.start_date = bars.front().time;
  span.end_date = bars.back().time;
  if (window) {
    span.start_date = std::min(window->first, bars.front().time);
    UtcDateTime reach = std::min(current, window->second);
    if (reach_limit) reach = std::min(reach, *reach_limit);
    span.end_date = std::max(bars.back().time, reach);
  }
  span.cache_valid_until = cache_valid_until;
  span.history_scope = scope;

  const std::filesystem::path dir = series_path(series);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) store_fail("Failed to create shared cache series: " + ec.message());
  const std::optional<SeriesLock> lock = SeriesLock::acquire(dir);
  if (!lock) store_fail("Failed to create shared cache series: the series directory vanished");
  const std::filesystem::path metadata_path = dir / kMetadataFile;
  const std::filesystem::path bars_path = dir / kBarsFile;

  CacheMetadata metadata(series);
  // The cached bars are merged only into the series they belong to: bars
  // stored under another key (another generation of the provider's
  // conventions) or with no metadata at all are covered by no span of this
  // series, yet would be served wherever a new span covers their times.
  // Spans whose bars file is gone describe bars that no longer exist: kept,
  // they would serve the new bars alone as their whole window.
  bool merge_cached = false;
  if (file_exists(metadata_path) && file_exists(bars_path)) {
    CacheMetadata stored = read_metadata(metadata_path);
    if (stored.matches(series) && scope == HistoryScope::RequestedWindow) {
      metadata = std::move(stored);
      merge_cached = true;
    }
  }

  std::vector<CachedBar> to_write;
  bool replaces_bars = true;
  if (!merge_cached) {
    to_write = std::move(bars);
  } else if (file_exists(bars_path)) {
    std::optional<std::vector<CachedBar>> cached;
    try {
      cached = read_all_bars(bars_path);
    } catch (const InterpreterError& e) {
      warn("Replacing invalid shared cache parquet during store: " + e.text(), {{"path", bars_path.string()}});
      metadata = CacheMetadata(series);
    }
    replaces_bars = !cached;
    to_write = cached ? merge_bars(std::move(*cached), std::move(bars)) : std::move(bars);
  } else {
    to_write = std::move(bars);
  }

  // The bars file is replaced before the metadata. Merged bars hold every
  // bar the stored spans describe, so those spans stay true until the new
  // metadata lands; bars that replace the file do not, and the stored
  // metadata goes first, so that a metadata write that fails (a full disk, a
  // crash between the two) leaves a series without metadata, a miss, and
  // never the old spans over the new bars.
  if (replaces_bars && file_exists(metadata_path)) {
    std::error_code removed;
    std::filesystem::remove(metadata_path, removed);
    if (removed) {
      store_fail("Failed to persist shared cache metadata: " + removed.message());
    }
    if (const int error = quenlor::files::flush_folder(dir); error != 0) {
      store_fail("Failed to persist shared cache metadata: " + std::system_category().message(error));
    }
  }
  write_bars(bars_path, to_write);
  if (scope == HistoryScope::FullHistory) {
    metadata.spans = {span};
  } else {
    metadata.push_span(span);
  }
  write_metadata(metadata_path, metadata);
  return span;
}

}  // namespace zir
