// One event of zirserve's event log against a file that already holds a
// busy day of entries, beside the plain floor: one write() of the line to a
// descriptor kept open in append mode. The event log's own cost is what
// keeps it safe: the folder check, the cross-process lock, the look at the
// oldest entry and the redaction of the message.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "zirserve/event_log.h"

namespace {

constexpr int kDayOfEntries = 20'000;

std::filesystem::path prepared_log(const char* name) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zirserve_bench_event_log";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / name;
  std::ofstream out(path, std::ios::trunc);
  std::string stamp(1, '[');
  stamp += zirserve::format_log_timestamp(std::chrono::system_clock::now());
  stamp += "] ";
  for (int i = 0; i < kDayOfEntries; ++i) {
    out << stamp << "RESPONSE {\"jsonrpc\":\"2.0\",\"id\":" << i << ",\"result\":{}}\n";
  }
  return path;
}

const std::string kMessage =
    R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"Buy = Cross(MA(C, 20), MA(C, 50)); Sell = Cross(MA(C, 50), MA(C, 20));"}}})";

void BM_EventLogRecord(benchmark::State& state) {
  const auto path = prepared_log("record.log");
  zirserve::EventLog log(zirserve::EventLogSettings{.path = path});
  for (auto _ : state) log.record("REQUEST", kMessage);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_EventLogRecord);

void BM_PlainAppend(benchmark::State& state) {
  const auto path = prepared_log("plain.log");
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  std::string line(1, '[');
  line += zirserve::format_log_timestamp(std::chrono::system_clock::now());
  line += "] REQUEST " + kMessage + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_PlainAppend);

}  // namespace
