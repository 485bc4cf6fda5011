// Loading a CSV bar file of one-minute bars, beside a hand-written reader of
// the same file (fixed layout, std::from_chars, columns reserved once):
//   CsvLoad/N            CsvDataProvider::get_ticker_data, a new provider each time
//   CsvLoadBaseline/N    the hand-written reader
//   CsvLoadDaily/N, CsvLoadDailyBaseline/N  the same for a file of daily bars (below)
//   CsvLoadPeakMemory/N  the rise of the resident set while the provider loads
//                        (in a child process), against the bytes of the raw
//                        columns (six 8-byte values per row): peak_ratio
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zir/history/csv_data_provider.h"

namespace zir {
namespace {

namespace fs = std::filesystem;

// Made before the files' remover below, so that it is still there when the
// remover runs at exit (a function's static, made on first use, would be
// gone by then and the files left behind).
const fs::path kBenchDirectory = fs::temp_directory_path() / ("quenlor_bench_csv_" + std::to_string(getpid()));

const fs::path& bench_directory() { return kBenchDirectory; }

std::string symbol_for(std::size_t rows) { return "BARS" + std::to_string(rows); }

// A file of `rows` one-minute bars from 2020-01-02 09:30 New York time.
fs::path bench_file(std::size_t rows) {
  const fs::path path = bench_directory() / "1_min" / (symbol_for(rows) + ".csv");
  if (fs::exists(path)) return path;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << "time,open,high,low,close,volume\n";
  const auto start = std::chrono::sys_days(std::chrono::year{2020} / 1 / 2) + std::chrono::hours(14) +
                     std::chrono::minutes(30);
  double price = 100.0;
  char text[64];
  auto number = [&text](double value) {
    const double rounded = std::round(value * 100.0) / 100.0;
    const auto [end, ec] = std::to_chars(text, text + sizeof text, rounded);
    return std::string(text, end);
  };
  for (std::size_t i = 0; i < rows; ++i) {
    // New York time, offset -0500.
    const auto local = start + std::chrono::minutes(i) - std::chrono::hours(5);
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{local - day};
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld-0500", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long>(time.seconds().count()));
    const std::string stamp = text;
    const double open = price;
    price += std::sin(static_cast<double>(i) * 0.37) * 0.3;
    out << stamp << ',' << number(open) << ',' << number(std::max(open, price) + 0.25) << ','
        << number(std::min(open, price) - 0.25) << ',' << number(price) << ',' << (1000 + (i * 7919) % 50000)
        << '\n';
  }
  return path;
}

DataRequest whole_file(std::size_t rows) {
  return DataRequest{Ticker::symbol(symbol_for(rows)), make_utc(2000, 1, 1), make_utc(2100, 1, 1),
                     BarSize::Kind::Minute1, AdjustType::None, false, std::nullopt};
}

std::size_t load_with_provider(std::size_t rows) {
  const CsvDataProvider provider(bench_directory());
  return provider.get_ticker_data(whole_file(rows))->close.element_count();
}

void CsvLoad(benchmark::State& state) {
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  bench_file(rows);
  for (auto _ : state) benchmark::DoNotOptimize(load_with_provider(rows));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

// --- The hand-written reader ----------------------------------------------------------

struct Columns {
  std::vector<std::int64_t> time, volume;
  std::vector<double> open, high, low, close;
};

int digits(const char* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) value = value * 10 + (p[i] - '0');
  return value;
}

// What a good engineer writes for a file known to hold this layout: no
// quotes, no checks beyond what from_chars does.
Columns hand_written(const fs::path& path) {
  Columns columns;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  const std::size_t estimate = fs::file_size(path) / 40 + 1;
  for (auto* v : {&columns.time, &columns.volume}) v->reserve(estimate);
  for (auto* v : {&columns.open, &columns.high, &columns.low, &columns.close}) v->reserve(estimate);
  std::vector<char> buffer(256 * 1024);
  std::size_t kept = 0;
  bool header = true;
  for (;;) {
    const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file);
    const std::size_t end = kept + got;
    const char* p = buffer.data();
    const char* limit = p + end;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
      if (newline == nullptr) break;
      if (header) {
        header = false;
        p = newline + 1;
        continue;
      }
      const std::chrono::year_month_day date{std::chrono::year{digits(p, 4)},
                                             std::chrono::month{static_cast<unsigned>(digits(p + 5, 2))},
                                             std::chrono::day{static_cast<unsigned>(digits(p + 8, 2))}};
      const int sign = p[19] == '-' ? -1 : 1;
      columns.time.push_back(std::chrono::sys_days(date).time_since_epoch().count() * 86'400 +
                             digits(p + 11, 2) * 3600 + digits(p + 14, 2) * 60 + digits(p + 17, 2) -
                             sign * (digits(p + 20, 2) * 3600 + digits(p + 22, 2) * 60));
      const char* q = p + 25;
      double value = 0;
      for (auto* target : {&columns.open, &columns.high, &columns.low, &columns.close}) {
        q = std::from_chars(q, newline, value).ptr + 1;
        target->push_back(value);
      }
      std::int64_t volume = 0;
      std::from_chars(q, newline, volume);
      columns.volume.push_back(volume);
      p = newline + 1;
    }
    kept = static_cast<std::size_t>(limit - p);
    std::memmove(buffer.data(), p, kept);
    if (got == 0) break;
  }
  std::fclose(file);
  return columns;
}

void CsvLoadBaseline(benchmark::State& state) {
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  const fs::path path = bench_file(rows);
  for (auto _ : state) {
    Columns columns = hand_written(path);
    if (columns.close.size() != rows) {
      state.SkipWithError("the hand-written reader lost rows");
      return;
    }
    benchmark::DoNotOptimize(columns.close.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

// --- A daily file --------------------------------------------------------------------
//
// The file every optimisation of a daily strategy reads before its workers
// start: 5,000 rows such as 2014-01-02T00:00:00+0000,19.99,20.34,19.98,20.32,100000.
//   CsvLoadDaily/N          CsvDataProvider::get_ticker_data, a new provider each time
//   CsvLoadDailyBaseline/N  a plain reader of the same file: split at commas,
//                           std::from_chars for prices and volume, the date by hand

std::string daily_symbol_for(std::size_t rows) { return "DAYS" + std::to_string(rows); }

fs::path daily_file(std::size_t rows) {
  const fs::path path = bench_directory() / "1_day" / (daily_symbol_for(rows) + ".csv");
  if (fs::exists(path)) return path;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << "time,open,high,low,close,volume\n";
  std::chrono::sys_days day = std::chrono::year{2014} / 1 / 2;
  double price = 20.0;
  char text[128];
  for (std::size_t i = 0; i < rows; ++i, day += std::chrono::days(1)) {
    const std::chrono::year_month_day date{day};
    const double open = price;
    price += std::sin(static_cast<double>(i) * 0.37) * 0.3;
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT00:00:00+0000,%.2f,%.2f,%.2f,%.2f,%zu\n",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), open, std::max(open, price) + 0.25,
                  std::min(open, price) - 0.25, price, 100000 + i);
    out << text;
  }
  return path;
}

void CsvLoadDaily(benchmark::State& state) {
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  daily_file(rows);
  const DataRequest request{Ticker::symbol(daily_symbol_for(rows)), make_utc(2000, 1, 1), make_utc(2100, 1, 1),
                            BarSize::Kind::Daily, AdjustType::None, false, std::nullopt};
  for (auto _ : state) {
    const CsvDataProvider provider(bench_directory());
    benchmark::DoNotOptimize(provider.get_ticker_data(request)->close.element_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

// The plain reader: the file read in 64 KiB pieces, each line split at its
// commas, the time's digits read in place (any offset), prices and volume
// by std::from_chars, the columns reserved from the file's size.
Columns plain_daily(const fs::path& path) {
  Columns columns;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  const std::size_t estimate = fs::file_size(path) / 40 + 1;
  for (auto* v : {&columns.time, &columns.volume}) v->reserve(estimate);
  for (auto* v : {&columns.open, &columns.high, &columns.low, &columns.close}) v->reserve(estimate);
  std::vector<char> buffer(64 * 1024);
  std::size_t kept = 0;
  bool header = true;
  for (;;) {
    const std::size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file);
    const char* p = buffer.data();
    const char* const limit = p + kept + got;
    for (;;) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
      if (newline == nullptr) break;
      if (header) {
        header = false;
        p = newline + 1;
        continue;
      }
      const char* fields[6];
      const char* ends[6];
      const char* q = p;
      for (int i = 0; i < 6; ++i) {
        const char* comma = i < 5 ? static_cast<const char*>(std::memchr(q, ',', static_cast<std::size_t>(newline - q)))
                                  : newline;
        fields[i] = q;
        ends[i] = comma;
        q = comma + 1;
      }
      const char* t = fields[0];
      const std::chrono::year_month_day date{std::chrono::year{digits(t, 4)},
                                             std::chrono::month{static_cast<unsigned>(digits(t + 5, 2))},
                                             std::chrono::day{static_cast<unsigned>(digits(t + 8, 2))}};
      const int sign = t[19] == '-' ? -1 : 1;
      columns.time.push_back(std::chrono::sys_days(date).time_since_epoch().count() * 86'400 +
                             digits(t + 11, 2) * 3600 + digits(t + 14, 2) * 60 + digits(t + 17, 2) -
                             sign * (digits(t + 20, 2) * 3600 + digits(t + 22, 2) * 60));
      double value = 0;
      std::vector<double>* targets[] = {&columns.open, &columns.high, &columns.low, &columns.close};
      for (int i = 0; i < 4; ++i) {
        std::from_chars(fields[i + 1], ends[i + 1], value);
        targets[i]->push_back(value);
      }
      std::int64_t volume = 0;
      std::from_chars(fields[5], ends[5], volume);
      columns.volume.push_back(volume);
      p = newline + 1;
    }
    kept = static_cast<std::size_t>(limit - p);
    std::memmove(buffer.data(), p, kept);
    if (got == 0) break;
  }
  std::fclose(file);
  return columns;
}

void CsvLoadDailyBaseline(benchmark::State& state) {
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  const fs::path path = daily_file(rows);
  for (auto _ : state) {
    Columns columns = plain_daily(path);
    if (columns.close.size() != rows) {
      state.SkipWithError("the plain reader lost rows");
      return;
    }
    benchmark::DoNotOptimize(columns.close.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

// --- Peak memory ------------------------------------------------------------------------

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1));
  }
  return -1;
}

// The rise of the peak resident set over the resident set before `load`, in
// bytes, measured in a child process so that memory this process already
// holds (or has freed for reuse) does not hide it.
template <class Load>
long peak_rise(Load load) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    {
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    }
    const long before = status_kib("VmRSS:");
    load();
    const long rise = (status_kib("VmHWM:") - before) * 1024;
    (void)!write(channel[1], &rise, sizeof rise);
    _exit(0);
  }
  close(channel[1]);
  long rise = -1;
  if (read(channel[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return rise;
}

void CsvLoadPeakMemory(benchmark::State& state) {
  const std::size_t rows = static_cast<std::size_t>(state.range(0));
  const fs::path path = bench_file(rows);
  long provider = 0, baseline = 0;
  for (auto _ : state) {
    provider = peak_rise([rows] { benchmark::DoNotOptimize(load_with_provider(rows)); });
    baseline = peak_rise([&path] { benchmark::DoNotOptimize(hand_written(path).close.data()); });
  }
  if (provider < 0 || baseline < 0) {
    state.SkipWithError("cannot measure the resident set");
    return;
  }
  const double raw = static_cast<double>(rows) * 6 * 8;
  state.counters["raw_MB"] = raw / 1e6;
  state.counters["peak_MB"] = static_cast<double>(provider) / 1e6;
  state.counters["peak_ratio"] = static_cast<double>(provider) / raw;
  state.counters["baseline_ratio"] = static_cast<double>(baseline) / raw;
}

// Memory first, before this process has freed (and kept) any.
BENCHMARK(CsvLoadPeakMemory)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CsvLoad)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(CsvLoadBaseline)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(CsvLoadDaily)->Arg(5'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CsvLoadDailyBaseline)->Arg(5'000)->Unit(benchmark::kMicrosecond);

struct RemoveFiles {
  ~RemoveFiles() {
    std::error_code ignored;
    fs::remove_all(bench_directory(), ignored);
  }
} remove_files;

}  // namespace
}  // namespace zir
