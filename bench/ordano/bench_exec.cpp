// Command output through the one-shot runner's stream reader, beside the
// plain loop a good engineer would write for the same job; and output
// decoding of valid UTF-8 beside validating and copying it.
//
// Reader: a child writes 256 MiB to its standard output; the runner's
// reader (poll over both pipes and the exit, the capped capture of the
// stream and of the combined output) against a blocking read loop doing
// the same job: the first 8 MiB kept, then the last 8 MiB in a ring, the
// rest counted. Goal: "ratio" at most 1.3. BM_FirstBytesReadLoop, a loop
// that keeps only the first 16 MiB (no tail), shows what keeping the tail
// costs at all.
// Decoding: 16 MiB of valid UTF-8 through bytes_to_string_smart against
// validating and copying it. Goal: "ratio" at most 1.2.
// The *OverBaseline benchmarks time both sides in turn in one run and
// report their ratio.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/utf8.h"
#include "common/process/process.h"
#include "ordano/exec/exec.h"
#include "ordano/exec/output_decoding.h"
#include "support/time_over_baseline.h"

namespace {

constexpr std::size_t kOutputBytes = 256u << 20;

quenlor::process::Child writer() {
  return quenlor::process::spawn({.program = "/bin/sh",
                                  .args = {"-c", "exec dd if=/dev/zero bs=1M count=" + std::to_string(kOutputBytes >> 20) + " status=none"},
                                  .stdin_stream = quenlor::process::Stdio::null()});
}

// The plain loop: blocking reads into one buffer, the head filled first,
// then the ring.
std::size_t plain_read_loop() {
  std::vector<char> buffer(64 * 1024);
  auto child = writer();
  quenlor::process::UniqueFd out = child.take_stdout();
  std::string head;
  head.reserve(ordano::kCaptureHeadBytes);
  std::string ring;
  std::size_t ring_at = 0, dropped = 0;
  for (;;) {
    const ssize_t got = ::read(out.get(), buffer.data(), buffer.size());
    if (got <= 0) break;
    std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t to_head = std::min(bytes.size(), ordano::kCaptureHeadBytes - head.size());
    head.append(bytes.substr(0, to_head));
    bytes.remove_prefix(to_head);
    while (!bytes.empty()) {
      if (ring.size() < ordano::kCaptureTailBytes) {
        const std::size_t n = std::min(bytes.size(), ordano::kCaptureTailBytes - ring.size());
        ring.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        continue;
      }
      const std::size_t n = std::min(bytes.size(), ring.size() - ring_at);
      std::copy_n(bytes.data(), n, ring.data() + ring_at);
      ring_at = (ring_at + n) % ring.size();
      dropped += n;
      bytes.remove_prefix(n);
    }
  }
  child.wait();
  benchmark::DoNotOptimize(head);
  benchmark::DoNotOptimize(ring);
  return dropped;
}

// Lighter than the job: the first 16 MiB kept, the rest only counted.
std::size_t first_bytes_read_loop() {
  std::vector<char> buffer(64 * 1024);
  auto child = writer();
  quenlor::process::UniqueFd out = child.take_stdout();
  std::string kept;
  kept.reserve(ordano::kCaptureHeadBytes + ordano::kCaptureTailBytes);
  std::size_t dropped = 0;
  for (;;) {
    const ssize_t n = ::read(out.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), kept.capacity() - kept.size());
    kept.append(buffer.data(), take);
    dropped += static_cast<std::size_t>(n) - take;
  }
  child.wait();
  benchmark::DoNotOptimize(kept);
  return dropped;
}

std::size_t runner_stream_reader() {
  auto child = writer();
  auto raw = ordano::consume_truncated_output(child, ordano::ExecExpiration::timeout(std::chrono::seconds(60)), nullptr);
  benchmark::DoNotOptimize(raw);
  return std::get<ordano::RawExecToolCallOutput>(raw).stdout_bytes.dropped();
}

void BM_PlainReadLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_read_loop());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

void BM_FirstBytesReadLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(first_bytes_read_loop());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

void BM_RunnerStreamReader(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(runner_stream_reader());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

using bench_support::time_over_baseline;

void BM_ReaderOverBaseline(benchmark::State& state) { time_over_baseline(state, runner_stream_reader, plain_read_loop); }

std::string utf8_text() {
  const std::string piece = "price \xE2\x82\xAC" "12.5 caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x88 ok\n";
  std::string text;
  while (text.size() < (16u << 20)) text += piece;
  return text;
}

void BM_ValidateAndCopy(benchmark::State& state) {
  const std::string text = utf8_text();
  for (auto _ : state) {
    std::string copy;
    if (quenlor::codec::is_valid_utf8(text)) copy = text;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BytesToStringSmart(benchmark::State& state) {
  const std::string text = utf8_text();
  for (auto _ : state) benchmark::DoNotOptimize(ordano::bytes_to_string_smart(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodingOverBaseline(benchmark::State& state) {
  const std::string text = utf8_text();
  time_over_baseline(
      state, [&] { return ordano::bytes_to_string_smart(text); },
      [&] {
        std::string copy;
        if (quenlor::codec::is_valid_utf8(text)) copy = text;
        return copy;
      });
}

}  // namespace

BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstBytesReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateAndCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesToStringSmart)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderOverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DecodingOverBaseline)->Unit(benchmark::kMillisecond)->Iterations(40);
