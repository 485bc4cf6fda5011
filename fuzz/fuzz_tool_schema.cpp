// A tool server's input schema (any JSON the server sends as the schema's
// properties, and any "required" list and type) through the conversion the
// tool set makes: a schema nested too deep is refused without recursing,
// anything else is sanitised and read or refused with a message, and an
// offered spec's parameters write and read back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ordano/tools/tool_schema.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line, when it starts with '#', names the schema's type.
  std::string_view body = text;
  std::string type = "object";
  if (!body.empty() && body.front() == '#') {
    const auto end = body.find('\n');
    type = std::string(body.substr(1, end == std::string_view::npos ? body.size() - 1 : end - 1));
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
  }
  ordano::ToolJson value = ordano::ToolJson::parse(body, nullptr, false);
  if (value.is_discarded()) return 0;
  ordano::mcp::Tool tool;
  tool.input_schema.type = type;
  if (value.is_object() && value.contains("required") && value["required"].is_array()) {
    std::vector<std::string> required;
    for (const auto& name : value["required"]) {
      if (name.is_string()) required.push_back(name.get<std::string>());
    }
    tool.input_schema.required = std::move(required);
  }
  tool.input_schema.properties = quenlor::codec::JsonData(std::move(value));
  const auto converted = ordano::mcp_tool_to_spec("srv__tool", tool);
  if (const auto* failure = std::get_if<std::string>(&converted)) {
    if (failure->empty()) std::abort();
    return 0;
  }
  const auto& spec = std::get<ordano::ToolSpec>(converted);
  if (spec.parameters.kind != ordano::JsonSchema::Kind::Object && type == "object") std::abort();
  const auto written = ordano::write_json_schema(spec.parameters);
  const auto again = ordano::read_external_parameters(written);
  const auto* read = std::get_if<ordano::JsonSchema>(&again);
  if (read == nullptr || !(*read == spec.parameters)) std::abort();
  return 0;
}
