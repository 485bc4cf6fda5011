#pragma once
// A tool server's tools: each tool's description with the JSON Schemas of
// its arguments and result and its behaviour hints, the parameters and one
// page of a tools/list exchange, and a session's tools by qualified name.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/codec/json_data.h"
#include "ordano/records/record_rules.h"

namespace ordano::mcp {

using quenlor::codec::JsonData;

// The schema type taken when "type" is absent: "object".
std::string tool_output_schema_type_default_str();

// The JSON Schema of a tool's arguments. Only these three keywords are kept;
// "additionalProperties" and the like are dropped on reading.
struct ToolInputSchema {
  std::optional<JsonData> properties;  // any JSON value, held unchanged
  std::optional<std::vector<std::string>> required;
  std::string type = tool_output_schema_type_default_str();  // never checked to be "object"

  QUENLOR_RECORD(ToolInputSchema,
                 QUENLOR_FIELD(properties, "properties"),
                 QUENLOR_FIELD(required, "required"),
                 QUENLOR_FIELD(type, "type").with_default())
  bool operator==(const ToolInputSchema&) const = default;
};

// The JSON Schema of a tool's structured result: the same rules as the
// input schema under its own name.
struct ToolOutputSchema {
  std::optional<JsonData> properties;
  std::optional<std::vector<std::string>> required;
  std::string type = tool_output_schema_type_default_str();

  QUENLOR_RECORD(ToolOutputSchema,
                 QUENLOR_FIELD(properties, "properties"),
                 QUENLOR_FIELD(required, "required"),
                 QUENLOR_FIELD(type, "type").with_default())
  bool operator==(const ToolOutputSchema&) const = default;
};

// Behaviour hints: each absent, true or false, never defaulted.
struct ToolAnnotations {
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
  std::optional<bool> open_world_hint;
  std::optional<bool> read_only_hint;
  std::optional<std::string> title;  // the hints' own title, beside the tool's

  QUENLOR_RECORD(ToolAnnotations,
                 QUENLOR_FIELD(destructive_hint, "destructiveHint"),
                 QUENLOR_FIELD(idempotent_hint, "idempotentHint"),
                 QUENLOR_FIELD(open_world_hint, "openWorldHint"),
                 QUENLOR_FIELD(read_only_hint, "readOnlyHint"),
                 QUENLOR_FIELD(title, "title"))
  bool operator==(const ToolAnnotations&) const = default;
};

struct Tool {
  std::optional<ToolAnnotations> annotations;
  std::optional<std::string> description;
  ToolInputSchema input_schema;
  std::string name;  // the tool's own name on its server, held as read
  std::optional<ToolOutputSchema> output_schema;
  std::optional<std::string> title;

  QUENLOR_RECORD(Tool,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(input_schema, "inputSchema"),
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(output_schema, "outputSchema"),
                 QUENLOR_FIELD(title, "title"))
  bool operator==(const Tool&) const = default;
};

struct ListToolsRequestParams {
  std::optional<std::string> cursor;  // where the wanted page starts, from an earlier reply

  QUENLOR_RECORD(ListToolsRequestParams, QUENLOR_FIELD(cursor, "cursor"))
  bool operator==(const ListToolsRequestParams&) const = default;
};

struct ListToolsResult {
  std::optional<std::string> next_cursor;  // absent on the last page
  std::vector<Tool> tools;                 // in the server's order

  QUENLOR_RECORD(ListToolsResult, QUENLOR_FIELD(next_cursor, "nextCursor"), QUENLOR_FIELD(tools, "tools"))
  bool operator==(const ListToolsResult&) const = default;
};

// A session's tool-server tools by qualified name; the entries' order
// carries no meaning.
using ToolMap = std::unordered_map<std::string, Tool>;

}  // namespace ordano::mcp
