// SharedParquetCache: coverage decisions, stores, trimming at the market's
// day start, damaged series, and concurrent writers of one series.
#include "zir/history/shared_parquet_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "support/bounded_child.h"
#include "support/hostile_files.h"
#include "zir/error/interpreter_error.h"
#include "zir/parquet/parquet.h"

namespace {

using namespace zir;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

class CacheTest : public testing::Test {
 protected:
  CacheTest()
      : root_(std::filesystem::temp_directory_path() /
              ("quenlor-shared-cache-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name())),
        cache_((std::filesystem::remove_all(root_), root_)) {
    cache_.set_clock([this] { return now_; });
    cache_.set_warning_sink([this](const CacheWarning& w) { warnings_.push_back(w); });
  }
  ~CacheTest() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static CacheSeries daily(std::string provider = "vesko", std::uint32_t generation = 0) {
    return CacheSeries{"AAPL", "AAPL", std::move(provider), generation, BarSize::Kind::Daily, true, AdjustType::None};
  }
  static CacheSeries five_minutes() {
    return CacheSeries{"265598", "AAPL", "tws", 2, BarSize::Kind::Minute5, true, AdjustType::None};
  }
  static DataRequest request(const CacheSeries& series, UtcDateTime start, UtcDateTime end) {
    DataRequest r;
    r.ticker = Ticker::symbol(series.symbol_display);
    r.start_date = start;
    r.end_date = end;
    r.bar_size = series.bar_size;
    return r;
  }
  // One bar per day from `first` for `days` days, closes 1, 2, ...
  static SharedTickerData days(UtcDateTime first, int count, double base = 1) {
    std::vector<double> o, h, l, c;
    std::vector<std::int64_t> v;
    std::vector<UtcDateTime> t;
    for (int i = 0; i < count; ++i) {
      const double x = base + i;
      o.push_back(x);
      h.push_back(x + 1);
      l.push_back(x - 1);
      c.push_back(x);
      v.push_back(100 + i);
      t.push_back(first + std::chrono::days(i));
    }
    return TickerData::from_lists(o, h, l, c, v, t, BarSize::Kind::Daily, AdjustType::None);
  }
  static SharedTickerData bars_at(const std::vector<UtcDateTime>& times, double close = 1) {
    std::vector<double> p(times.size(), close);
    std::vector<std::int64_t> v(times.size(), 1);
    return TickerData::from_lists(p, p, p, p, v, times, BarSize::Kind::Minute5, AdjustType::None);
  }
  std::string runtime_message(const std::function<void()>& f) {
    try {
      f();
    } catch (const InterpreterError& e) {
      return e.text();
    }
    return "no error";
  }

  std::filesystem::path root_;
  SharedParquetCache cache_;
  UtcDateTime now_ = make_utc(2024, 6, 3, 12, 0);  // a Monday
  std::vector<CacheWarning> warnings_;
};

TEST_F(CacheTest, SeriesLiveInTheDirectoryOfTheirKey) {
  CacheSeries example{"AAPL", "AAPL", "tws", 2, BarSize::Kind::Minute5, true, AdjustType::None};
  EXPECT_EQ(cache_.series_path(example), root_ / "tws" / "AAPL-dd051abbbc12d697" / "5m" / "none" / "rth");
  example.provider = "";
  example.use_rth = false;
  example.adjust_type = AdjustType::Split;
  EXPECT_EQ(cache_.series_path(example), root_ / "_" / "AAPL-dd051abbbc12d697" / "5m" / "split" / "all-hours");
}

TEST_F(CacheTest, AFullHistoryStoreIsServedForAnyWindowItCovers) {
  const CacheSeries series = daily();
  const auto span = cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 10),
                                                      make_utc(2024, 1, 11, 21), HistoryScope::FullHistory, std::nullopt);
  ASSERT_TRUE(span);
  EXPECT_EQ(*span, (CacheSpan{make_utc(2024, 1, 1), make_utc(2024, 1, 10), make_utc(2024, 1, 11, 21),
                              HistoryScope::FullHistory}));
  // Starting before the first bar: full history covers it.
  const auto hit = cache_.load_series(series, request(series, make_utc(2023, 1, 1), make_utc(2024, 1, 5)));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.size(), 5u);
  EXPECT_EQ(hit->first.back().close, 5);
  // A request ending after the span's end but not after its validity.
  EXPECT_TRUE(cache_.load_series(series, request(series, make_utc(2024, 1, 2), make_utc(2024, 1, 11, 21))));
  EXPECT_FALSE(cache_.load_series(series, request(series, make_utc(2024, 1, 2), make_utc(2024, 1, 11, 21) + 1s)));
  // A second FullHistory store replaces bars and spans.
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 5), 2, 50), make_utc(2024, 1, 7, 21),
                                    HistoryScope::FullHistory, std::nullopt);
  const auto state = cache_.read_series_state(series);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->first.spans.size(), 1u);
  EXPECT_EQ(cache_.series_date_range(series), (std::pair{make_utc(2024, 1, 5), make_utc(2024, 1, 6)}));
}

TEST_F(CacheTest, ARequestedWindowCoversOnlyFromItsStart) {
  const CacheSeries series = daily("futu");
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 2), 5), make_utc(2024, 1, 8),
                                    HistoryScope::RequestedWindow, std::pair{make_utc(2024, 1, 2), make_utc(2024, 1, 6)});
  EXPECT_TRUE(cache_.load_series(series, request(series, make_utc(2024, 1, 2), make_utc(2024, 1, 6))));
  EXPECT_FALSE(cache_.load_series(series, request(series, make_utc(2024, 1, 2) - 1s, make_utc(2024, 1, 6))));
}

TEST_F(CacheTest, RequestedWindowStoresMergeBarsAndCoalesceSpans) {
  const CacheSeries series = daily("futu");
  auto store = [&](UtcDateTime first, int count, UtcDateTime valid, double base) {
    return cache_.store_ticker_data_covering(series, *days(first, count, base), valid, HistoryScope::RequestedWindow,
                                             std::pair{first, first + std::chrono::days(count - 1)});
  };
  store(make_utc(2024, 1, 1), 10, make_utc(2024, 1, 10), 1);   // 1..10 January
  store(make_utc(2024, 1, 5), 16, make_utc(2024, 1, 20), 100);  // 5..20 January
  auto state = cache_.read_series_state(series);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->first.spans.size(), 1u);
  EXPECT_EQ(state->first.spans[0].start_date, make_utc(2024, 1, 1));
  EXPECT_EQ(state->first.spans[0].end_date, make_utc(2024, 1, 20));
  // The new bars replaced the cached ones at equal times; no duplicates.
  const auto hit = cache_.load_series(series, request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 20)));
  ASSERT_TRUE(hit);
  ASSERT_EQ(hit->first.size(), 20u);
  EXPECT_EQ(hit->first[3].close, 4);    // 4 January, first store
  EXPECT_EQ(hit->first[4].close, 100);  // 5 January, second store

  // A span starting exactly at the last validity folds; one second later not.
  store(make_utc(2024, 1, 20), 1, make_utc(2024, 1, 25), 7);  // starts at end 20 Jan == validity
  state = cache_.read_series_state(series);
  EXPECT_EQ(state->first.spans.size(), 1u);
  EXPECT_EQ(state->first.spans[0].cache_valid_until, make_utc(2024, 1, 25));
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 25) + 1s, 1), make_utc(2024, 1, 27),
                                    HistoryScope::RequestedWindow, std::nullopt);
  state = cache_.read_series_state(series);
  EXPECT_EQ(state->first.spans.size(), 2u);
}

// A series delivered with a repeated bar time (a download of one day twice,
// minutes that round to one second) is stored with one bar per time, the
// later one, by every kind of store: the bar file never holds a time twice.
TEST_F(CacheTest, StoresKeepOneBarPerTime) {
  const std::vector<UtcDateTime> times = {make_utc(2024, 1, 2), make_utc(2024, 1, 3), make_utc(2024, 1, 3),
                                          make_utc(2024, 1, 4)};
  const std::vector<double> close = {1, 2, 3, 4};
  const std::vector<std::int64_t> volume = {1, 1, 1, 1};
  const SharedTickerData repeated =
      TickerData::from_lists(close, close, close, close, volume, times, BarSize::Kind::Daily, AdjustType::None);
  struct Case {
    const char* name;
    HistoryScope scope;
    std::optional<std::pair<UtcDateTime, UtcDateTime>> window;
  };
  const std::vector<Case> cases = {
      {"full history", HistoryScope::FullHistory, std::nullopt},
      {"first window", HistoryScope::RequestedWindow, std::pair{make_utc(2024, 1, 2), make_utc(2024, 1, 4)}},
  };
  for (const Case& c : cases) {
    const CacheSeries series = daily(c.scope == HistoryScope::FullHistory ? "vesko" : "futu");
    cache_.store_ticker_data_covering(series, *repeated, make_utc(2024, 1, 5), c.scope, c.window);
    const std::vector<CachedBar> stored = read_all_bars(cache_.series_path(series) / "bars.parquet");
    std::vector<double> closes;
    for (const CachedBar& bar : stored) closes.push_back(bar.close);
    EXPECT_EQ(closes, (std::vector<double>{1, 3, 4})) << c.name;
    const auto hit = cache_.load_series(series, request(series, make_utc(2024, 1, 2), make_utc(2024, 1, 4)));
    ASSERT_TRUE(hit) << c.name;
    EXPECT_EQ(hit->first.size(), 3u) << c.name;
  }
}

TEST_F(CacheTest, SpansOfDifferentScopesNeverFold) {
  CacheMetadata m(daily());
  m.push_span({make_utc(2024, 1, 5), make_utc(2024, 1, 9), make_utc(2024, 1, 9), HistoryScope::RequestedWindow});
  m.push_span({make_utc(2024, 1, 1), make_utc(2024, 1, 6), make_utc(2024, 1, 6), HistoryScope::FullHistory});
  m.push_span({make_utc(2024, 1, 2), make_utc(2024, 1, 3), make_utc(2024, 1, 3), HistoryScope::RequestedWindow});
  ASSERT_EQ(m.spans.size(), 3u);
  EXPECT_EQ(m.spans[0].history_scope, HistoryScope::FullHistory);  // sorted by start
  EXPECT_EQ(m.date_range(), (std::pair{make_utc(2024, 1, 1), make_utc(2024, 1, 9)}));
}

TEST_F(CacheTest, KeysMustMatchExactly) {
  CacheSeries minute5{"ES", "ES", "tws", 2, BarSize::Kind::Minute5, true, AdjustType::None};
  now_ = make_utc(2024, 6, 10, 12, 0);
  cache_.store_ticker_data_covering(minute5, *bars_at({make_utc(2024, 6, 3, 14, 0)}), make_utc(2024, 6, 3, 14, 5),
                                    HistoryScope::FullHistory, std::nullopt);
  CacheSeries minutes5 = minute5;
  minutes5.bar_size = BarSize::minutes(5);  // same directory, another key
  EXPECT_EQ(cache_.series_path(minutes5), cache_.series_path(minute5));
  const DataRequest r = request(minute5, make_utc(2024, 6, 3), make_utc(2024, 6, 3, 14, 0));
  EXPECT_TRUE(cache_.load_series(minute5, r));
  EXPECT_FALSE(cache_.load_series(minutes5, r));
  CacheSeries other_generation = minute5;
  other_generation.cache_generation = 0;
  EXPECT_FALSE(cache_.load_series(other_generation, r));
  CacheSeries other_display = minute5;
  other_display.symbol_display = "ESM4";
  EXPECT_TRUE(cache_.load_series(other_display, r));
  EXPECT_TRUE(cache_.provider_symbol_has_bar_size("tws", "ES", BarSize::Kind::Minute5));
  EXPECT_FALSE(cache_.provider_symbol_has_bar_size("tws", "ES", BarSize::minutes(5)));
  EXPECT_FALSE(cache_.provider_symbol_has_bar_size("futu", "ES", BarSize::Kind::Minute5));
}

// Bars stored under another generation (or with no metadata at all) belong
// to no span of the new series: a store starts the series afresh rather than
// serving them inside the new span.
TEST_F(CacheTest, AStoreOverBarsOfAnotherKeyKeepsNoneOfThem) {
  const CacheSeries fresh = daily("tws", 0);
  const auto window = std::pair{make_utc(2024, 1, 1), make_utc(2024, 1, 10)};
  struct Case {
    const char* name;
    std::function<void()> leave_old_bars;
  };
  const Case cases[] = {
      {"another generation",
       [&] {
         cache_.store_ticker_data_covering(daily("tws", 1), *days(make_utc(2024, 1, 1), 10), make_utc(2024, 1, 11),
                                           HistoryScope::RequestedWindow, window);
       }},
      {"no metadata",
       [&] {
         cache_.store_ticker_data_covering(fresh, *days(make_utc(2024, 1, 1), 10), make_utc(2024, 1, 11),
                                           HistoryScope::RequestedWindow, window);
         std::filesystem::remove(cache_.series_path(fresh) / "metadata.json");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root_ / "tws");
    c.leave_old_bars();
    cache_.store_ticker_data_covering(fresh, *days(make_utc(2024, 1, 5), 2, 100), make_utc(2024, 1, 11),
                                      HistoryScope::RequestedWindow, window);
    const auto hit = cache_.load_series(fresh, request(fresh, window.first, window.second));
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->first.size(), 2u);
    EXPECT_EQ(hit->first[0].close, 100);
    EXPECT_EQ(hit->first[1].close, 101);
    EXPECT_EQ(read_all_bars(cache_.series_path(fresh) / "bars.parquet").size(), 2u);
  }
}

// Spans whose bars file has gone cover nothing: a store over them starts the
// series afresh instead of serving its new bars as their whole window.
TEST_F(CacheTest, AStoreOverSpansWithoutTheirBarsFileKeepsNoneOfThem) {
  const CacheSeries series = daily("futu");
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 10), make_utc(2024, 1, 11),
                                    HistoryScope::RequestedWindow,
                                    std::pair{make_utc(2024, 1, 1), make_utc(2024, 1, 10)});
  std::filesystem::remove(cache_.series_path(series) / "bars.parquet");
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 8), 13, 100), make_utc(2024, 1, 21),
                                    HistoryScope::RequestedWindow,
                                    std::pair{make_utc(2024, 1, 8), make_utc(2024, 1, 20)});
  EXPECT_FALSE(cache_.load_series(series, request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 20))));
  const auto hit = cache_.load_series(series, request(series, make_utc(2024, 1, 8), make_utc(2024, 1, 20)));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.size(), 13u);
  const auto state = cache_.read_series_state(series);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->first.spans.size(), 1u);
  EXPECT_EQ(state->first.spans[0].start_date, make_utc(2024, 1, 8));
}

// A store that replaces the bars file writes it before the metadata: when
// the metadata cannot follow (the disk full, the process killed between the
// two), the old spans must not be left over the new bars, or a window they
// cover is served with the bars it no longer has. A child process stores
// under a file-size limit the short bars file fits and the metadata (its
// long display symbol) does not.
TEST_F(CacheTest, AReplacingStoreWhoseMetadataFailsLeavesNoOldSpansOverNewBars) {
  const CacheSeries series = daily();
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 10), make_utc(2024, 1, 11, 21),
                                    HistoryScope::FullHistory, std::nullopt);
  CacheSeries long_display = series;
  long_display.symbol_display = "AAPL" + std::string(64 << 10, ' ');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16 << 10, 16 << 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    try {
      cache_.store_ticker_data_covering(long_display, *days(make_utc(2024, 1, 1), 3, 50), make_utc(2024, 1, 4, 21),
                                        HistoryScope::FullHistory, std::nullopt);
    } catch (const InterpreterError& e) {
      ::_exit(e.text().find("shared cache metadata") != std::string::npos ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the metadata write was expected to fail, and the bars write not";
  const auto hit = cache_.load_series(series, request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 10)));
  if (hit) EXPECT_EQ(hit->first.size(), 10u) << "served the window with bars missing";
}

TEST_F(CacheTest, MetadataWithoutAGenerationIsGenerationZero) {
  const CacheSeries futu = daily("futu", 0);
  cache_.store_ticker_data_covering(futu, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 4),
                                    HistoryScope::FullHistory, std::nullopt);
  const auto path = cache_.series_path(futu) / "metadata.json";
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto at = text.find("  \"cache_generation\": 0,\n");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, std::string("  \"cache_generation\": 0,\n").size());
  std::ofstream(path) << text;
  const DataRequest r = request(futu, make_utc(2024, 1, 1), make_utc(2024, 1, 3));
  EXPECT_TRUE(cache_.load_series(futu, r));
  EXPECT_FALSE(cache_.load_series(daily("futu", 2), r));
}

TEST_F(CacheTest, UnreadableSeriesAreMissesAndTheirFilesGo) {
  const CacheSeries series = daily();
  const DataRequest r = request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 3));
  const auto dir = cache_.series_path(series);
  struct Case {
    const char* what;
    const char* file;
    const char* content;
    const char* warning;
  };
  const Case cases[] = {
      {"metadata not JSON", "metadata.json", "{oops", "Invalid shared cache metadata, treating series as cache miss: "},
      {"metadata without spans", "metadata.json",
       R"({"provider":"vesko","symbol_id":"AAPL","symbol_display":"AAPL","bar_size":"Daily","adjust_type":"None","use_rth":true})",
       "Invalid shared cache metadata, treating series as cache miss: "},
      {"bars not parquet", "bars.parquet", "PAR1 nonsense", "Invalid shared cache parquet, treating series as cache miss: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    warnings_.clear();
    cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 4),
                                      HistoryScope::FullHistory, std::nullopt);
    std::ofstream(dir / c.file, std::ios::trunc) << c.content;
    EXPECT_FALSE(cache_.load_series(series, r));
    EXPECT_FALSE(std::filesystem::exists(dir / "metadata.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "bars.parquet"));
    EXPECT_TRUE(std::filesystem::exists(dir));  // directories stay
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_THAT(warnings_[0].message, StartsWith(c.warning));
    EXPECT_EQ(warnings_[0].fields[0].first, "path");
    EXPECT_EQ(warnings_[0].fields[0].second, (dir / c.file).string());
  }
  // series_date_range reports an unreadable metadata file and clears nothing.
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 4),
                                    HistoryScope::FullHistory, std::nullopt);
  std::ofstream(dir / "metadata.json", std::ios::trunc) << "{";
  EXPECT_THAT(runtime_message([&] { (void)cache_.series_date_range(series); }),
              HasSubstr("Failed to read shared cache metadata: "));
  EXPECT_TRUE(std::filesystem::exists(dir / "metadata.json"));
}

TEST_F(CacheTest, FilesOfTheWrongKindOrSizeAreMissesWithinBoundsAndCleared) {
  // Each is refused before it is read (a device or a FIFO by its type, the
  // sparse file by its size), in a child process capped at 256 MB and 5 s;
  // the series is then cleared so that the next run downloads it again.
  const CacheSeries series = daily();
  const DataRequest r = request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 3));
  const auto dir = cache_.series_path(series);
  for (const char* file : {"bars.parquet", "metadata.json"}) {
    for (const test_support::Hostile kind : test_support::kHostileKinds) {
      SCOPED_TRACE(std::string(file) + " as " + test_support::hostile_name(kind));
      cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 4),
                                        HistoryScope::FullHistory, std::nullopt);
      test_support::plant_hostile(dir / file, kind);
      const test_support::BoundedRun run = test_support::run_bounded(
          [&] {
            warnings_.clear();
            const bool hit = cache_.load_series(series, r).has_value();
            const bool cleared =
                !std::filesystem::exists(std::filesystem::symlink_status(dir / "metadata.json")) &&
                !std::filesystem::exists(std::filesystem::symlink_status(dir / "bars.parquet"));
            return std::string(hit ? "hit" : "miss") + (cleared ? ", cleared" : ", kept") + ", " +
                   (warnings_.empty() ? std::string("no warning") : warnings_[0].message);
          },
          {.address_space = 256u << 20, .seconds = 5});
      ASSERT_TRUE(run.finished) << run.failure;
      EXPECT_LT(run.max_rss_bytes, 256u << 20);
      const std::string kind_of_file = std::string(file) == "bars.parquet" ? "parquet" : "metadata";
      EXPECT_THAT(run.result, StartsWith("miss, cleared, Invalid shared cache " + kind_of_file +
                                         ", treating series as cache miss: Runtime error: Failed to "));
      // The next store and load work as for a fresh series.
      cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 4),
                                        HistoryScope::FullHistory, std::nullopt);
      EXPECT_TRUE(cache_.load_series(series, r));
    }
  }
}

TEST_F(CacheTest, ABarFileWithADamagedPageIsAMissAndIsCleared) {
  const CacheSeries series = daily();
  const DataRequest r = request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 20));
  const auto dir = cache_.series_path(series);
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 20), make_utc(2024, 1, 21),
                                    HistoryScope::FullHistory, std::nullopt);
  std::string bytes;
  {
    std::ifstream in(dir / "bars.parquet", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // One bit of the close column's page, near its end: compressed prices.
  const zir::parquet::FileMetaData footer = zir::parquet::read_footer(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const zir::parquet::ColumnMetaData& close = *footer.row_groups[0].columns[4].meta_data;
  bytes[static_cast<std::size_t>(close.data_page_offset + close.total_compressed_size - 6)] ^= 0x10;
  std::ofstream(dir / "bars.parquet", std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(cache_.load_series(series, r));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0].message, StartsWith("Invalid shared cache parquet, treating series as cache miss: "));
  EXPECT_FALSE(std::filesystem::exists(dir / "bars.parquet"));
}

TEST_F(CacheTest, AnIntradaySeriesWhoseBarsCannotBeReadIsAMissWhenTrimmed) {
  // The trim at the day's start reads the bars too: a file it cannot read
  // is a miss and cleared there as well, not an error on every later run.
  const CacheSeries series = five_minutes();
  const auto dir = cache_.series_path(series);
  std::filesystem::create_directories(dir);
  CacheMetadata metadata(series);
  metadata.spans.push_back({make_utc(2024, 6, 3, 13, 30), make_utc(2024, 6, 5, 4, 30), make_utc(2024, 6, 5, 13, 30),
                            HistoryScope::RequestedWindow});
  write_metadata(dir / "metadata.json", metadata);
  test_support::plant_hostile(dir / "bars.parquet", test_support::Hostile::DevZeroLink);
  now_ = make_utc(2024, 6, 5, 4, 30);
  EXPECT_FALSE(cache_.read_series_state(series));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0].message, StartsWith("Invalid shared cache parquet, treating series as cache miss: "));
  EXPECT_FALSE(std::filesystem::exists(dir / "metadata.json"));
}

TEST_F(CacheTest, AStoreReplacesAnUnreadableBarFileWithFreshMetadata) {
  const CacheSeries series = daily("futu");
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 4),
                                    HistoryScope::RequestedWindow, std::nullopt);
  std::ofstream(cache_.series_path(series) / "bars.parquet", std::ios::trunc) << "junk";
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 2, 1), 2), make_utc(2024, 2, 3),
                                    HistoryScope::RequestedWindow, std::nullopt);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_THAT(warnings_[0].message, StartsWith("Replacing invalid shared cache parquet during store: "));
  const auto state = cache_.read_series_state(series);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->first.spans.size(), 1u);
  EXPECT_EQ(state->first.spans[0].start_date, make_utc(2024, 2, 1));
}

TEST_F(CacheTest, DailyValidityFarPastTheLastBarIsImplausible) {
  const CacheSeries series = daily();
  const DataRequest r = request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 3));
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 3) + std::chrono::days(14),
                                    HistoryScope::FullHistory, std::nullopt);
  EXPECT_TRUE(cache_.load_series(series, r));
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 3) + std::chrono::days(15),
                                    HistoryScope::FullHistory, std::nullopt);
  EXPECT_FALSE(cache_.load_series(series, r));
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].message, "Shared EOD cache has implausible future validity; treating as cache miss");
  EXPECT_EQ(warnings_[0].fields[0], (std::pair<std::string, std::string>{"symbol", "AAPL"}));
  EXPECT_TRUE(std::filesystem::exists(cache_.series_path(series) / "bars.parquet"));  // files kept
}

TEST_F(CacheTest, DailyLookupsSeeTheSpansLastBar) {
  // The request ends before the last cached bar's day ends; the bar of the
  // span's end is still read for the plausibility check, then dropped.
  const CacheSeries series = daily();
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 5), make_utc(2024, 1, 6),
                                    HistoryScope::FullHistory, std::nullopt);
  const auto hit = cache_.load_series(series, request(series, make_utc(2024, 1, 1), make_utc(2024, 1, 2, 12)));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first.size(), 2u);
}

TEST_F(CacheTest, EmptyStores) {
  // Intraday: every bar is on the market's current day, nothing is stored.
  now_ = make_utc(2024, 6, 3, 18, 0);  // 14:00 in New York
  const CacheSeries intraday = five_minutes();
  EXPECT_FALSE(cache_.store_ticker_data_covering(intraday, *bars_at({make_utc(2024, 6, 3, 14, 0)}),
                                                 make_utc(2024, 6, 3, 14, 5), HistoryScope::RequestedWindow,
                                                 std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(cache_.series_path(intraday)));
  // Daily without bars: an error.
  EXPECT_EQ(runtime_message([&] {
              (void)cache_.store_ticker_data_covering(daily(), *days(make_utc(2024, 1, 1), 0), make_utc(2024, 1, 2),
                                                      HistoryScope::FullHistory, std::nullopt);
            }),
            "Runtime error: Cannot store empty series in shared parquet cache");
}

TEST_F(CacheTest, IntradaySeriesAreTrimmedAtTheStartOfTheMarketsDay) {
  // A series written on Tuesday 4 June up to 16:00 New York time (20:00
  // UTC), valid until Wednesday 09:30 (13:30 UTC): after New York midnight
  // (04:00 UTC) its next read keeps the bars before midnight and cuts the
  // span there.
  const CacheSeries series = five_minutes();
  const auto dir = cache_.series_path(series);
  std::filesystem::create_directories(dir);
  const std::vector<CachedBar> bars = {{make_utc(2024, 6, 3, 19, 55), 1, 1, 1, 1, 1},
                                       {make_utc(2024, 6, 4, 19, 55), 2, 2, 2, 2, 2},
                                       {make_utc(2024, 6, 5, 4, 0), 3, 3, 3, 3, 3}};  // Wednesday 00:00
  write_bars(dir / "bars.parquet", bars);
  CacheMetadata metadata(series);
  metadata.spans.push_back({make_utc(2024, 6, 3, 13, 30), make_utc(2024, 6, 5, 4, 30), make_utc(2024, 6, 5, 13, 30),
                            HistoryScope::RequestedWindow});
  write_metadata(dir / "metadata.json", metadata);

  now_ = make_utc(2024, 6, 5, 4, 30);  // Wednesday 00:30 in New York
  const auto state = cache_.read_series_state(series);
  ASSERT_TRUE(state);
  ASSERT_EQ(state->first.spans.size(), 1u);
  EXPECT_EQ(state->first.spans[0].end_date, make_utc(2024, 6, 4, 19, 55));  // the last kept bar
  EXPECT_EQ(state->first.spans[0].cache_valid_until, make_utc(2024, 6, 5, 4, 0));
  EXPECT_EQ(read_all_bars(dir / "bars.parquet").size(), 2u);
  EXPECT_EQ(read_metadata(dir / "metadata.json"), state->first);

  // A span that lies wholly in today vanishes; with no bar left before the
  // cut-off the series' files go.
  write_bars(dir / "bars.parquet", {bars[2]});
  metadata.spans = {{make_utc(2024, 6, 5, 4, 0), make_utc(2024, 6, 5, 4, 30), make_utc(2024, 6, 5, 13, 30),
                     HistoryScope::RequestedWindow}};
  write_metadata(dir / "metadata.json", metadata);
  EXPECT_FALSE(cache_.read_series_state(series));
  EXPECT_FALSE(std::filesystem::exists(dir / "bars.parquet"));
}

TEST_F(CacheTest, IntradayStoresDropTodaysBarsAndEndBeforeTheCutoff) {
  const CacheSeries series = five_minutes();
  now_ = make_utc(2024, 6, 4, 15, 0);  // Tuesday 11:00 in New York; cut-off 04:00 UTC
  const std::vector<UtcDateTime> times = {make_utc(2024, 6, 3, 19, 55), make_utc(2024, 6, 4, 13, 30)};
  const auto span = cache_.store_ticker_data_covering(series, *bars_at(times), make_utc(2024, 6, 4, 15, 0),
                                                      HistoryScope::RequestedWindow,
                                                      std::pair{make_utc(2024, 6, 3), make_utc(2024, 6, 4, 15, 0)});
  ASSERT_TRUE(span);
  EXPECT_EQ(span->cache_valid_until, make_utc(2024, 6, 4, 4, 0));
  EXPECT_EQ(span->end_date, make_utc(2024, 6, 4, 4, 0) - 1s);
  const auto state = cache_.read_series_state(series);
  ASSERT_TRUE(state);
}

// A Futu series is keyed by the security's display text: its cut-off is the
// start of the day in the security's market, not in New York.
TEST_F(CacheTest, FutuIntradayStoresDropTheBarsOfTheirMarketsDay) {
  struct Case {
    const char* display;
    std::size_t kept;
  };
  // 06:00 UTC on a Monday: 14:00 in Hong Kong, 02:00 in New York.
  now_ = make_utc(2024, 6, 3, 6, 0);
  const Case cases[] = {{"HK.00700", 1}, {"US.AAPL", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const CacheSeries series{
        std::string("HK_00700") + c.display, c.display, "futu", 0, BarSize::Kind::Minute5, true, AdjustType::None};
    // Friday's bar, and one of Monday 10:00 in Hong Kong (Sunday 22:00 in New York).
    cache_.store_ticker_data_covering(series, *bars_at({make_utc(2024, 5, 31, 2, 0), make_utc(2024, 6, 3, 2, 0)}),
                                      make_utc(2024, 6, 3, 6, 5), HistoryScope::RequestedWindow,
                                      std::pair{make_utc(2024, 5, 31), now_});
    EXPECT_EQ(read_all_bars(cache_.series_path(series) / "bars.parquet").size(), c.kept);
  }
}

// A daily window fetched during the session holds today's bar while it is
// still forming: it is not stored, and the span stops short of it, so a
// later request that reaches that day is fetched again rather than served
// the forming bar as the day's final one.
TEST_F(CacheTest, ADailyStoreKeepsNoBarOfTheMarketsCurrentDay) {
  const CacheSeries series = daily("tws");
  now_ = make_utc(2024, 6, 4, 18, 0);  // Tuesday 14:00 in New York
  const UtcDateTime tuesday = make_utc(2024, 6, 4);
  // 27 May to 4 June, stamped at 00:00 UTC of their dates; valid, as the
  // provider reckons from the last bar, until Wednesday's close.
  const auto span =
      cache_.store_ticker_data_covering(series, *days(make_utc(2024, 5, 27), 9), make_utc(2024, 6, 5, 20, 0),
                                        HistoryScope::RequestedWindow, std::pair{make_utc(2024, 5, 27), now_});
  ASSERT_TRUE(span);
  EXPECT_EQ(span->end_date, tuesday - 1s);
  EXPECT_EQ(span->cache_valid_until, tuesday - 1s);
  EXPECT_EQ(read_all_bars(cache_.series_path(series) / "bars.parquet").back().time, make_utc(2024, 6, 3));

  EXPECT_FALSE(cache_.load_series(series, request(series, make_utc(2024, 5, 27), tuesday)));
  const auto monday = cache_.load_series(series, request(series, make_utc(2024, 5, 27), make_utc(2024, 6, 3)));
  ASSERT_TRUE(monday);
  EXPECT_EQ(monday->first.size(), 8u);
  const auto prefix = cache_.load_series_prefix(series, request(series, make_utc(2024, 6, 1), make_utc(2024, 6, 10)));
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->second, tuesday - 1s);

  // After New York's midnight the day's final bar is stored and served.
  now_ = make_utc(2024, 6, 5, 12, 0);
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 5, 27), 9, 100), make_utc(2024, 6, 5, 20, 0),
                                    HistoryScope::RequestedWindow, std::pair{make_utc(2024, 5, 27), tuesday});
  const auto settled = cache_.load_series(series, request(series, make_utc(2024, 5, 27), tuesday));
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->first.back().time, tuesday);
  EXPECT_EQ(settled->first.back().close, 108.0);

  // A window of today's bar alone stores nothing.
  const CacheSeries other{"MSFT", "MSFT", "tws", 0, BarSize::Kind::Daily, true, AdjustType::None};
  EXPECT_FALSE(cache_.store_ticker_data_covering(other, *days(make_utc(2024, 6, 5), 1), make_utc(2024, 6, 6, 20, 0),
                                                 HistoryScope::RequestedWindow, std::pair{make_utc(2024, 6, 5), now_}));
  EXPECT_FALSE(std::filesystem::exists(cache_.series_path(other) / "bars.parquet"));
}

// Whichever way a provider stamps its daily bars (00:00 UTC of the date, or
// the market's local midnight), the bar of the market's current day is the
// one left out, and a store made after that day has ended keeps every bar
// and the validity it was given.
TEST_F(CacheTest, TheDailyBarLeftOutIsThatOfTheMarketsDay) {
  struct Case {
    const char* label;
    CacheSeries series;
    UtcDateTime now;
    std::vector<UtcDateTime> stamps;
    std::size_t kept;
  };
  const CacheSeries hk{"HK_00700", "HK.00700", "futu", 0, BarSize::Kind::Daily, true, AdjustType::None};
  const CacheSeries us{"US_AAPL", "US.AAPL", "futu", 0, BarSize::Kind::Daily, true, AdjustType::None};
  const Case cases[] = {
      // 12:00 on Tuesday 4 June in Hong Kong; bars at Hong Kong midnights.
      {"hk local stamps", hk, make_utc(2024, 6, 4, 4, 0), {make_utc(2024, 6, 2, 16), make_utc(2024, 6, 3, 16)}, 1},
      // The same instant, bars at 00:00 UTC: Tuesday's is Hong Kong's today.
      {"hk utc stamps", hk, make_utc(2024, 6, 4, 4, 0), {make_utc(2024, 6, 3), make_utc(2024, 6, 4)}, 1},
      // 23:00 on Monday 3 June in New York: Monday's bar is still today's.
      {"us local stamps", us, make_utc(2024, 6, 4, 3, 0), {make_utc(2024, 5, 31, 4), make_utc(2024, 6, 3, 4)}, 1},
      {"us utc stamps", daily("tws"), make_utc(2024, 6, 4, 3, 0), {make_utc(2024, 5, 31), make_utc(2024, 6, 3)}, 1},
      // 01:00 on Tuesday in New York: Monday has ended.
      {"us day ended", daily("tws"), make_utc(2024, 6, 4, 5, 0), {make_utc(2024, 5, 31), make_utc(2024, 6, 3)}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(cache_.series_path(c.series));
    now_ = c.now;
    std::vector<double> p(c.stamps.size(), 1);
    std::vector<std::int64_t> v(c.stamps.size(), 1);
    const auto data = TickerData::from_lists(p, p, p, p, v, c.stamps, BarSize::Kind::Daily, AdjustType::None);
    const UtcDateTime valid = make_utc(2024, 6, 5, 20, 0);
    const auto span = cache_.store_ticker_data_covering(c.series, *data, valid, HistoryScope::RequestedWindow,
                                                        std::pair{make_utc(2024, 5, 31), c.now});
    ASSERT_TRUE(span);
    EXPECT_EQ(read_all_bars(cache_.series_path(c.series) / "bars.parquet").size(), c.kept);
    if (c.kept == c.stamps.size()) {
      EXPECT_EQ(span->cache_valid_until, valid);
    } else {
      EXPECT_LT(span->cache_valid_until, c.stamps.back());
      EXPECT_LT(span->end_date, c.stamps.back());
    }
  }
}

// A weekly or monthly bar fetched before its period has ended is still
// forming, whether the provider stamps it at the period's start or its end:
// it is not stored, so that a later request is fetched again rather than
// served it as the period's final bar. A bar whose period may have ended
// only a few days before is fetched again too.
TEST_F(CacheTest, WeeklyAndMonthlyStoresKeepNoBarOfTheCurrentPeriod) {
  struct Case {
    const char* label;
    BarSize::Kind kind;
    UtcDateTime now;
    std::vector<UtcDateTime> stamps;
    std::size_t kept;
  };
  const Case cases[] = {
      // Wednesday 5 June: the week of Monday 3 June is still trading.
      {"week start stamps",
       BarSize::Kind::Weekly,
       make_utc(2024, 6, 5, 18, 0),
       {make_utc(2024, 5, 20), make_utc(2024, 5, 27), make_utc(2024, 6, 3)},
       2},
      // Stamped at their ends, last week's bar (Friday 31 May) is within the
      // six days as well: fetched again.
      {"week end stamps",
       BarSize::Kind::Weekly,
       make_utc(2024, 6, 5, 18, 0),
       {make_utc(2024, 5, 24), make_utc(2024, 5, 31), make_utc(2024, 6, 7)},
       1},
      {"week ended",
       BarSize::Kind::Weekly,
       make_utc(2024, 6, 10, 18, 0),
       {make_utc(2024, 5, 20), make_utc(2024, 5, 27), make_utc(2024, 6, 3)},
       3},
      // 12 June: June is still trading.
      {"month start stamps",
       BarSize::Kind::Monthly,
       make_utc(2024, 6, 12, 18, 0),
       {make_utc(2024, 4, 1), make_utc(2024, 5, 1), make_utc(2024, 6, 1)},
       2},
      {"month end stamps",
       BarSize::Kind::Monthly,
       make_utc(2024, 6, 12, 18, 0),
       {make_utc(2024, 4, 30), make_utc(2024, 5, 31), make_utc(2024, 6, 28)},
       1},
      {"month ended",
       BarSize::Kind::Monthly,
       make_utc(2024, 7, 2, 18, 0),
       {make_utc(2024, 4, 1), make_utc(2024, 5, 1), make_utc(2024, 6, 1)},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CacheSeries series{"AAPL", "AAPL", "tws", 0, c.kind, true, AdjustType::None};
    std::filesystem::remove_all(cache_.series_path(series));
    now_ = c.now;
    std::vector<double> p(c.stamps.size(), 1);
    std::vector<std::int64_t> v(c.stamps.size(), 1);
    const auto data = TickerData::from_lists(p, p, p, p, v, c.stamps, c.kind, AdjustType::None);
    const auto span = cache_.store_ticker_data_covering(
        series, *data, make_utc(2024, 8, 1), HistoryScope::RequestedWindow, std::pair{c.stamps.front(), c.now});
    ASSERT_TRUE(span);
    EXPECT_EQ(read_all_bars(cache_.series_path(series) / "bars.parquet").size(), c.kept);
    if (c.kept < c.stamps.size()) EXPECT_LT(span->end_date, c.stamps.back());
  }
}

TEST_F(CacheTest, PrefixLookupsReportTheCoveredPart) {
  const CacheSeries series = daily("tws");
  cache_.store_ticker_data_covering(series, *days(make_utc(2024, 1, 1), 10), make_utc(2024, 1, 12),
                                    HistoryScope::RequestedWindow, std::pair{make_utc(2024, 1, 1), make_utc(2024, 1, 10)});
  const auto prefix = cache_.load_series_prefix(series, request(series, make_utc(2024, 1, 8), make_utc(2024, 2, 1)));
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->first.size(), 3u);  // 8, 9, 10 January
  EXPECT_EQ(prefix->second, make_utc(2024, 1, 12));
  // Covered, but no bar in the window (11..12 January).
  const auto empty = cache_.load_series_prefix(series, request(series, make_utc(2024, 1, 11), make_utc(2024, 2, 1)));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first.empty());
  EXPECT_EQ(empty->second, make_utc(2024, 1, 12));
  EXPECT_FALSE(cache_.load_series_prefix(series, request(series, make_utc(2024, 1, 12), make_utc(2024, 2, 1))));
  EXPECT_FALSE(cache_.load_series_prefix(series, request(series, make_utc(2023, 12, 31), make_utc(2024, 2, 1))));
}

TEST_F(CacheTest, ProviderWideQuestionsReadOnlyMetadata) {
  CacheSeries a = daily("tws");
  CacheSeries b = a;
  b.bar_size = BarSize::Kind::Weekly;
  b.adjust_type = AdjustType::Split;
  cache_.store_ticker_data_covering(a, *days(make_utc(2024, 1, 1), 3), make_utc(2024, 1, 4), HistoryScope::FullHistory,
                                    std::nullopt);
  cache_.store_ticker_data_covering(b, *days(make_utc(2023, 6, 1), 2), make_utc(2023, 6, 3), HistoryScope::FullHistory,
                                    std::nullopt);
  EXPECT_EQ(cache_.provider_symbol_metadata("tws", "AAPL").size(), 2u);
  EXPECT_TRUE(cache_.provider_symbol_metadata("tws", "MSFT").empty());
  EXPECT_TRUE(cache_.provider_symbol_metadata("nobody", "AAPL").empty());
  EXPECT_EQ(cache_.provider_symbol_date_range("tws", "AAPL"), (std::pair{make_utc(2023, 6, 1), make_utc(2024, 1, 3)}));
  EXPECT_TRUE(cache_.provider_symbol_has_bar_size("tws", "AAPL", BarSize::Kind::Weekly));
  EXPECT_FALSE(cache_.provider_symbol_has_bar_size("tws", "AAPL", BarSize::Kind::Monthly));
  // A metadata file gone since the folder was listed (a replacing store
  // removes it for a moment; here a link to nothing) is no series, not an
  // error of the whole scan; the date range of a series without it is none.
  const auto gone = root_ / "tws" / "GONE-1" / "1d" / "none" / "rth";
  std::filesystem::create_directories(gone);
  std::filesystem::create_symlink(gone / "nothing.json", gone / "metadata.json");
  EXPECT_EQ(cache_.provider_symbol_metadata("tws", "AAPL").size(), 2u);
  std::filesystem::remove(cache_.series_path(a) / "metadata.json");
  std::filesystem::create_symlink(gone / "nothing.json", cache_.series_path(a) / "metadata.json");
  EXPECT_FALSE(cache_.series_date_range(a));
}

// Every file of the series must read at any moment; at the end exactly the
// two files remain and the stored bars are those of one of the writers.
void expect_valid_series(const SharedParquetCache& cache, const CacheSeries& series) {
  const auto dir = cache.series_path(series);
  const auto bars = read_all_bars(dir / "bars.parquet");
  ASSERT_EQ(bars.size(), 200u);
  const double base = bars.front().close;
  EXPECT_TRUE(base == 1 || base == 1001) << base;
  for (std::size_t i = 0; i < bars.size(); ++i) EXPECT_EQ(bars[i].close, base + static_cast<double>(i));
  EXPECT_EQ(read_metadata(dir / "metadata.json").spans.size(), 1u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
}

TEST_F(CacheTest, TwoThreadsWritingOneSeriesLeaveValidFiles) {
  const CacheSeries series = daily();
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  auto writer = [&](double base) {
    for (int i = 0; i < 30; ++i) {
      cache_.store_ticker_data_covering(series, *days(make_utc(2020, 1, 1), 200, base), make_utc(2020, 7, 20),
                                        HistoryScope::FullHistory, std::nullopt);
    }
  };
  std::thread reader([&] {
    const auto bars_path = cache_.series_path(series) / "bars.parquet";
    while (!stop) {
      if (std::filesystem::exists(bars_path)) {
        EXPECT_EQ(read_all_bars(bars_path).size(), 200u);
        ++reads;
      }
    }
  });
  std::thread a(writer, 1.0);
  std::thread b(writer, 1001.0);
  a.join();
  b.join();
  stop = true;
  reader.join();
  expect_valid_series(cache_, series);
  EXPECT_GT(reads.load(), 0);
}

TEST_F(CacheTest, TwoProcessesWritingOneSeriesLeaveValidFiles) {
  const CacheSeries series = daily();
  const auto data_child = days(make_utc(2020, 1, 1), 200, 1001);
  const auto data_parent = days(make_utc(2020, 1, 1), 200, 1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      SharedParquetCache cache(root_);
      for (int i = 0; i < 30; ++i) {
        cache.store_ticker_data_covering(series, *data_child, make_utc(2020, 7, 20), HistoryScope::FullHistory,
                                         std::nullopt);
      }
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  for (int i = 0; i < 30; ++i) {
    cache_.store_ticker_data_covering(series, *data_parent, make_utc(2020, 7, 20), HistoryScope::FullHistory,
                                      std::nullopt);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  expect_valid_series(cache_, series);
}

// Two processes adding windows of one series: every span that survives in
// the metadata must have its bars in the file. Merging without taking turns
// let one writer's metadata (with its span) land over the other writer's
// bars file (without its bars), so the span was served with no bars behind it.
TEST_F(CacheTest, TwoProcessesAddingWindowsLoseNoBarsUnderTheirSpans) {
  const CacheSeries series = daily("futu");
  // A long cached history makes every merge read and write a sizeable file.
  cache_.store_ticker_data_covering(series, *days(make_utc(2000, 1, 1), 3000), make_utc(2008, 3, 19),
                                    HistoryScope::RequestedWindow, std::nullopt);
  const UtcDateTime first = make_utc(2010, 1, 1);
  constexpr int kStores = 30;
  auto add_days = [&](SharedParquetCache& cache, int parity) {
    for (int k = 0; k < kStores; ++k) {
      // Days two apart never fold into one span.
      const UtcDateTime day = first + std::chrono::days(2 * (2 * k + parity));
      cache.store_ticker_data_covering(series, *days(day, 1), day, HistoryScope::RequestedWindow, std::pair{day, day});
    }
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      SharedParquetCache cache(root_);
      add_days(cache, 1);
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  add_days(cache_, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const auto dir = cache_.series_path(series);
  std::set<UtcDateTime> times;
  for (const CachedBar& bar : read_all_bars(dir / "bars.parquet")) times.insert(bar.time);
  const CacheMetadata metadata = read_metadata(dir / "metadata.json");
  EXPECT_EQ(metadata.spans.size(), 1u + 2 * kStores);
  for (const CacheSpan& span : metadata.spans) {
    EXPECT_TRUE(times.contains(span.start_date)) << format_rfc3339_utc(span.start_date) << " has a span but no bar";
  }
  EXPECT_EQ(times.size(), 3000u + 2 * kStores);
}

}  // namespace
