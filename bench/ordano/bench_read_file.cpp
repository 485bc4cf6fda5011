// read_file in indentation mode on a 200,000-line source file (every line
// read into its record, the block around a line in the middle walked and
// shown), beside the plain code a good engineer would write to read the
// same file's lines into a vector: one read of the whole file, split at
// each "\n" into strings. Goal: "ratio" at most 2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ordano/tools/handlers/read_file_handler.h"
#include "support/time_over_baseline.h"

namespace {

constexpr std::size_t kLines = 200'000;

// Functions of a few dozen lines each: a comment header, a signature, an
// indented body with a nested block and blank lines.
const std::filesystem::path& source_file() {
  static const std::filesystem::path path = [] {
    const auto at = std::filesystem::temp_directory_path() / ("ordano-files-bench-" + std::to_string(::getpid()) + ".rs");
    std::ofstream out(at, std::ios::binary);
    std::size_t line = 0;
    for (std::size_t f = 0; line < kLines; ++f) {
      out << "// Adds up the values of batch " << f << ".\n";
      out << "fn batch_" << f << "(values: &[u64]) -> u64 {\n";
      ++++line;
      for (int i = 0; i < 12 && line < kLines; ++i, ++line) {
        if (i % 5 == 4) {
          out << "\n";
        } else if (i % 3 == 0) {
          out << "    for v in values { if *v > " << i << " { total += v * " << f << "; } }\n";
        } else {
          out << "        let step_" << i << " = values.iter().map(|v| v + " << i << ").sum::<u64>();\n";
        }
      }
      out << "}\n";
      ++line;
    }
    return at;
  }();
  return path;
}

std::size_t plain_lines(const std::filesystem::path& path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bytes.resize(static_cast<std::size_t>(std::filesystem::file_size(path)));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  std::vector<std::string> lines;
  const char* p = bytes.data();
  const char* end = p + got;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (nl == nullptr) nl = end;
    lines.emplace_back(p, nl);
    p = nl + 1;
  }
  return lines.size();
}

void BM_ReadFileIndentationOverReadingLines(benchmark::State& state) {
  const auto& path = source_file();
  ordano::IndentationArgs options;
  options.anchor_line = kLines / 2;
  options.max_levels = 1;
  bench_support::time_over_baseline(
      state,
      [&] {
        auto block = ordano::indentation::read_block(path, 1, 2000, options);
        return std::get<std::vector<std::string>>(block).size();
      },
      [&] { return plain_lines(path); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}

BENCHMARK(BM_ReadFileIndentationOverReadingLines)->Unit(benchmark::kMillisecond);

// The file goes when the benchmark program ends.
const struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::temp_directory_path() /
                                ("ordano-files-bench-" + std::to_string(::getpid()) + ".rs"),
                            ignored);
  }
} cleanup;

}  // namespace
