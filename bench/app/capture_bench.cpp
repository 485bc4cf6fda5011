// convert_frame of a 1920 × 1080 Bgra frame beside the plain loop a good
// engineer would write: swap bytes 0 and 2 of every pixel into a new
// buffer. Goal: within 1.5 times the plain loop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/capture/frames.h"

namespace {

quenlor::capture::BgraFrame full_hd_frame() {
  quenlor::capture::BgraFrame f;
  f.width = 1920;
  f.height = 1080;
  f.data.resize(std::size_t(1920) * 1080 * 4);
  for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::uint8_t>(i * 31);
  return f;
}

void BM_ConvertFrame(benchmark::State& state) {
  const quenlor::capture::Frame frame(full_hd_frame());
  for (auto _ : state) {
    auto out = quenlor::capture::convert_frame(frame, "3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a");
    benchmark::DoNotOptimize(out->data.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(1920) * 1080 * 4);
}
BENCHMARK(BM_ConvertFrame);

void BM_PlainSwapLoop(benchmark::State& state) {
  const auto f = full_hd_frame();
  for (auto _ : state) {
    std::vector<std::uint8_t> out(f.data.size());
    const std::uint8_t* in = f.data.data();
    for (std::size_t i = 0; i < f.data.size(); i += 4) {
      out[i] = in[i + 2];
      out[i + 1] = in[i + 1];
      out[i + 2] = in[i];
      out[i + 3] = in[i + 3];
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(1920) * 1080 * 4);
}
BENCHMARK(BM_PlainSwapLoop);

}  // namespace
