// Resuming a session reads its whole recording: 100,000 mixed recording
// lines (conversation items, turn contexts, compactions and events of the
// recorded kinds) read as a recorder reads them, each line parsed whole
// into a tree whose repeated keys collapse and its item read from that
// tree, beside the plain job of parsing the same lines with nlohmann::json
// and nothing more. BM_RecordingLinesOverBaseline runs both in turn and
// reports "ratio" (records time / baseline time); the goal is at most 1.5.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ordano/records/rollout.h"
#include "side_by_side.h"

namespace recording_lines_bench {

// Joins `count` words drawn at random with single spaces; a count of 0 gives an empty string. The
// result is pasted unescaped between the quotes of a JSON string, so each entry must already be
// valid there: the quotes around 2024 and the line break after drawdown are stored as backslash
// escapes. A raw quote or newline in this list would break the lines built from it.
std::string words(std::mt19937_64& random, std::size_t count) {
  static const char* kWords[] = {"the", "backtest", "of", "ACME", "ran", "over", "\\\"2024\\\"", "bars", "with",
                                 "a", "Sharpe", "ratio", "née", "1.25", "and", "drawdown\\n", "of", "-12%"};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out.append(kWords[random() % (sizeof kWords / sizeof kWords[0])]);
  }
  return out;
}

// Built on first use and kept for the life of the program, so the passes of both sides read the
// same strings. The fixed seed gives the same mix on each run, which keeps timings comparable.
const std::vector<std::string>& lines() {
  static const std::vector<std::string> kLines = [] {
    std::mt19937_64 random(29);
    std::vector<std::string> out;
    out.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
      // Opens the JSON object that each body below closes with its last brace. The offsets keep
      // the digit counts fixed: seconds run from 10 to 59 and milliseconds from 100 to 999, so i =
      // 950 gives 14:07:10.150Z. The stamps wrap around and are not in time order.
      const std::string stamp = "{\"timestamp\":\"2025-03-05T14:07:" + std::to_string(10 + i % 50) + "." +
                                std::to_string(100 + i % 900) + "Z\",";
      std::string body;
      // Assistant messages take two of the ten values, about 20,000 lines; each other kind takes
      // one, about 10,000.
      switch (random() % 10) {
        case 0:
        case 1:
          // Between 20 and 79 words, so message lengths vary.
          body = R"("type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                 words(random, 20 + random() % 60) + R"("}]}})";
          break;
        case 2:
          // The arguments are JSON text inside a JSON string, so their quotes stay escaped and a
          // parser sees one string here, not a nested array. The call id uses the line's own
          // index, so no two lines share an id and outputs never match a call.
          body = R"("type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\",\"-la\"]}","call_id":"call_)" +
                 std::to_string(i) + R"("}})";
          break;
        case 3:
          body = R"("type":"response_item","payload":{"type":"function_call_output","call_id":"call_)" +
                 std::to_string(i) + R"(","output":")" + words(random, 40) + R"("}})";
          break;
        case 4:
          body = R"("type":"event_msg","payload":{"type":"agent_message","message":")" + words(random, 30) + R"("}})";
          break;
        case 5:
          body = R"("type":"event_msg","payload":{"type":"exec_command_end","call_id":"call_)" + std::to_string(i) +
                 R"(","turn_id":"3","command":["ls","-la"],"cwd":"/work/repo","parsed_cmd":[{"type":"list_files","cmd":"ls -la","path":null}],"source":"agent","stdout":")" +
                 words(random, 10) + R"(","stderr":"","aggregated_output":")" + words(random, 10) +
                 R"(","exit_code":0,"duration":{"secs":0,"nanos":12000000},"formatted_output":"ok"}})";
          break;
        case 6:
          // Fixed text apart from the stamp. The totals add up without the cached part: 1200 + 300
          // = 1500 and 200 + 30 = 230.
          body = R"("type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1200,"cached_input_tokens":800,"output_tokens":300,"reasoning_output_tokens":100,"total_tokens":1500},"last_token_usage":{"input_tokens":200,"cached_input_tokens":0,"output_tokens":30,"reasoning_output_tokens":10,"total_tokens":230},"model_context_window":272000},"rate_limits":null}})";
          break;
        case 7:
          body = R"("type":"turn_context","payload":{"cwd":"/work/repo","approval_policy":"on-request","sandbox_policy":{"type":"workspace-write","network_access":false,"exclude_tmpdir_env_var":false,"exclude_slash_tmp":false},"model":"gpt-5","effort":"medium","summary":"auto"}})";
          break;
        case 8:
          body = R"("type":"event_msg","payload":{"type":"user_message","message":")" + words(random, 15) +
                 R"(","images":[]}})";
          break;
        // Reached only by the value 9.
        default:
          body = R"("type":"compacted","payload":{"message":")" + words(random, 50) + R"("}})";
          break;
      }
      out.push_back(stamp + body);
    }
    return out;
  }();
  return kLines;
}

// Sums the index of the alternative each item holds, so the result depends on every line read. It
// is not a line count.
std::size_t records_pass() {
  std::size_t read = 0;
  for (const std::string& line : lines()) {
    const ordano::RolloutLine parsed = ordano::read_rollout_line(line);
    read += parsed.item.value.index();
  }
  return read;
}

// Each line has three top-level keys (timestamp, type, payload), so this returns 300,000. A
// malformed line makes the parse throw, which would end the benchmark.
std::size_t baseline_pass() {
  std::size_t read = 0;
  for (const std::string& line : lines()) read += nlohmann::json::parse(line).size();
  return read;
}

std::size_t total_bytes() {
  std::size_t bytes = 0;
  for (const std::string& line : lines()) bytes += line.size();
  return bytes;
}

void BM_RecordingLines_Records(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(records_pass());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_RecordingLines_Records)->Unit(benchmark::kMillisecond);

void BM_RecordingLines_Nlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(baseline_pass());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_RecordingLines_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_RecordingLinesOverBaseline(benchmark::State& state) {
  // Makes the lines before timing starts, so that the first side to run does not pay for building
  // them.
  lines();
  // The records side goes first and the baseline second; swapping them would turn the ratio upside
  // down.
  ordano_bench::time_side_by_side(state, {{"", records_pass, baseline_pass}});
}
BENCHMARK(BM_RecordingLinesOverBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace recording_lines_bench
