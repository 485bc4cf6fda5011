#pragma once
// The files of the shared bar cache: the records of one cached series, the
// directory names of a series, and the functions that read and write its
// "metadata.json" and "bars.parquet" (shared_parquet_cache.h decides when).
//
// Directory of a series: root / P / S / B / A / R with
//   P  path_component(provider)
//   S  path_component(symbol_id) + "-" + lower-case hex of SipHash-1-3 (keys
//      0, 0) over the UTF-8 bytes of symbol_id and one byte 0xFF
//   B  "1m" "5m" "15m" "30m" "<n>m" "1h" "4h" "<n>h" "1d" "1w" "1mo"
//   A  "none" "split" "split-dividend"
//   R  "rth" or "all-hours"
// (tws, AAPL, 5 mins, no adjustment, regular hours:
//  tws/AAPL-dd051abbbc12d697/5m/none/rth).
//
// metadata.json, two-space indented, keys in this order, no line break after
// the closing brace; times are whole Unix seconds:
//   {
//     "provider": "tws",
//     "symbol_id": "AAPL",
//     "symbol_display": "AAPL",
//     "bar_size": "Minute5",                 {"Minutes": n}, {"Hours": n}
//     "adjust_type": "None",
//     "use_rth": true,
//     "cache_generation": 2,                 0 when absent on reading
//     "spans": [
//       {
//         "start_date": 1704067200,
//         "end_date": 1704153600,
//         "cache_valid_until": 1704240000,
//         "history_scope": "RequestedWindow"  or "FullHistory"
//       }
//     ]
//   }
//
// bars.parquet: the columns "time" (INT64, Unix seconds), "open", "high",
// "low", "close" (DOUBLE) and "volume" (INT64), REQUIRED, ZSTD, with
// statistics; rows ascending by time.
//
// Reads open only regular files (a device, a FIFO or a directory is refused
// before a byte is read) and read no more than a cap: 1 MiB of metadata, and
// bars within the parquet reader's memory budget; the bar file's page
// checksums are verified.
//
// Writes go to a temporary file beside the target, named after it with
// ".tmp.<pid>.<n>" appended (n from the process-wide counter
// next_cache_tmp_seq), written completely, flushed to disk and renamed over
// the target: a reader sees the old file or the new one, never a part, and
// a crash leaves the old file in place. Directories are created 0777 and
// files 0666 (before the umask).
//
// Errors: InterpreterError, Runtime variant, with these texts ({e} the
// system's, the parser's or the parquet library's own text):
//   "Failed to open shared cache metadata: {e}"
//   "Failed to read shared cache metadata: {e}"      (names "struct CacheMetadata"
//                                                     or "struct CacheSpan" for a
//                                                     value of the wrong type)
//   "Failed to create shared cache metadata: {e}"
//   "Failed to write shared cache metadata: {e}"
//   "Failed to persist shared cache metadata: {e}"
//   "Failed to build cache dataframe: {e}"
//   "Failed to create shared cache parquet: {e}"
//   "Failed to write shared cache parquet: {e}"
//   "Failed to persist shared cache parquet: {e}"
//   "Failed to open shared cache parquet: {e}"
//   "Failed to read shared cache parquet: {e}"
//   "Missing <column>"                               a null in a bar column
//   "Failed to resolve cached bar timestamp"
//   "Failed to scan shared cache directory: {e}"
// and, for a missing bar column or one of another type, the DataFrameError
// variant carrying the table's message (column "time" not found; column
// "time" holds f64 values, not i64).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker_data.h"
#include "zir/market/utc_time.h"

namespace zir {

enum class HistoryScope : std::uint8_t {
  FullHistory,      // everything the provider has up to the span's end
  RequestedWindow,  // only the span's window was fetched
};

// The key of one cached series, built by a provider per request.
struct CacheSeries {
  std::string symbol_id;       // names and hashes the symbol directory
  std::string symbol_display;  // recorded, and used to find the market's time zone
  std::string provider;        // "tws", "futu" or "vesko"
  std::uint32_t cache_generation = 0;
  BarSize bar_size;
  bool use_rth = true;
  AdjustType adjust_type = AdjustType::None;
};

struct CachedBar {
  UtcDateTime time{};
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  std::int64_t volume = 0;

  bool operator==(const CachedBar&) const = default;
};

struct CacheSpan {
  UtcDateTime start_date{};
  UtcDateTime end_date{};
  UtcDateTime cache_valid_until{};
  HistoryScope history_scope = HistoryScope::RequestedWindow;

  bool operator==(const CacheSpan&) const = default;
};

struct CacheMetadata {
  std::string provider;
  std::string symbol_id;
  std::string symbol_display;
  BarSize bar_size;
  AdjustType adjust_type = AdjustType::None;
  bool use_rth = true;
  std::uint32_t cache_generation = 0;
  std::vector<CacheSpan> spans;

  CacheMetadata() = default;
  // The key's fields and no spans.
  explicit CacheMetadata(const CacheSeries& series);

  // Whether the metadata belongs to the key: provider, symbol id, bar size
  // (Minutes(5) is not Minute5 here), adjustment, session and generation;
  // the display symbol is not compared.
  bool matches(const CacheSeries& series) const;
  // Appends the span, sorts by start (stable) and folds each span into the
  // one before it when both have the same scope and it starts at or before
  // the later of that one's end and validity.
  void push_span(const CacheSpan& span);
  // The earliest start and the latest end over the spans; none without spans.
  std::optional<std::pair<UtcDateTime, UtcDateTime>> date_range() const;

  bool operator==(const CacheMetadata& other) const;
};

// Every character that is not an ASCII letter or digit, "_", "-" or "."
// (each non-ASCII character counting once) becomes "_"; empty gives "_".
std::string path_component(std::string_view text);
// The hashed symbol directory name S.
std::string symbol_directory_name(std::string_view symbol_id);
// B, A and R of the layout.
std::string bar_size_directory_name(BarSize bar_size);
std::string_view adjust_directory_name(AdjustType adjust);
std::string_view session_directory_name(bool use_rth);

// The next value of the process-wide counter of temporary names (from 0).
std::uint64_t next_cache_tmp_seq() noexcept;

CacheMetadata read_metadata(const std::filesystem::path& path);
void write_metadata(const std::filesystem::path& path, const CacheMetadata& metadata);
// The JSON text write_metadata writes.
std::string metadata_json(const CacheMetadata& metadata);

// The bars whose time lies in [first, last], sorted by time (stable).
std::vector<CachedBar> read_bars(const std::filesystem::path& path, UtcDateTime first, UtcDateTime last);
// Every bar of the file.
std::vector<CachedBar> read_all_bars(const std::filesystem::path& path);
// `bars` in the order given; times are stored as whole seconds (rounded
// toward the past).
void write_bars(const std::filesystem::path& path, const std::vector<CachedBar>& bars);

// One bar per time, ascending; at equal times the incoming bar (and within
// one list the later bar) wins.
std::vector<CachedBar> merge_bars(std::vector<CachedBar> existing, std::vector<CachedBar> incoming);

// The start of the market's current local day for an intraday series (the
// zone inferred from a plain ticker of the display symbol, or for the Futu
// provider from the security its display text names, "HK.00700"); none for daily,
// weekly and monthly series and on a day whose local midnight does not exist
// (the earlier instant when it exists twice).
std::optional<UtcDateTime> intraday_cache_cutoff(const CacheSeries& series, UtcDateTime now);

// For a daily series, the earliest instant at which a bar of the market's
// current local day may be stamped: providers stamp a daily bar either at
// 00:00 UTC of its date or at the market's local midnight, so the earlier
// of the two for today's date. Until that day has ended in the market its
// session may not have closed, so such a bar may still be forming. For a
// weekly or monthly series the same instant 6 or 30 days earlier: a bar of
// the current week or month is stamped at the start of its period (at most
// that long ago) or at its end (today or later), so every bar of the current
// period is at or after it (and a bar of a period that ended in those days
// too, which is then fetched again). None for intraday series.
std::optional<UtcDateTime> forming_bar_cutoff(const CacheSeries& series, UtcDateTime now);

// Walks `directory` recursively and appends every "metadata.json" whose
// provider and symbol id equal the arguments; a file that cannot be read
// ends the walk with its error.
void collect_matching_metadata(const std::filesystem::path& directory, std::string_view provider,
                               std::string_view symbol_id, std::vector<CacheMetadata>& out);

// A series of the bars (dates as Unix seconds).
SharedTickerData ticker_data_from_bars(const std::vector<CachedBar>& bars, BarSize bar_size, AdjustType adjust);
// One bar per row of the series, sorted by time (stable). Errors: "Failed to
// read cached <column>: {e}", "Failed to resolve cache timestamp".
std::vector<CachedBar> bars_from_ticker_data(const TickerData& data);

}  // namespace zir
