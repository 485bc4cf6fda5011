// The TWS realtime reader's work per message: 200,000 "ibtws:ticks:by_tick"
// payloads as twslink publishes them (about 180 bytes; a quarter of another
// subscription's request id) through the reader's filter and parse
// (TwsTickFilter::accept) and the event write (the "realtime:tick" payload
// handed to a sink), beside nlohmann parsing the same payloads into
// documents, which is what reading them at all takes a plain reader. Goal: a
// ratio of at most 1.3.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/realtime/tick_events.h"
#include "support/time_over_baseline.h"

namespace {

constexpr int kMessages = 200000;
constexpr std::int32_t kOurs = 50001;

std::vector<std::string> payloads() {
  std::vector<std::string> out;
  out.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    const std::int32_t req_id = i % 4 == 3 ? 50002 + i % 7 : kOurs;
    nlohmann::json tick = {{"exchange", i % 2 == 0 ? "ISLAND" : "NYSE"},
                           {"pastLimit", false},
                           {"price", 187.25 + (i % 100) * 0.01},
                           {"reqId", req_id},
                           {"size", std::to_string(100 + i % 900)},
                           {"specialConditions", i % 5 == 0 ? "   I" : ""},
                           {"tickType", i % 3 == 0 ? "AllLast" : "Last"},
                           {"time", 1717000000 + i / 10},
                           {"unreported", false}};
    out.push_back(tick.dump());
  }
  return out;
}

void BM_RealtimeReaderOverParsing(benchmark::State& state) {
  const std::vector<std::string> messages = payloads();
  const auto input = [&] { return &messages; };
  const auto ours = [](const std::vector<std::string>* all) {
    quenlor::app::TwsTickFilter filter("chart-1", kOurs);
    std::uint64_t written = 0;
    for (const std::string& message : *all) {
      if (auto event = filter.accept(message)) {
        const quenlor::codec::JsonValue payload = quenlor::app::tick_event_payload(*event);
        benchmark::DoNotOptimize(payload);
        written += payload.size();
      }
    }
    return written;
  };
  const auto plain = [](const std::vector<std::string>* all) {
    std::uint64_t read = 0;
    for (const std::string& message : *all) {
      const nlohmann::json document = nlohmann::json::parse(message);
      benchmark::DoNotOptimize(document);
      read += document.size();
    }
    return read;
  };
  bench_support::time_over_baseline_prepared(state, input, ours, input, plain);
}

BENCHMARK(BM_RealtimeReaderOverParsing)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
