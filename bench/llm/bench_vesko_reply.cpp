// A Vesko reply in the generateContent form read as the Vesko client reads
// it, beside the same work by hand in nlohmann::ordered_json:
//   BM_VeskoGeminiReply a 1 MiB reply (one candidate of 64 text parts of
//                       16 KiB) to a neutral CompletionResponse: ours reads it
//                       as a VeskoCompletionResponse (the extended form tried
//                       first, then the generateContent records) and
//                       converts it; the baseline parses it once into an
//                       ordered_json and walks to the same texts.
// Goal: "ratio" (ours over the baseline) at most 2.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/providers/vesko/client.h"
#include "support/time_over_baseline.h"

namespace {

using ordered_json = nlohmann::ordered_json;

std::string reply_body() {
  ordered_json parts = ordered_json::array();
  for (int i = 0; i < 64; ++i) parts.push_back({{"text", std::string(16 * 1024, static_cast<char>('a' + i % 26))}});
  ordered_json body = {{"candidates", ordered_json::array({{{"content", {{"parts", parts}, {"role", "model"}}}, {"finishReason", "STOP"}}})},
                       {"usageMetadata", {{"promptTokenCount", 3}, {"candidatesTokenCount", 5}, {"totalTokenCount", 8}}},
                       {"modelVersion", "gemini-2.0-flash"}};
  return body.dump();
}

std::vector<std::string> baseline_texts(const std::string& body) {
  const ordered_json parsed = ordered_json::parse(body);
  std::vector<std::string> texts;
  for (const ordered_json& part : parsed.at("candidates").at(0).at("content").at("parts")) {
    texts.push_back(part.at("text").get<std::string>());
  }
  return texts;
}

void BM_VeskoGeminiReply(benchmark::State& state) {
  const std::string body = reply_body();
  const auto model = llm::vesko::Client::from_url("a@b.c", "T", "https://api.example.com").value().completion_model("m");
  const auto ours = model.read_reply(200, body);
  if (!ours || ours.value().choice.size() != 64 || baseline_texts(body).size() != 64) {
    throw std::logic_error("the reply did not read");
  }
  state.counters["reply_kib"] = static_cast<double>(body.size()) / 1024.0;
  bench_support::time_over_baseline_prepared(
      state, [&] { return body; }, [&](std::string copy) { return model.read_reply(200, std::move(copy)).value().choice.size(); },
      [] { return 0; }, [&](int) { return baseline_texts(body).size(); });
}

BENCHMARK(BM_VeskoGeminiReply)->Unit(benchmark::kMillisecond);

}  // namespace
