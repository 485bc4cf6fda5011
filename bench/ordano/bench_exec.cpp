// Command output through the one-shot runner's stream reader, beside the
// plain loop a good engineer would write for the same job; and output
// decoding of valid UTF-8 beside validating and copying it.
//
// Reader: a child writes 256 MiB to its standard output; the runner's
// reader (poll over both pipes and the exit, the capped capture of the
// stream and of the combined output) against a blocking read loop that
// keeps the same 16 MiB and counts the rest.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "common/codec/utf8.h"
#include "common/process/process.h"
#include "ordano/exec/exec.h"
#include "ordano/exec/output_decoding.h"

namespace {

constexpr std::size_t kOutputBytes = 256u << 20;

quenlor::process::Child writer() {
  return quenlor::process::spawn({.program = "/bin/sh",
                                  .args = {"-c", "exec dd if=/dev/zero bs=1M count=" + std::to_string(kOutputBytes >> 20) + " status=none"},
                                  .stdin_stream = quenlor::process::Stdio::null()});
}

void BM_PlainReadLoop(benchmark::State& state) {
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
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
    benchmark::DoNotOptimize(dropped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

void BM_RunnerStreamReader(benchmark::State& state) {
  for (auto _ : state) {
    auto child = writer();
    auto raw = ordano::consume_truncated_output(child, ordano::ExecExpiration::timeout(std::chrono::seconds(60)), nullptr);
    benchmark::DoNotOptimize(raw);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputBytes));
}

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

}  // namespace

BENCHMARK(BM_PlainReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunnerStreamReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateAndCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesToStringSmart)->Unit(benchmark::kMillisecond);
