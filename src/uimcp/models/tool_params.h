#pragma once
// The argument records of the UI-control server's fourteen tools, each read
// from a tool call's "arguments" object (never an array: "invalid type:
// sequence, expected struct ..."), and their published input schemas.
//
//   auto params = decode_tool_params<TriggerUiActionParams>(arguments);  // throws McpError-ready CodecError
//   const auto& schema = tool_input_schema<TriggerUiActionParams>();     // shared, built once
//
// Reading visits the members in the order given: a wrongly typed member
// fails at once, then the first required field not seen ("missing field
// `name`"); undeclared members are skipped unread; null is absent for an
// optional field and a type mismatch for a required one.
//
// The schemas are JSON Schema draft 7 with "nullable" in place of a "null"
// type, the named types (AgUiEvent, ActionParameter, UiActionGroup) under
// "definitions" and referred to by "$ref"; keyword order "$schema",
// "title", "description", "type", "format", "properties" first and
// "definitions" last.
//
// Errors: CodecError with the reader's text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uimcp/models/ag_ui_event.h"
#include "uimcp/models/ui_records.h"

namespace quenlor::uimcp {

struct ListUiActionsParams {
  std::optional<UiActionGroup> group;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(ListUiActionsParams, QUENLOR_FIELD(group, "group"))
};

struct RegisterUiActionParams {
  std::string name;
  std::optional<std::string> description;
  std::vector<ActionParameter> parameters;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(RegisterUiActionParams, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(parameters, "parameters"))
};

struct TriggerUiActionParams {
  std::string name;
  JsonValue parameters = JsonValue::object();
  std::optional<std::string> thread_id;
  std::optional<std::string> run_id;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(TriggerUiActionParams, QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(parameters, "parameters").read_with(&read_object_of_values),
                 QUENLOR_FIELD(thread_id, "thread_id"), QUENLOR_FIELD(run_id, "run_id"))
};

struct SendAgUiEventParams {
  AgUiEvent event;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(SendAgUiEventParams, QUENLOR_FIELD(event, "event"))
};

struct UpdateStateParams {
  std::optional<JsonValue> delta;
  std::optional<JsonValue> snapshot;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(UpdateStateParams, QUENLOR_FIELD(delta, "delta"), QUENLOR_FIELD(snapshot, "snapshot"))
};

struct CreateDocumentParams {
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::optional<std::vector<std::string>> tags;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(CreateDocumentParams, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(content, "content"),
                 QUENLOR_FIELD(workspace, "workspace"), QUENLOR_FIELD(project, "project"),
                 QUENLOR_FIELD(tags, "tags"))
};

struct UpdateDocumentParams {
  std::string document_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> collection;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(UpdateDocumentParams, QUENLOR_FIELD(document_id, "document_id"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(content, "content"), QUENLOR_FIELD(tags, "tags"),
                 QUENLOR_FIELD(collection, "collection"))
};

struct DeleteDocumentParams {
  std::string document_id;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(DeleteDocumentParams, QUENLOR_FIELD(document_id, "document_id"))
};

struct SearchDocumentsParams {
  std::string query;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(SearchDocumentsParams, QUENLOR_FIELD(query, "query"), QUENLOR_FIELD(workspace, "workspace"),
                 QUENLOR_FIELD(project, "project"))
};

struct CreateZirActionParams {
  std::string document_id;
  std::string prompt;
  std::optional<std::int32_t> position;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(CreateZirActionParams, QUENLOR_FIELD(document_id, "document_id"), QUENLOR_FIELD(prompt, "prompt"),
                 QUENLOR_FIELD(position, "position"))
};

struct ExecuteZirActionParams {
  std::string action_id;
  std::optional<bool> regenerate_script;
  std::optional<std::string> target_app;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(ExecuteZirActionParams, QUENLOR_FIELD(action_id, "action_id"),
                 QUENLOR_FIELD(regenerate_script, "regenerate_script"), QUENLOR_FIELD(target_app, "target_app"))
};

struct UpdateZirPromptParams {
  std::string action_id;
  std::string new_prompt;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(UpdateZirPromptParams, QUENLOR_FIELD(action_id, "action_id"), QUENLOR_FIELD(new_prompt, "new_prompt"))
};

struct ViewZirResultsParams {
  std::string action_id;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(ViewZirResultsParams, QUENLOR_FIELD(action_id, "action_id"))
};

struct CreateZirDashboardParams {
  std::string document_id;
  std::vector<std::string> action_ids;
  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(CreateZirDashboardParams, QUENLOR_FIELD(document_id, "document_id"),
                 QUENLOR_FIELD(action_ids, "action_ids"))
};

// The published input schema of each argument record, built once.
template <class Params>
const std::shared_ptr<const JsonValue>& tool_input_schema();

// The schema of AgUiEvent and of ActionParameter as they stand under
// "definitions".
const JsonValue& ag_ui_event_schema();
const JsonValue& action_parameter_definition();

}  // namespace quenlor::uimcp
