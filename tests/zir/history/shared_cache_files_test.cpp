// The files of the shared bar cache: directory names, metadata.json,
// bars.parquet, merging, the intraday cut-off and the metadata scan.
#include "zir/history/shared_cache_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../parquet/parquet_test_writer.h"
#include "zir/error/interpreter_error.h"
#include "zir/parquet/parquet_writer.h"

namespace {

using namespace zir;
using testing::HasSubstr;
using testing::StartsWith;

class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("quenlor-cache-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::string runtime_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const InterpreterError& e) {
    if (const auto* r = e.get_if<InterpreterError::Runtime>()) return r->message;
    return "not a runtime error: " + e.text();
  }
  return "no error";
}

CachedBar bar(UtcDateTime t, double close, std::int64_t volume = 1) { return {t, close, close + 1, close - 1, close, volume}; }

// ---- names -------------------------------------------------------------------

TEST(SharedCacheNames, PathComponentsKeepOnlySafeAsciiCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "_"},          {"BRK.B", "BRK.B"},         {"ES=F", "ES_F"},           {"a/b c", "a_b_c"},
      {"Z\xc3\xbcrich", "Z_rich"},  // one "_" for a two-byte letter
      {"\xf0\x9f\x93\x88x", "_x"},  // and for a four-byte one
      {"..", ".."},       {"aBc-_9", "aBc-_9"},       {"x\\y", "x_y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_component(in), out) << in;
}

TEST(SharedCacheNames, SymbolDirectoryHashesTellApartIdsThatSanitiseAlike) {
  EXPECT_EQ(symbol_directory_name("AAPL"), "AAPL-dd051abbbc12d697");
  const std::string a = symbol_directory_name("a b");
  const std::string b = symbol_directory_name("a_b");
  EXPECT_THAT(a, StartsWith("a_b-"));
  EXPECT_THAT(b, StartsWith("a_b-"));
  EXPECT_NE(a, b);
}

TEST(SharedCacheNames, BarSizeAdjustmentAndSessionDirectories) {
  const std::pair<BarSize, std::string> sizes[] = {
      {BarSize::Kind::Minute1, "1m"},  {BarSize::Kind::Minute5, "5m"},   {BarSize::Kind::Minute15, "15m"},
      {BarSize::Kind::Minute30, "30m"}, {BarSize::minutes(5), "5m"},     {BarSize::minutes(3), "3m"},
      {BarSize::Kind::Hour1, "1h"},    {BarSize::Kind::Hour4, "4h"},     {BarSize::hours(2), "2h"},
      {BarSize::Kind::Daily, "1d"},    {BarSize::Kind::Weekly, "1w"},    {BarSize::Kind::Monthly, "1mo"},
  };
  for (const auto& [size, name] : sizes) EXPECT_EQ(bar_size_directory_name(size), name) << size.diagnostic();
  EXPECT_EQ(adjust_directory_name(AdjustType::None), "none");
  EXPECT_EQ(adjust_directory_name(AdjustType::Split), "split");
  EXPECT_EQ(adjust_directory_name(AdjustType::SplitAndDividend), "split-dividend");
  EXPECT_EQ(session_directory_name(true), "rth");
  EXPECT_EQ(session_directory_name(false), "all-hours");
}

// ---- metadata ---------------------------------------------------------------------

CacheMetadata sample_metadata() {
  CacheSeries series{"265598", "AAPL", "tws", 2, BarSize::minutes(3), true, AdjustType::SplitAndDividend};
  CacheMetadata m(series);
  m.spans.push_back({make_utc(2024, 1, 1), make_utc(2024, 1, 2, 0, 0, 0, 900'000'000), make_utc(2024, 1, 3),
                     HistoryScope::RequestedWindow});
  m.spans.push_back({make_utc(2024, 2, 1), make_utc(2024, 2, 2), make_utc(2024, 2, 3), HistoryScope::FullHistory});
  return m;
}

TEST(SharedCacheMetadata, WritesTwoSpaceJsonInItsFixedOrderWithoutATrailingNewline) {
  EXPECT_EQ(metadata_json(sample_metadata()),
            "{\n"
            "  \"provider\": \"tws\",\n"
            "  \"symbol_id\": \"265598\",\n"
            "  \"symbol_display\": \"AAPL\",\n"
            "  \"bar_size\": {\n"
            "    \"Minutes\": 3\n"
            "  },\n"
            "  \"adjust_type\": \"SplitAndDividend\",\n"
            "  \"use_rth\": true,\n"
            "  \"cache_generation\": 2,\n"
            "  \"spans\": [\n"
            "    {\n"
            "      \"start_date\": 1704067200,\n"
            "      \"end_date\": 1704153600,\n"
            "      \"cache_valid_until\": 1704240000,\n"
            "      \"history_scope\": \"RequestedWindow\"\n"
            "    },\n"
            "    {\n"
            "      \"start_date\": 1706745600,\n"
            "      \"end_date\": 1706832000,\n"
            "      \"cache_valid_until\": 1706918400,\n"
            "      \"history_scope\": \"FullHistory\"\n"
            "    }\n"
            "  ]\n"
            "}");
  CacheMetadata empty(CacheSeries{"ES", "ES", "futu", 0, BarSize::Kind::Daily, false, AdjustType::None});
  EXPECT_THAT(metadata_json(empty), HasSubstr("\"bar_size\": \"Daily\",\n"));
  EXPECT_THAT(metadata_json(empty), HasSubstr("\"use_rth\": false,\n  \"cache_generation\": 0,\n  \"spans\": []\n}"));
}

TEST(SharedCacheMetadata, WrittenFilesReadBackEqualAndLeaveNoTemporaryFile) {
  TempDir dir;
  const auto path = dir.path() / "metadata.json";
  CacheMetadata m = sample_metadata();
  m.spans[0].end_date = make_utc(2024, 1, 2);  // the file holds whole seconds
  write_metadata(path, m);
  write_metadata(path, m);  // replacing an existing file
  EXPECT_EQ(read_metadata(path), m);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SharedCacheMetadata, ReadingRulesAndErrors) {
  TempDir dir;
  const auto path = dir.path() / "metadata.json";
  const std::string head =
      R"({"provider":"futu","symbol_id":"X","symbol_display":"X","bar_size":"Daily","adjust_type":"None","use_rth":true)";
  write_text(path, head + R"(,"spans":[],"unknown":1})");
  EXPECT_EQ(read_metadata(path).cache_generation, 0u);  // absent reads as 0; unknown keys are skipped

  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"not json", "Failed to read shared cache metadata: "},
      {"5", "invalid type: integer `5`, expected struct CacheMetadata"},
      {head + R"(,"spans":[5]})", "invalid type: integer `5`, expected struct CacheSpan"},
      {head + "}", "Failed to read shared cache metadata: missing field `spans`"},
      {head + R"(,"spans":[]} x)", "Failed to read shared cache metadata: "},
      {head + R"(,"cache_generation":-1,"spans":[]})", "expected u32"},
      {head + R"(,"spans":[{"start_date":1,"end_date":2,"cache_valid_until":3,"history_scope":"Weekly"}]})",
       "unknown variant `Weekly`"},
  };
  for (const Case& c : cases) {
    write_text(path, c.text);
    EXPECT_THAT(runtime_message([&] { (void)read_metadata(path); }), HasSubstr(c.message)) << c.text;
  }
  EXPECT_THAT(runtime_message([&] { (void)read_metadata(dir.path() / "absent.json"); }),
              StartsWith("Failed to open shared cache metadata: No such file or directory"));
}

// ---- bars -------------------------------------------------------------------------

TEST(SharedCacheBars, RoundTripKeepsWholeSecondsAndTimesBefore1970) {
  TempDir dir;
  const auto path = dir.path() / "bars.parquet";
  const std::vector<CachedBar> bars = {
      bar(make_utc(1969, 12, 31, 23, 59, 59, 500'000'000), 1.0),  // stored as -1
      bar(make_utc(2024, 3, 1, 12, 0, 0, 750'000'000), 2.0),      // stored as 12:00:00
      bar(make_utc(2024, 3, 1, 12, 5), 3.0, -7),
  };
  write_bars(path, bars);
  const std::vector<CachedBar> back = read_all_bars(path);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].time, make_utc(1969, 12, 31, 23, 59, 59));
  EXPECT_EQ(unix_seconds(back[0].time), -1);
  EXPECT_EQ(back[1].time, make_utc(2024, 3, 1, 12, 0, 0));
  EXPECT_EQ(back[2], bars[2]);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SharedCacheBars, ReadsAnInclusiveWindowSortedByTime) {
  TempDir dir;
  const auto path = dir.path() / "bars.parquet";
  // Out of order on disk (another writer's file): read sorted, stable.
  write_bars(path, {bar(make_utc(2024, 1, 3), 3), bar(make_utc(2024, 1, 1), 1), bar(make_utc(2024, 1, 2), 2)});
  const auto window = read_bars(path, make_utc(2024, 1, 2), make_utc(2024, 1, 3));
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ(window[0].close, 2);
  EXPECT_EQ(window[1].close, 3);
  EXPECT_TRUE(read_bars(path, make_utc(2024, 1, 3), make_utc(2024, 1, 2)).empty());  // first after last
  EXPECT_EQ(read_bars(path, make_utc(2024, 1, 1), make_utc(2024, 1, 1)).size(), 1u);
}

TEST(SharedCacheBars, ColumnsAreFoundByNameAndCheckedForTypeAndNulls) {
  TempDir dir;
  const auto path = dir.path() / "bars.parquet";
  using parquet_test::Cell;
  using parquet_test::TestColumn;
  using zir::parquet::PhysicalType;
  using zir::parquet::Repetition;
  auto column = [](std::string name, PhysicalType type, std::vector<Cell> cells) {
    TestColumn c;
    c.name = std::move(name);
    c.type = type;
    c.cells = std::move(cells);
    c.repetition = Repetition::Optional;
    return c;
  };
  auto file_with = [&](std::vector<TestColumn> columns) {
    parquet_test::TestFile f;
    f.columns = std::move(columns);
    return parquet_test::build_test_file(f);
  };
  const std::vector<Cell> one_i64 = {Cell{std::int64_t{1704067200}}};
  const std::vector<Cell> one_f64 = {Cell{1.5}};
  const auto full = [&](std::vector<Cell> close, std::vector<Cell> volume) {
    return std::vector<TestColumn>{column("extra", PhysicalType::Double, one_f64),
                                   column("volume", PhysicalType::Int64, volume),
                                   column("close", PhysicalType::Double, close),
                                   column("low", PhysicalType::Double, one_f64),
                                   column("high", PhysicalType::Double, one_f64),
                                   column("open", PhysicalType::Double, one_f64),
                                   column("time", PhysicalType::Int64, one_i64)};
  };
  // Any column order, extra columns ignored.
  write_bytes(path, file_with(full(one_f64, {Cell{std::int64_t{9}}})));
  const auto bars = read_all_bars(path);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].volume, 9);
  EXPECT_EQ(bars[0].time, make_utc(2024, 1, 1));

  // A null close and a null volume: the first found, in column order, ends it.
  write_bytes(path, file_with(full({Cell{}}, {Cell{}})));
  EXPECT_EQ(runtime_message([&] { (void)read_all_bars(path); }), "Missing close");

  // A missing or mistyped column is the table's error, as a data-frame error.
  auto frame_error = [&](const std::vector<TestColumn>& columns) -> std::string {
    write_bytes(path, file_with(columns));
    try {
      (void)read_all_bars(path);
    } catch (const InterpreterError& e) {
      if (e.kind() == InterpreterError::Kind::DataFrameError) return e.text();
      return "other error: " + e.text();
    }
    return "no error";
  };
  auto without_open = full(one_f64, one_i64);
  without_open.erase(without_open.begin() + 5);
  EXPECT_EQ(frame_error(without_open), "column \"open\" not found");
  auto time_as_double = full(one_f64, one_i64);
  time_as_double.back() = column("time", PhysicalType::Double, one_f64);
  EXPECT_EQ(frame_error(time_as_double), "column \"time\" holds f64 values, not i64");

  // Zero rows: empty, whatever the columns.
  const std::vector<double> none;
  const std::vector<zir::parquet::WriteColumn> odd = {{"x", std::span<const double>(none)}};
  write_bytes(path, zir::parquet::write_parquet(odd));
  EXPECT_TRUE(read_all_bars(path).empty());

  // Not parquet, or absent.
  write_text(path, "time,open\n");
  EXPECT_THAT(runtime_message([&] { (void)read_all_bars(path); }), StartsWith("Failed to read shared cache parquet: "));
  EXPECT_THAT(runtime_message([&] { (void)read_all_bars(dir.path() / "none.parquet"); }),
              StartsWith("Failed to open shared cache parquet: "));
}

TEST(SharedCacheBars, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  // The target is a directory with content: the rename fails.
  const auto target = dir.path() / "bars.parquet";
  std::filesystem::create_directories(target / "keep");
  EXPECT_THAT(runtime_message([&] { write_bars(target, {bar(make_utc(2024, 1, 1), 1)}); }),
              StartsWith("Failed to persist shared cache parquet: "));
  EXPECT_TRUE(std::filesystem::exists(target / "keep"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // No directory for the temporary file: creating it fails.
  EXPECT_THAT(runtime_message([&] { write_metadata(dir.path() / "absent" / "metadata.json", sample_metadata()); }),
              StartsWith("Failed to create shared cache metadata: No such file or directory"));
}

TEST(SharedCacheBars, MergeKeepsOneBarPerTimeAndTheIncomingOneWins) {
  const UtcDateTime t1 = make_utc(2024, 1, 1), t2 = make_utc(2024, 1, 2), t3 = make_utc(2024, 1, 3);
  const auto merged = merge_bars({bar(t1, 1), bar(t2, 2)}, {bar(t2, 20), bar(t3, 3)});
  EXPECT_EQ(merged, (std::vector<CachedBar>{bar(t1, 1), bar(t2, 20), bar(t3, 3)}));
  EXPECT_EQ(merge_bars({}, {bar(t2, 5), bar(t1, 1), bar(t2, 6)}), (std::vector<CachedBar>{bar(t1, 1), bar(t2, 6)}));
}

// ---- cut-off ---------------------------------------------------------------------------

TEST(SharedCacheCutoff, StartsTheMarketsLocalDay) {
  CacheSeries series{"AAPL", "AAPL", "tws", 2, BarSize::Kind::Minute5, true, AdjustType::None};
  // 03:30 UTC on 11 March 2024 is still 10 March in New York (UTC-5 until
  // 07:00 UTC that day).
  EXPECT_EQ(intraday_cache_cutoff(series, make_utc(2024, 3, 11, 3, 30)), make_utc(2024, 3, 10, 5, 0));
  EXPECT_EQ(intraday_cache_cutoff(series, make_utc(2024, 7, 1, 12, 0)), make_utc(2024, 7, 1, 4, 0));
  series.symbol_display = "0700.HK";
  EXPECT_EQ(intraday_cache_cutoff(series, make_utc(2024, 7, 1, 17, 0)), make_utc(2024, 7, 1, 16, 0));
  for (BarSize daily : {BarSize(BarSize::Kind::Daily), BarSize(BarSize::Kind::Weekly), BarSize(BarSize::Kind::Monthly)}) {
    series.bar_size = daily;
    EXPECT_FALSE(intraday_cache_cutoff(series, make_utc(2024, 7, 1, 12, 0)));
  }
}

// ---- scans ------------------------------------------------------------------------------

TEST(SharedCacheScan, CollectsMatchesAtAnyDepthAndStopsAtACorruptFile) {
  TempDir dir;
  CacheMetadata aapl(CacheSeries{"AAPL", "AAPL", "tws", 0, BarSize::Kind::Daily, true, AdjustType::None});
  CacheMetadata msft(CacheSeries{"MSFT", "MSFT", "tws", 0, BarSize::Kind::Daily, true, AdjustType::None});
  std::filesystem::create_directories(dir.path() / "a" / "b" / "c");
  std::filesystem::create_directories(dir.path() / "d");
  write_metadata(dir.path() / "a" / "metadata.json", aapl);
  write_metadata(dir.path() / "a" / "b" / "c" / "metadata.json", aapl);
  write_metadata(dir.path() / "d" / "metadata.json", msft);
  // A link back up the tree is walked once.
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "a" / "loop");
  std::vector<CacheMetadata> found;
  collect_matching_metadata(dir.path(), "tws", "AAPL", found);
  EXPECT_EQ(found.size(), 2u);

  write_text(dir.path() / "d" / "metadata.json", "{");
  found.clear();
  EXPECT_THAT(runtime_message([&] { collect_matching_metadata(dir.path(), "tws", "AAPL", found); }),
              StartsWith("Failed to read shared cache metadata: "));
  EXPECT_THAT(runtime_message([&] { collect_matching_metadata(dir.path() / "absent", "tws", "AAPL", found); }),
              StartsWith("Failed to scan shared cache directory: "));
}

// ---- TickerData ------------------------------------------------------------------------------

TEST(SharedCacheTickerData, BarsAndSeriesConvertBothWays) {
  const std::vector<CachedBar> bars = {bar(make_utc(2024, 1, 2), 2, 20), bar(make_utc(2024, 1, 1), 1, 10)};
  const SharedTickerData data = ticker_data_from_bars(bars, BarSize::Kind::Daily, AdjustType::Split);
  EXPECT_EQ(data->bar_count, 2u);
  EXPECT_EQ(data->adjust_type, AdjustType::Split);
  EXPECT_EQ(data->dates.values<std::int64_t>()[0], unix_seconds(make_utc(2024, 1, 2)));
  const auto back = bars_from_ticker_data(*data);
  EXPECT_EQ(back, (std::vector<CachedBar>{bars[1], bars[0]}));  // sorted by time
}

}  // namespace
