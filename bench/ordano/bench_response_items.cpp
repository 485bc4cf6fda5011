// Conversation items against nlohmann::json: 10,000 mixed items (messages,
// reasoning, function calls and their outputs, local shell calls, custom
// tool calls, web searches), each read from its JSON text into a
// ResponseItem and written back as JSON text, and read from its BSON
// document and written back as BSON; beside the plain job a good engineer
// would otherwise write: parse into nlohmann::json and dump (from_bson and
// to_bson for the BSON side). BM_ResponseItemsOverBaseline reports
// "json_ratio" and "bson_ratio" (records time / baseline time); the goal is
// at most 0.8.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "ordano/records/response_item.h"
#include "side_by_side.h"

namespace {

using ordano::ResponseItem;
using quenlor::codec::BsonDocument;

// Like words above, with "{" and "}" added to the table. Inside a string they are ordinary
// characters, so a reader that counted braces without tracking quotes would lose its place.
std::string some_words(std::mt19937_64& random, std::size_t count) {
  static const char* kWords[] = {"the", "backtest", "of", "ACME", "ran", "over", "\"2024\"", "bars", "with", "a",
                                 "Sharpe", "ratio", "née", "1.25", "and", "drawdown\n", "of", "-12%", "{", "}"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(kWords[random() % (sizeof kWords / sizeof kWords[0])]);
  }
  return out;
}

std::string opaque(std::mt19937_64& random, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(size, 'A');
  // 64 leaves out the NUL that ends kAlphabet.
  for (char& c : out) c = kAlphabet[random() % 64];
  return out;
}

// Builds one item from the generator's next draws. Cases 0 and 1 are both messages, so about a
// quarter of the corpus is messages and about an eighth is each other type. The index i goes only
// into ids, which keeps them distinct between items. Each branch returns a JSON object, which the
// BSON conversion in corpus() requires at the top level.
nlohmann::ordered_json item_value(std::mt19937_64& random, int i) {
  const std::string call = "call_" + std::to_string(i);
  switch (random() % 8) {
    case 0:
      return {{"type", "message"},
              {"id", "msg_" + std::to_string(i)},
              {"role", "user"},
              {"content",
               {{{"type", "input_text"}, {"text", some_words(random, 10 + random() % 60)}},
                {{"type", "input_image"}, {"image_url", "data:image/png;base64," + opaque(random, 300)}}}}};
    case 1:
      return {{"type", "message"},
              {"role", "assistant"},
              {"content", {{{"type", "output_text"}, {"text", some_words(random, 40 + random() % 120)}}}}};
    case 2:
      // The 800 opaque characters outweigh the 30-word summary, so these items mostly measure the
      // handling of one long string.
      return {{"type", "reasoning"},
              {"id", "rs_" + std::to_string(i)},
              {"summary", {{{"type", "summary_text"}, {"text", some_words(random, 30)}}}},
              {"encrypted_content", opaque(random, 800)}};
    case 3: {
      nlohmann::ordered_json arguments = {{"command", {"bash", "-lc", "zir backtest s.zir --tickers ACME"}},
                                          {"workdir", "/work"},
                                          {"timeout_ms", 120000}};
      // The arguments are dumped first, so the field is a string that holds JSON, not a nested
      // object. Writing the item escapes its quotes again: {"command": becomes {\"command\": in
      // the final text.
      return {{"type", "function_call"}, {"id", "fc_" + std::to_string(i)}, {"name", "shell"},
              {"arguments", arguments.dump()}, {"call_id", call}};
    }
    case 4:
      // About half of these outputs are a plain string and the rest an array of content parts, so
      // the record has to accept both shapes under the one key "output".
      if (random() % 2) {
        return {{"type", "function_call_output"}, {"call_id", call}, {"output", some_words(random, 80)}};
      }
      return {{"type", "function_call_output"},
              {"call_id", call},
              {"output",
               {{{"type", "input_text"}, {"text", some_words(random, 20)}},
                {{"type", "input_image"}, {"image_url", "data:image/png;base64," + opaque(random, 200)}}}}};
    case 5:
      return {{"type", "local_shell_call"},
              {"call_id", call},
              {"status", "completed"},
              {"action", {{"type", "exec"}, {"command", {"ls", "-la"}}, {"timeout_ms", 5000}, {"env", {{"LANG", "C"}}}}}};
    case 6:
      return {{"type", "custom_tool_call"}, {"status", "completed"}, {"call_id", call}, {"name", "apply_patch"},
              {"input", "*** Begin Patch\n*** Update File: s.zir\n@@\n-Buy = C > O;\n+Buy = Cross(C, MA(C, 20));\n*** End Patch\n"}};
    default:
      return {{"type", "web_search_call"}, {"status", "completed"}, {"action", {{"type", "search"}, {"query", some_words(random, 5)}}}};
  }
}

// The same items in three forms, held in parallel: index i is the same item in each vector. The
// two totals are the input sizes used for throughput.
struct Corpus {
  std::vector<std::string> texts;
  std::vector<BsonDocument> documents;
  // The raw bytes feed nlohmann's from_bson while the documents feed read_bson, so each side
  // starts from an input type it takes directly.
  std::vector<std::vector<std::uint8_t>> bson_bytes;
  std::size_t text_bytes = 0;
  std::size_t document_bytes = 0;
};

const Corpus& corpus() {
  static const Corpus kCorpus = [] {
    // A fixed seed, so the mix of items is the same on each run.
    std::mt19937_64 random(27);
    Corpus out;
    for (int i = 0; i < 10'000; ++i) {
      // Text and BSON are both made from this one value, so the two formats carry the same content
      // in the same key order.
      const nlohmann::ordered_json value = item_value(random, i);
      out.texts.push_back(value.dump());
      out.text_bytes += out.texts.back().size();
      std::vector<std::uint8_t> bytes = nlohmann::ordered_json::to_bson(value);
      out.documents.push_back(BsonDocument::from_bytes(bytes.data(), bytes.size()));
      out.document_bytes += bytes.size();
      // The move has to come last: the document and the byte count above are taken from bytes,
      // which is left empty afterwards.
      out.bson_bytes.push_back(std::move(bytes));
    }
    return out;
  }();
  return kCorpus;
}

std::size_t records_json(std::string& out) {
  out.clear();
  for (const std::string& text : corpus().texts) {
    quenlor::codec::write_json_text(out, quenlor::codec::read_json_text<ResponseItem>(text));
    out.push_back('\n');
  }
  return out.size();
}

std::size_t baseline_json(std::string& out) {
  out.clear();
  for (const std::string& text : corpus().texts) {
    // ordered_json keeps the keys in their input order, so the output repeats the input text and a
    // round returns text_bytes plus 10,000 newlines.
    out.append(nlohmann::ordered_json::parse(text).dump());
    out.push_back('\n');
  }
  return out.size();
}

// No buffer is passed in, unlike the JSON round: to_bson returns a result for each item, and only
// its size is kept. The sum gives the benchmark a value that depends on each conversion.
std::size_t records_bson() {
  std::size_t bytes = 0;
  for (const BsonDocument& document : corpus().documents) {
    bytes += quenlor::codec::to_bson(quenlor::codec::read_bson<ResponseItem>(document)).size();
  }
  return bytes;
}

std::size_t baseline_bson() {
  std::size_t bytes = 0;
  for (const auto& document : corpus().bson_bytes) {
    // Key order and integer widths survive this round trip, so the sum equals document_bytes.
    bytes += nlohmann::ordered_json::to_bson(nlohmann::ordered_json::from_bson(document)).size();
  }
  return bytes;
}

void BM_ResponseItems_Json(benchmark::State& state) {
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(records_json(out));
  // The newlines added in the round are not counted, here or in the baseline, so the two rates
  // share one base.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().text_bytes));
}
BENCHMARK(BM_ResponseItems_Json)->Unit(benchmark::kMillisecond);

void BM_ResponseItems_ParseDump_Nlohmann(benchmark::State& state) {
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(baseline_json(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().text_bytes));
}
BENCHMARK(BM_ResponseItems_ParseDump_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_ResponseItems_Bson(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(records_bson());
  // BSON rates are based on document_bytes, not text_bytes; the same item differs in size between
  // the formats, so these rates do not compare directly with the JSON ones.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().document_bytes));
}
BENCHMARK(BM_ResponseItems_Bson)->Unit(benchmark::kMillisecond);

void BM_ResponseItems_FromToBson_Nlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(baseline_bson());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().document_bytes));
}
BENCHMARK(BM_ResponseItems_FromToBson_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_ResponseItemsOverBaseline(benchmark::State& state) {
  std::string out;
  // The names keep the two results apart in the report. The JSON lambdas share out, which each
  // round clears; the BSON ones need no capture, as they only return a count.
  ordano_bench::time_side_by_side(state, {{"json", [&] { return records_json(out); }, [&] { return baseline_json(out); }},
                                          {"bson", [] { return records_bson(); }, [] { return baseline_bson(); }}});
}
// The count is fixed at 20 rather than left to the library, and the reported time is wall-clock
// time.
BENCHMARK(BM_ResponseItemsOverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
