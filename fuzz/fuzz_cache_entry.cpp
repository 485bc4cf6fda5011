// libFuzzer target for one entry of the shared bar cache as a lookup finds
// it on the disk: the input's first two bytes (little-endian) say how many
// of the following bytes are metadata.json; the rest is bars.parquet. Both
// are written into a series directory and looked up the way a provider
// does. Any input must end in a hit, a miss (the entry cleared) or an
// InterpreterError, never a crash, a hang, a sanitizer report or an
// allocation past the fuzzer's limit. Seeds: fuzz/corpus/cache_entry.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "zir/error/interpreter_error.h"
#include "zir/history/shared_parquet_cache.h"

namespace {

namespace fs = std::filesystem;

const zir::CacheSeries& fuzz_series() {
  static const zir::CacheSeries series{"AAPL", "AAPL", "vesko", 0, zir::BarSize::Kind::Daily, true,
                                       zir::AdjustType::None};
  return series;
}

// The cache folder of this run, removed when the fuzzer exits.
struct ScratchFolder {
  fs::path path = fs::temp_directory_path() / ("quenlor-fuzz-cache-" + std::to_string(::getpid()));
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

zir::SharedParquetCache& fuzz_cache() {
  static const ScratchFolder folder;
  static zir::SharedParquetCache cache = [] {
    zir::SharedParquetCache made(folder.path);
    made.set_warning_sink([](const zir::CacheWarning&) {});
    made.set_clock([] { return zir::make_utc(2024, 6, 3, 12, 0); });
    return made;
  }();
  return cache;
}

void write_file(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t metadata_size = std::min<std::size_t>(data[0] | (std::size_t{data[1]} << 8), size - 2);
  zir::SharedParquetCache& cache = fuzz_cache();
  const fs::path dir = cache.series_path(fuzz_series());
  fs::create_directories(dir);
  write_file(dir / "metadata.json", data + 2, metadata_size);
  write_file(dir / "bars.parquet", data + 2 + metadata_size, size - 2 - metadata_size);

  zir::DataRequest request;
  request.ticker = zir::Ticker::symbol("AAPL");
  request.start_date = zir::make_utc(2024, 1, 1);
  request.end_date = zir::make_utc(2024, 1, 5);
  request.bar_size = zir::BarSize::Kind::Daily;
  try {
    if (const auto hit = cache.load_series(fuzz_series(), request)) {
      // A hit holds bars of the window only, in order.
      for (std::size_t i = 0; i < hit->first.size(); ++i) {
        if (hit->first[i].time < request.start_date || hit->first[i].time > request.end_date) std::abort();
        if (i > 0 && hit->first[i].time < hit->first[i - 1].time) std::abort();
      }
    }
    (void)cache.load_series_prefix(fuzz_series(), request);
  } catch (const zir::InterpreterError&) {
  }
  return 0;
}
