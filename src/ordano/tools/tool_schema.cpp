#include "ordano/tools/tool_schema.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace ordano {

namespace {

std::string too_deep() { return "schema nests deeper than " + std::to_string(kMaxToolSchemaDepth) + " levels"; }

}  // namespace

std::size_t json_nesting_depth(const ToolJson& value, std::size_t limit) {
  if (!value.is_structured()) return 0;
  struct Frame {
    const ToolJson* node;
    std::size_t depth;
  };
  std::vector<Frame> stack{{&value, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, frame.depth);
    if (deepest > limit) return deepest;
    for (const auto& child : *frame.node) {
      if (child.is_structured()) stack.push_back({&child, frame.depth + 1});
    }
  }
  return deepest;
}

std::variant<ToolSpec, std::string> mcp_tool_to_spec(const std::string& qualified_name, const mcp::Tool& tool) {
  const auto& input = tool.input_schema;
  // The sanitiser, the reader and even a copy of the value recurse: a
  // schema nested too deep is refused before any of them sees it (the
  // schema object itself is one level above its properties).
  if (input.properties &&
      json_nesting_depth(input.properties->value(), kMaxToolSchemaDepth) + 1 > kMaxToolSchemaDepth) {
    return too_deep();
  }
  try {
    ToolSpec spec;
    spec.kind = ToolSpec::Kind::Function;
    spec.name = qualified_name;
    spec.description = tool.description.value_or("");
    spec.strict = false;
    // The input schema is {"properties", "required", "type"} (properties
    // an empty map when absent), sanitised and read; its properties are
    // read where they are, never copied.
    ToolJson outer = ToolJson::object();
    if (input.required) outer["required"] = *input.required;
    outer["type"] = input.type;
    if (input.type == "object") {
      spec.parameters = read_sanitized_json_schema(outer);
      if (input.properties) {
        const ToolJson& properties = input.properties->value();
        if (!properties.is_object()) throw std::runtime_error("invalid type for `properties`, expected a map");
        for (const auto& [name, nested] : properties.items()) {
          spec.parameters.properties.emplace(name, read_sanitized_json_schema(nested));
        }
      }
    } else {
      // Another type reads no properties (a value that is not a map is
      // still refused first, as the sanitiser leaves it).
      if (input.properties && !input.properties->value().is_object()) {
        outer["properties"] = input.properties->value();
      } else {
        outer["properties"] = ToolJson::object();
      }
      spec.parameters = read_sanitized_json_schema(outer);
    }
    return spec;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

std::variant<JsonSchema, std::string> read_external_parameters(const ToolJson& parameters) {
  if (json_nesting_depth(parameters, kMaxToolSchemaDepth) > kMaxToolSchemaDepth) return too_deep();
  try {
    return read_json_schema(parameters);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace ordano
