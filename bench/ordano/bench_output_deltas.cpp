// Command output pieces, the most frequent recorded event: 10,000
// "exec_command_output_delta" payloads of 8 KiB each, written as the
// tagged JSON text of a recording line and read back, beside the plain job
// a good engineer could not do with less: base64-encode the same bytes and
// decode them again. BM_OutputDeltasOverBaseline reports "write_ratio",
// "read_ratio" and "ratio" (both directions; records time / baseline
// time); the goal is at most 1.5.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/codec/record.h"
#include "ordano/records/exec_events.h"
#include "side_by_side.h"

namespace output_deltas {

using ordano::ExecCommandOutputDeltaEvent;

constexpr std::size_t kDeltas = 10'000;
constexpr std::size_t kChunkBytes = 8 * 1024;

// Output as commands give it: mostly text lines, now and then bytes that
// are not UTF-8 (colour codes, binary noise).
std::string some_output(std::mt19937_64& random) {
  static const char* kLines[] = {"Backtest ACME 2020-01-02..2024-12-31: 1,254 bars\n",
                                 "  Sharpe 1.25  drawdown -12.4%  trades 87\n",
                                 "\x1b[32mPASS\x1b[0m tests/strategy_test.zir\n",
                                 "warning: unused variable 'x' at line 12\n"};
  std::string out;
  out.reserve(kChunkBytes);
  while (out.size() < kChunkBytes) {
    if (random() % 16 == 0) {
      for (int i = 0; i < 24; ++i) out.push_back(static_cast<char>(random() & 0xff));
    } else {
      out.append(kLines[random() % 4]);
    }
  }
  out.resize(kChunkBytes);
  return out;
}

struct Corpus {
  std::vector<ExecCommandOutputDeltaEvent> deltas;
  std::vector<std::string> lines;  // their recorded JSON text
};

const Corpus& corpus() {
  static const Corpus kCorpus = [] {
    std::mt19937_64 random(33);
    Corpus out;
    out.deltas.reserve(kDeltas);
    out.lines.reserve(kDeltas);
    for (std::size_t i = 0; i < kDeltas; ++i) {
      out.deltas.push_back(ExecCommandOutputDeltaEvent{"call_" + std::to_string(i % 97),
                                                       i % 5 == 0 ? ordano::ExecOutputStream::Stderr
                                                                  : ordano::ExecOutputStream::Stdout,
                                                       {some_output(random)}});
      out.lines.push_back(
          quenlor::codec::to_tagged_json_text("type", ExecCommandOutputDeltaEvent::event_tag, out.deltas.back()));
    }
    return out;
  }();
  return kCorpus;
}

std::size_t records_write(std::string& out) {
  std::size_t bytes = 0;
  for (const ExecCommandOutputDeltaEvent& delta : corpus().deltas) {
    out.clear();
    quenlor::codec::JsonTextWriter writer(out);
    quenlor::codec::write_tagged(writer, "type", ExecCommandOutputDeltaEvent::event_tag, delta);
    bytes += out.size();
  }
  return bytes;
}

std::size_t records_read() {
  std::size_t bytes = 0;
  for (const std::string& line : corpus().lines) {
    bytes += quenlor::codec::read_json_text<ExecCommandOutputDeltaEvent>(line).chunk.bytes.size();
  }
  return bytes;
}

std::size_t baseline_write(std::string& out) {
  std::size_t bytes = 0;
  for (const ExecCommandOutputDeltaEvent& delta : corpus().deltas) {
    out.clear();
    quenlor::append_base64(out, delta.chunk.bytes);
    bytes += out.size();
  }
  return bytes;
}

// The base64 texts alone, encoded once, so that decoding them is all the
// baseline's reading does.
const std::vector<std::string>& encoded() {
  static const std::vector<std::string> kTexts = [] {
    std::vector<std::string> out;
    out.reserve(kDeltas);
    for (const ExecCommandOutputDeltaEvent& delta : corpus().deltas) out.push_back(quenlor::to_base64(delta.chunk.bytes));
    return out;
  }();
  return kTexts;
}

std::size_t baseline_read(std::string& out) {
  std::size_t bytes = 0;
  for (const std::string& text : encoded()) {
    out.clear();
    if (quenlor::append_base64_decoded(out, text)) std::abort();
    bytes += out.size();
  }
  return bytes;
}

void BM_OutputDeltas_Write(benchmark::State& state) {
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(records_write(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeltas * kChunkBytes));
}
BENCHMARK(BM_OutputDeltas_Write)->Unit(benchmark::kMillisecond);

void BM_OutputDeltas_Read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(records_read());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeltas * kChunkBytes));
}
BENCHMARK(BM_OutputDeltas_Read)->Unit(benchmark::kMillisecond);

void BM_OutputDeltas_Base64Encode(benchmark::State& state) {
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(baseline_write(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeltas * kChunkBytes));
}
BENCHMARK(BM_OutputDeltas_Base64Encode)->Unit(benchmark::kMillisecond);

void BM_OutputDeltas_Base64Decode(benchmark::State& state) {
  std::string out;
  encoded();
  for (auto _ : state) benchmark::DoNotOptimize(baseline_read(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDeltas * kChunkBytes));
}
BENCHMARK(BM_OutputDeltas_Base64Decode)->Unit(benchmark::kMillisecond);

void BM_OutputDeltasOverBaseline(benchmark::State& state) {
  std::string out;
  encoded();
  const auto seconds = ordano_bench::time_side_by_side(
      state, {{"write", [&] { return records_write(out); }, [&] { return baseline_write(out); }},
              {"read", [] { return records_read(); }, [&] { return baseline_read(out); }}});
  state.counters["ratio"] = (seconds[0][0] + seconds[1][0]) / (seconds[0][1] + seconds[1][1]);
}
BENCHMARK(BM_OutputDeltasOverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace output_deltas
