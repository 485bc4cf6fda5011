// The Responses event parser beside the SSE parser alone on the same bytes:
// 50,000 "response.output_text.delta" events (about 10 MB) in 16 KiB chunks
// from memory. Ours splits the frames, reads each event's JSON and queues a
// ResponseEvent (drained after each run); the baseline only splits the
// frames and counts them. Neither side's time includes making its input
// (ours gets its own copy of the chunks, made before its clock starts).
// Goal: "ratio" (ours over the baseline) at most 3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/http/sse_parser.h"
#include "ordano/model/responses_sse.h"

namespace {

std::vector<std::string> delta_chunks() {
  std::string body;
  const std::string text(150, 'x');
  for (int i = 0; i < 50'000; ++i) {
    body += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_" +
            std::to_string(i) + "\",\"output_index\":0,\"content_index\":0,\"delta\":\"" + text + "\"}\n\n";
  }
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < body.size(); at += 16 * 1024) chunks.push_back(body.substr(at, 16 * 1024));
  return chunks;
}

std::size_t ours(std::vector<std::string> chunks) {
  auto [tx, rx] = ordano::api::make_event_queue<ordano::api::ApiResult>(60'000);
  ordano::api::MemoryByteStream bytes(std::move(chunks));
  ordano::api::process_sse(bytes, tx, std::chrono::seconds(30), nullptr);
  tx.close();
  std::size_t n = 0;
  while (rx.recv()) ++n;
  return n;
}

std::size_t baseline(const std::vector<std::string>& chunks) {
  std::size_t n = 0;
  quenlor::http::SseParser parser([&](const quenlor::http::SseEvent& e) {
    n += e.data.size() > 0;
    return true;
  });
  for (const auto& c : chunks) parser.feed(c);
  return n;
}

void BM_ResponsesParserOverSseParser(benchmark::State& state) {
  const auto chunks = delta_chunks();
  using Clock = std::chrono::steady_clock;
  double ours_s = 0, base_s = 0;
  bool ours_first = true;
  for (auto _ : state) {
    for (int side : {ours_first ? 0 : 1, ours_first ? 1 : 0}) {
      std::vector<std::string> input = side == 0 ? chunks : std::vector<std::string>{};
      const auto t0 = Clock::now();
      benchmark::DoNotOptimize(side == 0 ? ours(std::move(input)) : baseline(chunks));
      (side == 0 ? ours_s : base_s) += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ours_first = !ours_first;
  }
  state.counters["ours_ms"] = 1e3 * ours_s / static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = 1e3 * base_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_s / base_s;
}

BENCHMARK(BM_ResponsesParserOverSseParser)->Unit(benchmark::kMillisecond);

}  // namespace

