#pragma once
// The tools a model request offers, and the parameter schemas they carry.
//
//   JsonSchema            five kinds (boolean, string, number, array,
//                         object); "integer" reads as number; an object's
//                         properties are kept sorted by name and it has no
//                         description; unknown keywords are dropped on reading
//   sanitize_json_schema  rewrites a third party's JSON Schema in place so
//                         every node has a type the record knows and every
//                         array and object node what it needs; never fails
//   ToolSpec              a function tool, the local shell, web search, or a
//                         freeform ("custom") tool with its grammar
//   create_tools_json_for_responses_api / _chat_completions_api
//                         the request's tool array in either wire form; the
//                         Chat form keeps only function tools
//
// Errors: read_json_schema and read_tool_spec throw std::runtime_error with
// the reader's text.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ordano {

using ToolJson = nlohmann::ordered_json;

struct JsonSchema {
  enum class Kind { Boolean, String, Number, Array, Object };
  Kind kind = Kind::String;
  std::optional<std::string> description;           // all kinds but Object
  std::vector<JsonSchema> items;                     // Array: exactly one
  std::map<std::string, JsonSchema> properties;      // Object
  std::optional<std::vector<std::string>> required;  // Object
  // Object: none, a boolean, or one schema.
  std::optional<bool> additional_properties_flag;
  std::vector<JsonSchema> additional_properties_schema;

  bool operator==(const JsonSchema&) const = default;
};

void sanitize_json_schema(ToolJson& value);
JsonSchema read_json_schema(const ToolJson& value);
// read_json_schema of what sanitize_json_schema makes of `value`, with the
// same results and messages, without copying or changing it.
JsonSchema read_sanitized_json_schema(const ToolJson& value);
ToolJson write_json_schema(const JsonSchema& schema);

struct ToolSpec {
  enum class Kind { Function, LocalShell, WebSearch, Freeform };
  Kind kind = Kind::Function;
  std::string name;
  std::string description;
  bool strict = false;       // Function
  JsonSchema parameters;     // Function
  std::string format_type;   // Freeform
  std::string format_syntax;
  std::string format_definition;

  // The name calls use: "local_shell" and "web_search" for those two.
  std::string spec_name() const;
  bool operator==(const ToolSpec&) const = default;
};

ToolJson write_tool_spec(const ToolSpec& spec);
// The Responses form back into a spec.
ToolSpec read_tool_spec(const ToolJson& value);

std::vector<ToolJson> create_tools_json_for_responses_api(const std::vector<ToolSpec>& tools);
std::vector<ToolJson> create_tools_json_for_chat_completions_api(const std::vector<ToolSpec>& tools);
// The Responses form written straight to compact JSON text, byte for byte
// what dumping write_tool_spec gives (text that is not UTF-8 is written
// with U+FFFD where dumping would fail).
void append_tool_spec_json_text(std::string& out, const ToolSpec& spec);
std::string tools_json_text_for_responses_api(const std::vector<ToolSpec>& tools);

}  // namespace ordano
