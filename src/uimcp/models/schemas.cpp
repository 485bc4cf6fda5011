// The input schemas of the tools' argument records. Each document is fixed,
// so it is written from the kind of each field, in the forms the schema
// generator's draft-7 setting gives after its nullable rewrite: a "null"
// type never stands in a document, "nullable": true does.
#include <initializer_list>
#include <string_view>
#include <utility>

#include "uimcp/models/tool_params.h"

namespace quenlor::uimcp {
namespace {

constexpr std::string_view kDraft7 = "http://json-schema.org/draft-07/schema#";
constexpr std::string_view kGroupDescription = "Optional grouping filter for UI actions (defaults to \"all\")";

// The optional_ kinds say that a value may be null. Whether the key may be left out is a separate
// matter, held in Field::required, so the two must be set to agree in the field lists below.
enum class Kind {
  text,
  boolean,
  optional_text,
  optional_boolean,
  optional_integer,
  text_list,
  optional_text_list,
  any,  // the boolean schema true; optional or not
  object_of_values,
  event,
  action_parameter_list,
  optional_group,
};

// One property of an object schema. The key is a view that does not own its text; the lists below
// build it from string literals, which outlive every call.
struct Field {
  std::string_view key;
  Kind kind;
  bool required;
};

// type_schema("string", true) gives {"type":"string","nullable":true}. When nullable is false the
// key is left out altogether rather than written as false.
JsonValue type_schema(std::string_view type, bool nullable) {
  JsonValue out = JsonValue::object();
  out["type"] = type;
  if (nullable) out["nullable"] = true;
  return out;
}

// Nullable applies to the list as a whole. The items stay plain strings, so a null inside the list
// does not fit the schema even when the list itself may be null.
JsonValue text_list(bool nullable) {
  JsonValue out = JsonValue::object();
  out["type"] = "array";
  out["items"] = type_schema("string", false);
  if (nullable) out["nullable"] = true;
  return out;
}

// Writes only the pointer, for example {"$ref":"#/definitions/AgUiEvent"}, and checks nothing. The
// "#" means the root of the finished document, so each name used here must also be passed to
// document() as a definition, spelled the same, or the reference leads nowhere.
JsonValue reference(std::string_view name) {
  JsonValue out = JsonValue::object();
  out["$ref"] = "#/definitions/" + std::string(name);
  return out;
}

// Maps a kind to the schema of the property's value alone. The required flag is not known here;
// object_schema() and event_variant() deal with it.
JsonValue property_schema(Kind kind) {
  switch (kind) {
    case Kind::text:
      return type_schema("string", false);
    case Kind::boolean:
      return type_schema("boolean", false);
    case Kind::optional_text:
      return type_schema("string", true);
    case Kind::optional_boolean:
      return type_schema("boolean", true);
    case Kind::optional_integer: {
      JsonValue out = JsonValue::object();
      out["type"] = "integer";
      out["format"] = "int32";
      out["nullable"] = true;
      return out;
    }
    case Kind::text_list:
      return text_list(false);
    case Kind::optional_text_list:
      return text_list(true);
    case Kind::any:
      // The schema true accepts every value, null included, so this kind needs no nullable form.
      return true;
    case Kind::object_of_values: {
      JsonValue out = JsonValue::object();
      out["type"] = "object";
      out["additionalProperties"] = true;
      return out;
    }
    case Kind::event:
      return reference("AgUiEvent");
    case Kind::action_parameter_list: {
      JsonValue out = JsonValue::object();
      out["type"] = "array";
      out["items"] = reference("ActionParameter");
      return out;
    }
    // Draft 7 ignores keywords that stand beside "$ref", so the description and the null case
    // cannot simply be added to the reference. They go around it: "anyOf" takes either the
    // referred group or the null entry.
    case Kind::optional_group: {
      JsonValue out = JsonValue::object();
      out["description"] = kGroupDescription;
      JsonValue null_entry = JsonValue::object();
      null_entry["const"] = nullptr;
      null_entry["nullable"] = true;
      out["anyOf"] = JsonValue::array({reference("UiActionGroup"), std::move(null_entry)});
      return out;
    }
  }
  // Every enumerator returns inside the switch. This line serves only a value outside the
  // enumeration, which gets the schema that accepts anything.
  return true;
}

// {"type":"object","properties":{...},"required":[...]} ("required" only
// when a field is required).
JsonValue object_schema(std::initializer_list<Field> fields) {
  // Keys within one list must differ: a repeated key would overwrite the earlier property, yet
  // stand twice in "required" if both fields were required. The order of the list is the order in
  // which properties and required names are added.
  JsonValue out = JsonValue::object();
  out["type"] = "object";
  JsonValue properties = JsonValue::object();
  JsonValue required = JsonValue::array();
  for (const Field& field : fields) {
    properties[std::string(field.key)] = property_schema(field.kind);
    if (field.required) required.push_back(field.key);
  }
  out["properties"] = std::move(properties);
  // ListUiActionsParams and UpdateStateParams have no required field, so their documents carry no
  // "required" key at all instead of an empty array.
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

// Uses "oneOf" with one "const" entry per value because a plain "enum" list has no place for a
// description of each value. The table is written by hand and nothing ties it to the UiActionGroup
// type at compile time, so a change to the group's values has to be made here too.
JsonValue group_schema() {
  static constexpr std::pair<std::string_view, std::string_view> kValues[] = {
      {"all", "Return all registered UI actions (default)"},
      {"vesko_book_document", "Vesko Book document CRUD actions (create/update/delete/search/get/list)"},
      {"vesko_book_watchlist", "Vesko Book watchlist extension actions (vesko_book_watchlist_*)"},
      {"vesko_book_evolve_code", "Vesko Book RazuruVozo extension actions (vesko_book_razuruvozo_*)"},
      {"workbench", "Workbench UI actions (tabs/layout/theme + context-aware view helpers)"},
      {"context_aware", "Context-aware meta actions (visualize_results/open_chart/show_dashboard/etc.)"},
  };
  JsonValue one_of = JsonValue::array();
  for (const auto& [value, description] : kValues) {
    JsonValue entry = JsonValue::object();
    entry["description"] = description;
    entry["type"] = "string";
    entry["const"] = value;
    one_of.push_back(std::move(entry));
  }
  JsonValue out = JsonValue::object();
  out["oneOf"] = std::move(one_of);
  return out;
}

// Builds one tagged variant on top of object_schema(). The tag is not one of the fields, so it is
// added afterwards as a property that admits a single constant string.
JsonValue event_variant(std::string_view tag, std::initializer_list<Field> fields) {
  JsonValue out = object_schema(fields);
  JsonValue tag_schema = JsonValue::object();
  tag_schema["type"] = "string";
  tag_schema["const"] = tag;
  out["properties"]["type"] = std::move(tag_schema);
  // The list made by object_schema() lacks the tag, so it is built anew with "type" in front and
  // then replaces the old one. For STATE_DELTA, ["delta"] becomes ["type","delta"].
  JsonValue required = JsonValue::array({"type"});
  for (const Field& field : fields) {
    if (field.required) required.push_back(field.key);
  }
  out["required"] = std::move(required);
  return out;
}

JsonValue build_event_schema() {
  // Shared by all the variants and put last in each, as in the records.
  const Field timestamp{"timestamp", Kind::optional_text, false};
  JsonValue variants = JsonValue::array();
  variants.push_back(event_variant(
      "RUN_STARTED", {{"thread_id", Kind::text, true}, {"run_id", Kind::text, true}, timestamp}));
  variants.push_back(event_variant(
      "RUN_FINISHED", {{"thread_id", Kind::text, true}, {"run_id", Kind::text, true}, timestamp}));
  variants.push_back(event_variant(
      "TEXT_MESSAGE_START", {{"message_id", Kind::text, true}, {"role", Kind::text, true}, timestamp}));
  variants.push_back(event_variant(
      "TEXT_MESSAGE_CONTENT", {{"message_id", Kind::text, true}, {"delta", Kind::text, true}, timestamp}));
  variants.push_back(event_variant("TEXT_MESSAGE_END", {{"message_id", Kind::text, true}, timestamp}));
  variants.push_back(event_variant(
      "TOOL_CALL_START", {{"tool_call_id", Kind::text, true}, {"name", Kind::text, true}, timestamp}));
  variants.push_back(event_variant(
      "TOOL_CALL_ARGS", {{"tool_call_id", Kind::text, true}, {"args", Kind::text, true}, timestamp}));
  variants.push_back(event_variant(
      "TOOL_CALL_END", {{"tool_call_id", Kind::text, true}, {"result", Kind::any, false}, timestamp}));
  variants.push_back(event_variant("STATE_DELTA", {{"delta", Kind::any, true}, timestamp}));
  variants.push_back(event_variant("STATE_SNAPSHOT", {{"state", Kind::any, true}, timestamp}));
  JsonValue out = JsonValue::object();
  out["oneOf"] = std::move(variants);
  return out;
}

// The root document: "$schema", "title", then the record's object schema,
// then "definitions" (in the order first referred to) when any.
std::shared_ptr<const JsonValue> document(
    std::string_view title, std::initializer_list<Field> fields,
    std::initializer_list<std::pair<std::string_view, const JsonValue*>> definitions = {}) {
  JsonValue out = JsonValue::object();
  out["$schema"] = kDraft7;
  out["title"] = title;
  JsonValue body = object_schema(fields);
  // Lifts the keys of the object schema to the root, so "type" and "properties" stand beside
  // "$schema" and "title" and not one level down. The values are moved out, and body is not used
  // again.
  for (auto& [key, value] : body.items()) out[key] = std::move(value);
  if (definitions.size() > 0) {
    JsonValue defs = JsonValue::object();
    // The definitions are copied, since the pointers lead to constant schemas that other callers
    // share. They are followed without a check and must not be null.
    for (const auto& [name, schema] : definitions) defs[std::string(name)] = *schema;
    out["definitions"] = std::move(defs);
  }
  return std::make_shared<const JsonValue>(std::move(out));
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference and pointers
// taken to it stay valid. The language makes this first initialization safe when several threads
// call at once.
const JsonValue& ag_ui_event_schema() {
  static const JsonValue schema = build_event_schema();
  return schema;
}

// The keys "paramType" and "enumValues" are in camelCase, unlike the snake_case keys of the
// argument records.
const JsonValue& action_parameter_definition() {
  static const JsonValue schema = object_schema({{"name", Kind::text, true},
                                                 {"paramType", Kind::text, true},
                                                 {"description", Kind::optional_text, false},
                                                 {"required", Kind::optional_boolean, false},
                                                 {"enumValues", Kind::optional_text_list, false}});
  return schema;
}

// Defines the tool_input_schema() specialization of one record, with the record's own name as the
// title, so renaming a record changes its published schema. The field lists arrive through the
// variadic part because the preprocessor splits arguments at commas inside braces. A record
// without a line below has no definition to link against.
#define QUENLOR_UIMCP_SCHEMA(Record, ...)                                           \
  template <>                                                                       \
  const std::shared_ptr<const JsonValue>& tool_input_schema<Record>() {             \
    static const std::shared_ptr<const JsonValue> schema = document(#Record, __VA_ARGS__); \
    return schema;                                                                  \
  }

namespace {
// Stays private to this file, while the other two definitions are declared in the header.
const JsonValue& ui_action_group_schema() {
  static const JsonValue schema = group_schema();
  return schema;
}
}  // namespace

// Each list follows its record in tool_params.h: same keys, same order, and false for the
// std::optional members. The second braced list, where present, names the definitions that the
// fields refer to; here Kind::optional_group needs UiActionGroup.
QUENLOR_UIMCP_SCHEMA(ListUiActionsParams, {{"group", Kind::optional_group, false}},
                     {{"UiActionGroup", &ui_action_group_schema()}})
QUENLOR_UIMCP_SCHEMA(RegisterUiActionParams,
                     {{"name", Kind::text, true},
                      {"description", Kind::optional_text, false},
                      {"parameters", Kind::action_parameter_list, true}},
                     {{"ActionParameter", &action_parameter_definition()}})
QUENLOR_UIMCP_SCHEMA(TriggerUiActionParams,
                     {{"name", Kind::text, true},
                      {"parameters", Kind::object_of_values, true},
                      {"thread_id", Kind::optional_text, false},
                      {"run_id", Kind::optional_text, false}})
QUENLOR_UIMCP_SCHEMA(SendAgUiEventParams, {{"event", Kind::event, true}}, {{"AgUiEvent", &ag_ui_event_schema()}})
QUENLOR_UIMCP_SCHEMA(UpdateStateParams, {{"delta", Kind::any, false}, {"snapshot", Kind::any, false}})
QUENLOR_UIMCP_SCHEMA(CreateDocumentParams,
                     {{"title", Kind::text, true},
                      {"content", Kind::optional_text, false},
                      {"workspace", Kind::optional_text, false},
                      {"project", Kind::optional_text, false},
                      {"tags", Kind::optional_text_list, false}})
QUENLOR_UIMCP_SCHEMA(UpdateDocumentParams,
                     {{"document_id", Kind::text, true},
                      {"title", Kind::optional_text, false},
                      {"content", Kind::optional_text, false},
                      {"tags", Kind::optional_text_list, false},
                      {"collection", Kind::optional_text, false}})
QUENLOR_UIMCP_SCHEMA(DeleteDocumentParams, {{"document_id", Kind::text, true}})
QUENLOR_UIMCP_SCHEMA(SearchDocumentsParams,
                     {{"query", Kind::text, true},
                      {"workspace", Kind::optional_text, false},
                      {"project", Kind::optional_text, false}})
QUENLOR_UIMCP_SCHEMA(CreateZirActionParams,
                     {{"document_id", Kind::text, true},
                      {"prompt", Kind::text, true},
                      {"position", Kind::optional_integer, false}})
QUENLOR_UIMCP_SCHEMA(ExecuteZirActionParams,
                     {{"action_id", Kind::text, true},
                      {"regenerate_script", Kind::optional_boolean, false},
                      {"target_app", Kind::optional_text, false}})
QUENLOR_UIMCP_SCHEMA(UpdateZirPromptParams, {{"action_id", Kind::text, true}, {"new_prompt", Kind::text, true}})
QUENLOR_UIMCP_SCHEMA(ViewZirResultsParams, {{"action_id", Kind::text, true}})
QUENLOR_UIMCP_SCHEMA(CreateZirDashboardParams,
                     {{"document_id", Kind::text, true}, {"action_ids", Kind::text_list, true}})

#undef QUENLOR_UIMCP_SCHEMA

}  // namespace quenlor::uimcp
