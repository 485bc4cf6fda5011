// A 10 MiB tools/call answer as a stdio server sends it (one JSON-RPC line:
// a text block holding the report and the same report as structured
// content, rows of numbers and names) through the client's framing, its
// message parsing and the conversion to CallToolResult, beside parsing the
// same line with nlohmann::json alone. Goal: "ratio" at most 1.5.
#include <benchmark/benchmark.h>

#include <string>

#include "common/allocator_tuning.h"
#include "common/jsonrpc/jsonrpc.h"
#include "ordano/mcp/line_framer.h"
#include "ordano/mcp/server_env.h"
#include "side_by_side.h"

namespace {

const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

const std::string& answer_line() {
  static const std::string line = [] {
    nlohmann::json rows = nlohmann::json::array();
    std::size_t bytes = 0;
    for (int i = 0; bytes < (std::size_t{5} << 20); ++i) {
      nlohmann::json row{{"ticker", "T" + std::to_string(i % 977)},
                         {"date", "2024-03-" + std::to_string(1 + i % 28)},
                         {"entry", 100.25 + i * 0.01},
                         {"exit", 101.5 - i * 0.003},
                         {"shares", i % 500},
                         {"profit", (i % 7 - 3) * 12.75},
                         {"note", "exit on stop \"trail\" after bar " + std::to_string(i)}};
      bytes += row.dump().size();
      rows.push_back(std::move(row));
    }
    nlohmann::json report{{"ok", true}, {"trades", rows}};
    const std::string text = report.dump();
    nlohmann::json message{{"jsonrpc", "2.0"},
                           {"id", 7},
                           {"result", {{"content", {{{"type", "text"}, {"text", text}}}}, {"structuredContent", report}}}};
    return message.dump();
  }();
  return line;
}

void BM_ToolsCallAnswer(benchmark::State& state) {
  const std::string& line = answer_line();
  // Arrives in the 64 KiB reads of the stdio transport.
  const auto client = [&]() -> std::size_t {
    ordano::McpLineFramer framer(std::size_t{64} << 20);
    std::size_t blocks = 0;
    const std::string framed = line + "\n";
    for (std::size_t at = 0; at < framed.size(); at += 64 * 1024) {
      framer.feed(std::string_view(framed).substr(at, 64 * 1024), [&](std::string_view message) {
        auto value = quenlor::jsonrpc::parse_message(message);
        auto result = ordano::convert_call_tool_result(std::move(value["result"]));
        blocks += result.content.size() + (result.structured_content ? 1 : 0);
      }, [](std::size_t) {});
    }
    return blocks;
  };
  const auto baseline = [&]() -> std::size_t { return nlohmann::json::parse(line).size(); };
  ordano_bench::time_side_by_side(state, {{"", client, baseline}});
  state.counters["answer_mib"] = static_cast<double>(line.size()) / (1 << 20);
}

BENCHMARK(BM_ToolsCallAnswer)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

