// Bar files of 10^6 bars: writing and reading through our parquet codec,
// beside the plain work any reader or writer of the same file must do, and
// beside the CSV provider reading the same bars.
//
// Baselines:
//   Memcpy_Columns        copying the six decoded columns (48 MB)
//   Baseline_ReadFloor    decompressing every page of the file plus copying
//                         the decompressed columns into fresh column storage:
//                         the least a reader of these pages can do
//   Baseline_WriteFloor   copying the columns plus compressing every page
// Ratios to read: Parquet_Read / Baseline_ReadFloor (goal below 3),
// Parquet_Write / Baseline_WriteFloor, Csv_Read / Cache_ReadBars.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <zstd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

#include "zir/history/csv_data_provider.h"
#include "zir/history/shared_cache_files.h"
#include "zir/parquet/compression.h"
#include "zir/parquet/parquet.h"

namespace {

using namespace zir::parquet;

constexpr std::size_t kBars = 1'000'000;
// At eight bytes a value, a full page is 131,072 * 8 = 1,048,576 bytes. A column of 1,000,000 bars
// makes seven full pages and a last one of 82,496 rows.
constexpr std::size_t kPageRows = 131072;

// Keep freed memory in the process, so every iteration does not fault in its
// outputs afresh (the same for codec and baselines).
const bool kAllocatorTuned = [] {
  // With no mmap allowed, malloc takes large blocks from the heap instead of giving each its own
  // mapping, which free would hand straight back to the kernel.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  return true;
}();

// Six parallel vectors: index i in each belongs to the same bar. Both methods return views into
// them, so the object must outlive the views and its vectors must not grow meanwhile.
struct Bars {
  std::vector<std::int64_t> time, volume;
  std::vector<double> open, high, low, close;

  std::vector<WriteColumn> columns() const {
    return {{"time", std::span<const std::int64_t>(time)},   {"open", std::span<const double>(open)},
            {"high", std::span<const double>(high)},         {"low", std::span<const double>(low)},
            {"close", std::span<const double>(close)},       {"volume", std::span<const std::int64_t>(volume)}};
  }
  std::vector<std::span<const std::uint8_t>> raw() const {
    auto bytes = [](const auto& v) {
      // The factor 8 holds because int64 and double are both eight bytes wide; a column of a
      // narrower type would make the span run past its end.
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 8);
    };
    // The position in this list is the column number that Page::column stores.
    return {bytes(time), bytes(open), bytes(high), bytes(low), bytes(close), bytes(volume)};
  }
};

// Minute bars of a random walk in cents, like real quotes.
const Bars& bars() {
  static const Bars b = [] {
    Bars out;
    // The fixed seed gives each benchmark, and each run with the same standard library, the same
    // bars.
    std::mt19937_64 rng(42);
    std::normal_distribution<double> step(0, 3);
    std::uniform_int_distribution<int> spread(0, 20);
    std::lognormal_distribution<double> size(8, 1);
    std::int64_t cents = 10000;
    for (std::size_t i = 0; i < kBars; ++i) {
      const std::int64_t open = cents;
      // The floor of 100 cents keeps prices positive: the spread below takes off at most 20 cents,
      // so no low falls under 0.80.
      cents = std::max<std::int64_t>(100, cents + static_cast<std::int64_t>(std::lround(step(rng))));
      out.time.push_back(1'600'000'000 + static_cast<std::int64_t>(i) * 60);
      out.open.push_back(static_cast<double>(open) / 100);
      out.close.push_back(static_cast<double>(cents) / 100);
      // Spreads are added in whole cents before dividing. With open 10000, close 10004 and spreads
      // of 7 and 3, the high is 100.11 and the low 99.97, so the high is never below the open or
      // close, nor the low above them.
      out.high.push_back(static_cast<double>(std::max(open, cents) + spread(rng)) / 100);
      out.low.push_back(static_cast<double>(std::min(open, cents) - spread(rng)) / 100);
      out.volume.push_back(static_cast<std::int64_t>(size(rng)));
    }
    return out;
  }();
  return b;
}

const std::vector<std::uint8_t>& bar_file() {
  // Encoded once, on the first call. Readers fetch it before their timed loop, which keeps the
  // encoding out of their figures.
  static const std::vector<std::uint8_t> file = write_parquet(bars().columns());
  return file;
}

// 48,000,000 bytes, the decoded size. Every benchmark here reports against it, whatever the size
// of its file, so their bytes per second compare directly.
constexpr std::size_t kRawBytes = kBars * 6 * 8;

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRawBytes));
  state.counters["bars"] = kBars;
}

void Memcpy_Columns(benchmark::State& state) {
  const auto raw = bars().raw();
  for (auto _ : state) {
    for (const auto& column : raw) {
      // Storage is left uninitialised, so the loop times no zero fill on top of the copy.
      auto out = std::make_unique_for_overwrite<std::uint8_t[]>(column.size());
      std::memcpy(out.get(), column.data(), column.size());
      benchmark::DoNotOptimize(out.get());
    }
  }
  set_bytes(state);
}

// The compressed pages of the file, as the writer made them.
struct Page {
  std::vector<std::uint8_t> compressed;
  std::size_t raw_size;
  std::size_t column;
};

const std::vector<Page>& pages() {
  static const std::vector<Page> all = [] {
    std::vector<Page> out;
    const auto raw = bars().raw();
    for (std::size_t c = 0; c < raw.size(); ++c) {
      for (std::size_t at = 0; at < raw[c].size(); at += kPageRows * 8) {
        // The last page of a column is shorter: 8,000,000 - 7 * 1,048,576 = 659,968 bytes.
        const auto part = raw[c].subspan(at, std::min(kPageRows * 8, raw[c].size() - at));
        Page page{{}, part.size(), c};
        // Baseline_WriteFloor passes the same 3 to zstd as its level; change both together, or the
        // two floors stop describing the same pages.
        compress(CompressionCodec::Zstd, part, page.compressed, 3);
        out.push_back(std::move(page));
      }
    }
    return out;
  }();
  return all;
}

void Baseline_ReadFloor(benchmark::State& state) {
  (void)pages();
  ZSTD_DCtx* context = ZSTD_createDCtx();
  // One full page, which no raw_size exceeds. It is made once, like the context, so neither is
  // timed.
  std::vector<std::uint8_t> scratch(kPageRows * 8);
  for (auto _ : state) {
    std::vector<std::unique_ptr<std::uint8_t[]>> columns;
    for (int c = 0; c < 6; ++c) columns.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBars * 8));
    // The next write offset of each column. Pages are stored in row order within a column, so
    // appending rebuilds it, and the raw sizes add up to exactly the kBars * 8 bytes allocated.
    std::vector<std::size_t> filled(6, 0);
    for (const Page& page : pages()) {
      ZSTD_decompressDCtx(context, scratch.data(), page.raw_size, page.compressed.data(), page.compressed.size());
      std::memcpy(columns[page.column].get() + filled[page.column], scratch.data(), page.raw_size);
      filled[page.column] += page.raw_size;
    }
    benchmark::DoNotOptimize(columns.data());
  }
  ZSTD_freeDCtx(context);
  set_bytes(state);
}

void Parquet_Read(benchmark::State& state) {
  const auto& file = bar_file();
  for (auto _ : state) {
    Table table = read_parquet(file);
    benchmark::DoNotOptimize(table.columns().data());
  }
  set_bytes(state);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}

void Baseline_WriteFloor(benchmark::State& state) {
  const auto raw = bars().raw();
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // The bound is zstd's worst case for a full page, so incompressible data fits too and one buffer
  // serves all pages.
  std::vector<std::uint8_t> out(ZSTD_compressBound(kPageRows * 8));
  for (auto _ : state) {
    std::vector<std::uint8_t> file;
    // Reserving about the final size keeps most regrowth of the output out of the floor.
    file.reserve(bar_file().size());
    for (const auto& column : raw) {
      auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(column.size());
      std::memcpy(copy.get(), column.data(), column.size());
      for (std::size_t at = 0; at < column.size(); at += kPageRows * 8) {
        const std::size_t n = std::min(kPageRows * 8, column.size() - at);
        const std::size_t written = ZSTD_compressCCtx(context, out.data(), out.size(), copy.get() + at, n, 3);
        file.insert(file.end(), out.data(), out.data() + written);
      }
    }
    benchmark::DoNotOptimize(file.data());
  }
  ZSTD_freeCCtx(context);
  set_bytes(state);
}

void Parquet_Write(benchmark::State& state) {
  const auto columns = bars().columns();
  for (auto _ : state) {
    std::vector<std::uint8_t> file = write_parquet(columns);
    benchmark::DoNotOptimize(file.data());
  }
  set_bytes(state);
}

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    // The process id in the name keeps benchmark processes running side by side out of each
    // other's files.
    auto d = std::filesystem::temp_directory_path() / ("quenlor_bench_parquet_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "1_min");
    // atexit takes a plain function, so the lambda can capture nothing and builds the path again.
    // It could not read the static either: that is destroyed before this handler runs, because its
    // initialisation finishes after the handler is registered.
    std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                                 ("quenlor_bench_parquet_" + std::to_string(::getpid()))); });
    return d;
  }();
  return dir;
}

// The bar file on disk through the cache's reader: parquet decoding plus
// building the bar records.
void Cache_ReadBars(benchmark::State& state) {
  const auto path = bench_dir() / "bars.parquet";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the first read.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bar_file().data()),
                                              static_cast<std::streamsize>(bar_file().size()));
  for (auto _ : state) {
    auto read = zir::read_all_bars(path);
    benchmark::DoNotOptimize(read.data());
  }
  set_bytes(state);
}

// The same bars as a local-provider CSV file, read through the CSV provider.
void Csv_Read(benchmark::State& state) {
  // The folder and file name correspond to the bar size and ticker requested below.
  const auto path = bench_dir() / "1_min" / "BENCH.csv";
  {
    // The enclosing block closes the stream, so the whole text is on disk before a provider opens
    // it.
    std::ofstream out(path);
    out << "time,open,high,low,close,volume\n";
    const Bars& b = bars();
    char line[160];
    for (std::size_t i = 0; i < kBars; ++i) {
      const std::string time = zir::format_rfc3339_utc(*zir::utc_from_unix_seconds(b.time[i]));
      // %.19s keeps the date and time up to the seconds and drops the zone, which is written as
      // +0000 instead: the first bar starts 2020-09-13T12:26:40+0000. Prices are whole cents, so
      // two decimals lose nothing.
      std::snprintf(line, sizeof line, "%.19s+0000,%.2f,%.2f,%.2f,%.2f,%lld\n", time.c_str(), b.open[i], b.high[i],
                    b.low[i], b.close[i], static_cast<long long>(b.volume[i]));
      out << line;
    }
  }
  zir::DataRequest request;
  request.ticker = zir::Ticker::symbol("BENCH");
  // The range is far wider than the bars, which run from 2020 into 2022, so the request leaves
  // none out.
  request.start_date = zir::make_utc(1970, 1, 1);
  request.end_date = zir::make_utc(2100, 1, 1);
  request.bar_size = zir::BarSize::Kind::Minute1;
  for (auto _ : state) {
    zir::CsvDataProvider provider(bench_dir(), 1);  // a fresh provider: no cached answer
    auto data = provider.get_ticker_data(request);
    benchmark::DoNotOptimize(data.get());
  }
  set_bytes(state);
}

// Shared inputs are built on first use, so a filter may select any of these alone.
BENCHMARK(Memcpy_Columns)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(Parquet_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(Cache_ReadBars)->Unit(benchmark::kMillisecond);
BENCHMARK(Csv_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_WriteFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(Parquet_Write)->Unit(benchmark::kMillisecond);

}  // namespace
