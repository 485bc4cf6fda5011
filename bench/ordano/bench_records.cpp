// The agent records against nlohmann::json on the same JSON text: 10,000
// mixed message content parts and tool-call results, each read from its
// text into its record and written back as JSON text, beside the plain job
// a good engineer would otherwise write: parse the text into nlohmann::json
// and dump it. BM_RecordsOverBaseline runs both in turn and reports
// "ratio" (records time / baseline time); the goal is at most 0.8.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ordano/records/content_items.h"
#include "ordano/records/mcp_calls.h"
#include "side_by_side.h"

namespace {

using ordano::ContentItem;
using ordano::mcp::CallToolResult;

// One generated JSON text, with the record type it has to be read into. The text alone does not
// say which reader fits, so records_round picks the template argument from is_part; a wrong flag
// would send a tool-call result to the ContentItem reader.
struct Line {
  bool is_part;  // a content part, else a tool-call result
  std::string text;
};

// The alphabet has 64 characters plus a terminating NUL, so sizeof kAlphabet would be 65. The
// literal 64 keeps the NUL out of the draw, and as a divisor of 2^64 it gives each character an
// equal chance.
std::string base64ish(std::mt19937_64& random, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(size, 'A');
  for (char& c : out) c = kAlphabet[random() % 64];
  return out;
}

// Joins count random words with single spaces; a count of 0 gives an empty string. Several words
// carry quotes, a newline or a two-byte UTF-8 letter, so both sides meet escapes and non-ASCII
// text in the strings rather than plain runs of ASCII.
std::string words(std::mt19937_64& random, std::size_t count) {
  static const char* kWords[] = {"the", "backtest", "of", "ACME", "ran", "over", "\"2024\"", "bars", "with", "a",
                                 "Sharpe", "ratio", "née", "1.25", "and", "drawdown\n", "of", "-12%"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    // The sizeof division yields the 18 entries of the table, so words can be added without
    // touching this line. "of" is listed twice and so comes up twice as often as the others.
    out.append(kWords[random() % (sizeof kWords / sizeof kWords[0])]);
  }
  return out;
}

// The corpus is built on the first call and kept for the process, so both sides read the same
// texts.
const std::vector<Line>& lines() {
  static const std::vector<Line> kLines = [] {
    // The fixed seed gives the same corpus on each run. All draws share this one generator, so
    // adding, dropping or reordering a draw changes the items after it, and figures from before
    // and after such a change cover different data.
    std::mt19937_64 random(11);
    std::vector<Line> out;
    for (int i = 0; i < 10'000; ++i) {
      nlohmann::ordered_json value;
      // Even i gives a content part and odd i a tool-call result, 5,000 of each, interleaved.
      const bool is_part = i % 2 == 0;
      if (is_part) {
        switch (random() % 3) {
          case 0:
            // Text parts hold 8 to 47 words here and 20 to 99 in the default branch. About one in
            // three of these gets metadata, where uriAnnotations comes out as an array with a
            // single object.
            value = {{"type", "input_text"}, {"text", words(random, 8 + random() % 40)}};
            if (random() % 3 == 0) {
              value["metadata"] = {{"uriAnnotations",
                                    {{{"uri", "file:///work/strategies/s" + std::to_string(i) + ".zir"},
                                      {"displayName", "s.zir"},
                                      {"uriType", "file"},
                                      {"startOffset", 3},
                                      {"endOffset", 12}}}},
                                   {"rawPromptLength", 120},
                                   {"clientMessageId", "m-" + std::to_string(i)}};
            }
            break;
          case 1: value = {{"type", "input_image"}, {"image_url", "data:image/png;base64," + base64ish(random, 600)}}; break;
          default: value = {{"type", "output_text"}, {"text", words(random, 20 + random() % 80)}}; break;
        }
      } else {
        nlohmann::ordered_json content = nlohmann::ordered_json::array();
        const int blocks = 1 + static_cast<int>(random() % 3);
        for (int b = 0; b < blocks; ++b) {
          switch (random() % 4) {
            case 0: content.push_back({{"type", "text"}, {"text", words(random, 30)}}); break;
            case 1:
              content.push_back({{"type", "image"}, {"data", base64ish(random, 400)}, {"mimeType", "image/png"}});
              break;
            case 2:
              content.push_back({{"type", "resource_link"},
                                 {"name", "report.json"},
                                 {"uri", "mem://reports/" + std::to_string(i)},
                                 {"size", 1024 + i}});
              break;
            default:
              content.push_back({{"type", "resource"},
                                 {"resource", {{"uri", "mem://r/" + std::to_string(i)}, {"mimeType", "text/plain"},
                                               {"text", words(random, 25)}}}});
              break;
          }
        }
        // The doubled braces matter: a list whose elements are pairs starting with a string
        // becomes an object, here with the one key "content".
        value = {{"content", content}};
        if (random() % 2) value["isError"] = false;
        if (random() % 3 == 0) {
          // Only odd i arrives here. For i = 9 net_profit is 1243.5 and trades is 42 + 2 = 44;
          // "symbols" becomes an array, since its braces hold two plain strings.
          value["structuredContent"] = {{"net_profit", 1234.5 + i}, {"trades", 42 + i % 7}, {"symbols", {"ACME", "BOLT"}}};
        }
      }
      out.push_back(Line{is_part, value.dump()});
    }
    return out;
  }();
  return kLines;
}

std::size_t total_bytes() {
  std::size_t bytes = 0;
  for (const Line& line : lines()) bytes += line.text.size();
  return bytes;
}

// Reads every line into its record and writes it back; returns the bytes written.
std::size_t records_round(std::string& out) {
  // Clearing between rounds keeps the string's capacity in practice, so later rounds need not grow
  // it from nothing.
  out.clear();
  for (const Line& line : lines()) {
    if (line.is_part) {
      quenlor::codec::write_json_text(out, quenlor::codec::read_json_text<ContentItem>(line.text));
    } else {
      quenlor::codec::write_json_text(out, quenlor::codec::read_json_text<CallToolResult>(line.text));
    }
    out.push_back('\n');
  }
  return out.size();
}

// nlohmann::json sorts its keys, so "text" comes out before "type" although the input has them the
// other way round. The length is unaffected: a round returns total_bytes() plus 10,000 newlines.
std::size_t baseline_round(std::string& out) {
  out.clear();
  for (const Line& line : lines()) {
    out.append(nlohmann::json::parse(line.text).dump());
    out.push_back('\n');
  }
  return out.size();
}

void BM_ReadWrite_Records(benchmark::State& state) {
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(records_round(out));
  // Throughput counts the input text, without the newlines the rounds add. Both benchmarks use
  // this same figure, so their rates can be compared directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_ReadWrite_Records)->Unit(benchmark::kMillisecond);

void BM_ParseDump_Nlohmann(benchmark::State& state) {
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(baseline_round(out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_ParseDump_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_RecordsOverBaseline(benchmark::State& state) {
  std::string out;
  // Both lambdas write into the same string. That works because each round clears it first and
  // hands back only a size.
  ordano_bench::time_side_by_side(state, {{"", [&] { return records_round(out); }, [&] { return baseline_round(out); }}});
}
BENCHMARK(BM_RecordsOverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
