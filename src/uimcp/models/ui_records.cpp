/*
 * Backs the UI-control records with their JSON object readers, the default server config and the
 * listing of UI actions. The readers are hooked into record fields through read_with and run while
 * a request is decoded. For a listing, order_ui_actions sorts and filters tool pointers by way of
 * in_ui_action_group, and ui_action_list_json writes out what is left; action_parameter_schema
 * turns declared parameters into a schema object. The functions keep no state between calls, and
 * tool pointers are borrowed, so the tools must outlive the listing.
 */
#include "uimcp/models/ui_records.h"

#include <algorithm>
#include <array>

#include "common/codec/read_rules.h"

namespace quenlor::uimcp {

// Null is refused here like any other non-object, so a field that may be null needs the optional
// reader below. context.may_move goes on to the conversion, so content should not be relied on
// after this call when it is true.
void read_object_of_values(codec::Content& content, JsonValue& out, const codec::ReadContext& context) {
  if (content.kind() != codec::Content::Kind::Object) codec::throw_invalid_type(context, content, "a map");
  out = codec::content_to_json_value(content, context.may_move);
}

void read_optional_object_of_values(codec::Content& content, std::optional<JsonValue>& out,
                                    const codec::ReadContext& context) {
  if (content.kind() == codec::Content::Kind::Null) {
    out.reset();
    return;
  }
  // The optional is filled first so that the reader can write in place. If that read throws, out
  // is left holding a default JsonValue and is not empty.
  out.emplace();
  read_object_of_values(content, *out, context);
}

std::string_view transport_type_text(TransportType type) {
  switch (type) {
    case TransportType::sse:
      return "sse";
    case TransportType::stdio:
      return "stdio";
    case TransportType::streamable_http:
      return "streamableHttp";
  }
  return "sse";
}

McpServerConfig McpServerConfig::defaults() {
  McpServerConfig config;
  config.transport = TransportType::sse;
  config.port = kDefaultPort;
  config.bind_address = std::string(kDefaultBindAddress);
  config.sse_path = std::string(kDefaultSsePath);
  config.post_path = std::string(kDefaultPostPath);
  return config;
}

namespace {

constexpr std::array<std::string_view, 6> kDocumentActions = {
    "vesko_book_get_document",    "vesko_book_list_documents",  "vesko_book_create_document",
    "vesko_book_update_document", "vesko_book_delete_document", "vesko_book_search_documents"};
// Shared by two groups: a name added here joins both context_aware and workbench.
constexpr std::array<std::string_view, 7> kContextAwareActions = {
    "focus_tab", "open_chart", "show_dashboard", "compare_charts", "arrange_layout", "close_all_tabs",
    "visualize_results"};
constexpr std::array<std::string_view, 3> kWorkbenchOnlyActions = {"change_theme", "list_workbench_tabs",
                                                                   "set_workbench_layout"};
constexpr std::array<std::string_view, 4> kWorkbenchPrefixes = {"add_workbench_", "select_workbench_",
                                                                "rename_workbench_", "close_workbench_"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool in_ui_action_group(UiActionGroup group, std::string_view name) {
  switch (group) {
    case UiActionGroup::all:
      return true;
    case UiActionGroup::vesko_book_document:
      return one_of(kDocumentActions, name);
    case UiActionGroup::vesko_book_watchlist:
      return name.starts_with("vesko_book_watchlist_");
    case UiActionGroup::vesko_book_evolve_code:
      return name.starts_with("vesko_book_razuruvozo_");
    case UiActionGroup::workbench:
      // The suffix takes in names like rename_workbench_tab whatever their verb.
      // list_workbench_tabs ends in "tabs" and has none of the four prefixes, so it gets into the
      // group through kWorkbenchOnlyActions.
      if (name.ends_with("_workbench_tab")) return true;
      for (std::string_view prefix : kWorkbenchPrefixes) {
        if (name.starts_with(prefix)) return true;
      }
      return one_of(kContextAwareActions, name) || one_of(kWorkbenchOnlyActions, name);
    case UiActionGroup::context_aware:
      return one_of(kContextAwareActions, name);
  }
  return false;
}

// Equal names keep the order they came in, and erase_if preserves the sorted order of what
// remains. The pointers must not be null.
std::vector<const AgUiTool*> order_ui_actions(std::vector<const AgUiTool*> actions,
                                              std::optional<UiActionGroup> group) {
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(actions.begin(), actions.end(),
                   [](const AgUiTool* a, const AgUiTool* b) { return a->name < b->name; });
  const UiActionGroup wanted = group.value_or(UiActionGroup::all);
  std::erase_if(actions, [wanted](const AgUiTool* tool) { return !in_ui_action_group(wanted, tool->name); });
  return actions;
}

std::string ui_action_list_json(const std::vector<const AgUiTool*>& actions) {
  std::string out;
  codec::JsonTextWriter writer(out);
  writer.begin_array();
  for (const AgUiTool* tool : actions) codec::ValueCodec<AgUiTool>::write(writer, *tool);
  writer.end_array();
  return out;
}

// A parameter is listed in required when its flag is present and true; an absent flag counts as
// false. One named "x" of type "string" with nothing else set gives properties
// {"x":{"type":"string"}} and required [].
JsonValue action_parameter_schema(const std::vector<ActionParameter>& parameters) {
  JsonValue properties = JsonValue::object();
  JsonValue required = JsonValue::array();
  for (const ActionParameter& parameter : parameters) {
    JsonValue property = JsonValue::object();
    property["type"] = parameter.param_type;
    if (parameter.description) property["description"] = *parameter.description;
    if (parameter.enum_values) property["enum"] = *parameter.enum_values;
    // A repeated name replaces the earlier property in its place.
    properties[parameter.name] = std::move(property);
    if (parameter.required.value_or(false)) required.push_back(parameter.name);
  }
  JsonValue schema = JsonValue::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  return schema;
}

}  // namespace quenlor::uimcp
