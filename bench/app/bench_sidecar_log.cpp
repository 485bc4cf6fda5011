// The sidecar log's throughput: 200,000 records of 120 bytes (twslink
// output) through append_line, flush_logs after every 2,000 so the time
// includes the writer thread's writes, beside the plain code that stamps
// each line and writes it with write(2) on the caller's thread. Goal: a
// ratio of at most 1.3.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/logs/sidecar_log.h"
#include "support/time_over_baseline.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 200000;
constexpr int kFlushEvery = 2000;

std::vector<std::string> sample_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 64; ++i) {
    std::string line = "TWS publish: topic=ibtws:ticks:AAPL {\"reqId\":" + std::to_string(1000 + i) +
                       ",\"price\":187.25,\"size\":100,\"exchange\":\"NASDAQ\",\"time\":1717000000";
    line.resize(120, '0');
    lines.push_back(line);
  }
  return lines;
}

// "[2024-03-01T14:30:00.123456+01:00] " the plain way, per record.
void plain_stamp(std::string& out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[64];
  const long offset = local.tm_gmtoff;
  const long abs_offset = offset < 0 ? -offset : offset;
  const int n = std::snprintf(text, sizeof text, "[%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld] ",
                              local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec, now.tv_nsec / 1000, offset < 0 ? '-' : '+', abs_offset / 3600,
                              abs_offset / 60 % 60);
  out.append(text, static_cast<std::size_t>(n));
}

void BM_SidecarLogOverPlainWrites(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench-sidecar-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path ours_path = dir / "ibtws.log";
  const fs::path plain_path = dir / "plain.log";
  const auto lines = sample_lines();
  // The writer exists and has made its first prune before the timing.
  quenlor::app::append_line(ours_path, "start");
  quenlor::app::flush_logs(std::chrono::seconds(10));

  const auto ours = [&] {
    ::truncate(ours_path.c_str(), 0);
    for (int i = 0; i < kRecords; ++i) {
      quenlor::app::append_line(ours_path, lines[static_cast<std::size_t>(i) % lines.size()]);
      if ((i + 1) % kFlushEvery == 0) quenlor::app::flush_logs(std::chrono::seconds(10));
    }
    return 0;
  };
  const auto plain = [&] {
    const int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    std::string record;
    for (int i = 0; i < kRecords; ++i) {
      record.clear();
      plain_stamp(record);
      record.append(lines[static_cast<std::size_t>(i) % lines.size()]);
      record.push_back('\n');
      if (::write(fd, record.data(), record.size()) < 0) break;
    }
    ::close(fd);
    return 0;
  };
  bench_support::time_over_baseline(state, ours, plain);
  fs::remove_all(dir);
}

BENCHMARK(BM_SidecarLogOverPlainWrites)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
