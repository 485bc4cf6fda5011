// The specs of a turn with 300 tool-server tools whose argument schemas
// nest objects and arrays four levels deep: the tool set built from the
// servers' tools, converted to the "tools" array of a Responses request and
// written as JSON text, beside the plain job of writing that same JSON
// (already built) as text. Goal: "ratio" at most 3.
#include <benchmark/benchmark.h>

#include <string>

#include "common/allocator_tuning.h"
#include "ordano/tools/tool_set.h"
#include "support/time_over_baseline.h"

namespace {

using ordano::ToolJson;

// As `ordano` does at start-up: freed blocks stay for reuse.
const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

// A property map of `width` entries; objects and arrays nest `depth` more
// levels below.
ToolJson nested_properties(int depth, int width) {
  ToolJson properties = ToolJson::object();
  for (int i = 0; i < width; ++i) {
    const std::string name = "field_" + std::to_string(i);
    if (depth > 0 && i % 3 == 0) {
      properties[name] = {{"type", "object"},
                          {"description", "A nested record of settings at level " + std::to_string(depth)},
                          {"properties", nested_properties(depth - 1, width)},
                          {"required", {"field_1"}}};
    } else if (depth > 0 && i % 3 == 1) {
      properties[name] = {{"type", "array"},
                          {"description", "A list of values"},
                          {"items", {{"type", "object"}, {"properties", nested_properties(depth - 1, 2)}}}};
    } else {
      properties[name] = {{"type", i % 2 ? "string" : "integer"},
                          {"description", "The value of field " + std::to_string(i) + " as the server reads it"}};
    }
  }
  return properties;
}

const ordano::mcp::ToolMap& server_tools() {
  static const ordano::mcp::ToolMap tools = [] {
    ordano::mcp::ToolMap out;
    for (int t = 0; t < 300; ++t) {
      ordano::mcp::Tool tool;
      tool.name = "tool_" + std::to_string(t);
      tool.description = "Runs the server's operation number " + std::to_string(t) + " over the given arguments.";
      tool.input_schema.properties = quenlor::codec::JsonData(nested_properties(4, 4));
      tool.input_schema.required = std::vector<std::string>{"field_0"};
      out.emplace("server_" + std::to_string(t % 7) + "__" + tool.name, std::move(tool));
    }
    return out;
  }();
  return tools;
}

std::vector<ordano::ToolSpec> offered_specs(const ordano::ToolsConfig& config) {
  auto [specs, registry] = ordano::build_specs(config, &server_tools(), ordano::ToolHandlers{}).build();
  std::vector<ordano::ToolSpec> offered;
  offered.reserve(specs.size());
  for (auto& c : specs) offered.push_back(std::move(c.spec));
  return offered;
}

// The tool set written straight to the array's text.
std::size_t specs_as_text(const ordano::ToolsConfig& config) {
  return ordano::tools_json_text_for_responses_api(offered_specs(config)).size();
}

// The tool set through the JSON values of the tools array, then written.
std::size_t specs_as_json_text(const ordano::ToolsConfig& config) {
  auto [specs, registry] = ordano::build_specs(config, &server_tools(), ordano::ToolHandlers{}).build();
  std::vector<ordano::ToolSpec> offered;
  offered.reserve(specs.size());
  for (auto& c : specs) offered.push_back(std::move(c.spec));
  // Written as the request body writes its "tools" array: element by
  // element, nothing copied.
  const std::vector<ToolJson> tools = ordano::create_tools_json_for_responses_api(offered);
  std::string text = "[";
  for (const auto& tool : tools) {
    if (text.size() > 1) text += ',';
    text += tool.dump();
  }
  text += ']';
  return text.size();
}

ToolJson same_json_of(const ordano::ToolsConfig& config) {
  ToolJson array = ToolJson::array();
  for (auto& tool : ordano::create_tools_json_for_responses_api(offered_specs(config))) array.push_back(std::move(tool));
  return array;
}

void BM_ToolSetOverDump(benchmark::State& state) {
  ordano::ToolsConfig config;
  config.shell_type = ordano::ConfigShellToolType::Default;
  const ToolJson same_json = same_json_of(config);
  bench_support::time_over_baseline(
      state, [&] { return specs_as_text(config); }, [&] { return same_json.dump().size(); });
}

// The same through the tools array's JSON values, as the model request
// builds them today.
void BM_ToolSetThroughJsonValuesOverDump(benchmark::State& state) {
  ordano::ToolsConfig config;
  config.shell_type = ordano::ConfigShellToolType::Default;
  const ToolJson same_json = [&] {
    auto [specs, registry] = ordano::build_specs(config, &server_tools(), ordano::ToolHandlers{}).build();
    std::vector<ordano::ToolSpec> offered;
    for (auto& c : specs) offered.push_back(std::move(c.spec));
    ToolJson array = ToolJson::array();
    for (auto& tool : ordano::create_tools_json_for_responses_api(offered)) array.push_back(std::move(tool));
    return array;
  }();
  bench_support::time_over_baseline(
      state, [&] { return specs_as_json_text(config); }, [&] { return same_json.dump().size(); });
}

BENCHMARK(BM_ToolSetOverDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolSetThroughJsonValuesOverDump)->Unit(benchmark::kMillisecond);

}  // namespace
