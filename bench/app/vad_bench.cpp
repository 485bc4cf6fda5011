// Voice activity over a minute of microphone input:
//   BM_VadProcessInput  60 s of 48 kHz stereo float audio, speech of 0.6 s
//                       every 3 s, fed in 10 ms buffers to process_input
//                       (mixing, quantising, the pre-roll and the segments
//                       with their events), beside a plain loop computing
//                       each 20 ms frame's mean square of the mixed signal.
// A fresh processor for every run, made before the clock starts. Goal:
// "ratio" (ours over the baseline) at most 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "app/mic_recorder/vad.h"
#include "support/time_over_baseline.h"

namespace {

constexpr std::uint32_t kRate = 48000;

std::vector<float> minute_of_speech() {
  std::vector<float> out(static_cast<std::size_t>(kRate) * 60 * 2);
  for (std::size_t frame = 0; frame < out.size() / 2; ++frame) {
    const bool speaking = frame % (3 * kRate) < kRate * 6 / 10;
    const float v = speaking ? 0.4f * std::sin(static_cast<float>(frame) * 0.07f) : 0.001f;
    out[2 * frame] = v;
    out[2 * frame + 1] = v * 0.9f;
  }
  return out;
}

void BM_VadProcessInput(benchmark::State& state) {
  const std::vector<float> audio = minute_of_speech();
  const std::size_t buffer = kRate / 100 * 2;
  struct Fresh {
    std::shared_ptr<quenlor::app::VadChannel> channel;
    std::shared_ptr<quenlor::app::VadProcessor> processor;
  };
  bench_support::time_over_baseline_prepared(
      state,
      [] {
        auto channel = std::make_shared<quenlor::app::VadChannel>();
        return Fresh{channel, std::make_shared<quenlor::app::VadProcessor>(kRate, 2, quenlor::app::VadConfig{}, channel)};
      },
      [&](Fresh fresh) {
        for (std::size_t at = 0; at < audio.size(); at += buffer) {
          fresh.processor->process_input(std::span<const float>(audio.data() + at, std::min(buffer, audio.size() - at)));
        }
        return fresh.processor->sample_rate();
      },
      [] { return 0; },
      [&](int) {
        const std::size_t frame = kRate / 50;
        std::size_t loud = 0;
        float sum = 0;
        std::size_t filled = 0;
        for (std::size_t at = 0; at + 1 < audio.size(); at += 2) {
          const float mono = (audio[at] + audio[at + 1]) * 0.5f;
          sum += mono * mono;
          if (++filled == frame) {
            loud += sum / static_cast<float>(frame) >= 0.0015f;
            sum = 0;
            filled = 0;
          }
        }
        return loud;
      });
}

BENCHMARK(BM_VadProcessInput)->Unit(benchmark::kMillisecond);

}  // namespace
