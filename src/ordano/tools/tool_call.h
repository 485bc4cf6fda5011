#pragma once
// One tool call as it travels through the tool machinery: what the model
// asked for (ToolCall with its ToolPayload), what a handler answers
// (ToolOutput or FunctionCallError), and how an answer becomes the item the
// model receives.
//
// Errors are values: a handler answers ToolHandlerResult. Message,
// OtherMessage and MissingCallId go back to the model as a failed output
// and the turn goes on; Fatal ends the call with an error for the turn.
// Display texts: the text itself, "LocalShellCall without call_id or id",
// "Fatal error: " and the text.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ordano/records/function_call_output.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/shell_params.h"

namespace ordano {

struct ResponseInputItem;

struct ToolPayload {
  // The raw JSON argument text of a function call.
  struct Function {
    std::string arguments;
    bool operator==(const Function&) const = default;
  };
  // The free text of a custom (freeform) tool call.
  struct Custom {
    std::string input;
    bool operator==(const Custom&) const = default;
  };
  struct LocalShell {
    ShellToolCallParams params;
    bool operator==(const LocalShell&) const = default;
  };
  // A tool of an outside tool server: the server's configured name, the
  // tool's own name there, the raw JSON argument text.
  struct Mcp {
    std::string server;
    std::string tool;
    std::string raw_arguments;
    bool operator==(const Mcp&) const = default;
  };

  std::variant<Function, Custom, LocalShell, Mcp> value;

  bool is_custom() const noexcept { return std::holds_alternative<Custom>(value); }
  // What telemetry records as the call's arguments: the argument text, the
  // custom input, the local command's words joined by blanks.
  std::string log_text() const;
  bool operator==(const ToolPayload&) const = default;
};

struct ToolCall {
  std::string tool_name;  // the registered name (an outside tool's qualified name)
  std::string call_id;
  ToolPayload payload;
  bool operator==(const ToolCall&) const = default;
};

// `ToolCall { tool_name: "x", call_id: "c", payload: Function { arguments: "{}" } }`
std::string debug_string(const ToolCall& call);
std::string debug_string(const ToolPayload& payload);

struct ToolOutput {
  struct Function {
    std::string content;
    std::optional<std::vector<FunctionCallOutputContentItem>> content_items;
    std::optional<bool> success;
    bool operator==(const Function&) const = default;
  };
  // The tool server's result, or the error text of a call that got none.
  struct Mcp {
    mcp::CallToolOutcome result;
    bool operator==(const Mcp&) const = default;
  };

  std::variant<Function, Mcp> value;

  static ToolOutput text(std::string content, std::optional<bool> success = true) {
    return {Function{std::move(content), std::nullopt, success}};
  }

  // The output as telemetry records it: a function output cut to 2048 bytes
  // and 64 lines with "[... telemetry preview truncated ...]"; a tool
  // server's result in its debug form.
  std::string log_preview() const;
  // A function output's success (absent counts as true); a tool server's
  // result unless it is an error text.
  bool success_for_logging() const;
  // The answer item: a custom output for a custom call (content only), a
  // function output otherwise, an MCP output for a tool server's result.
  ResponseInputItem into_response(std::string call_id, const ToolPayload& payload) &&;
  bool operator==(const ToolOutput&) const = default;
};

inline constexpr std::string_view kTelemetryPreviewNotice = "[... telemetry preview truncated ...]";
inline constexpr std::size_t kTelemetryPreviewMaxBytes = 2048;
inline constexpr std::size_t kTelemetryPreviewMaxLines = 64;

class FunctionCallError {
 public:
  enum class Kind { Message, OtherMessage, MissingCallId, Fatal };

  static FunctionCallError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static FunctionCallError other_message(std::string text) { return {Kind::OtherMessage, std::move(text)}; }
  static FunctionCallError missing_call_id() { return {Kind::MissingCallId, {}}; }
  static FunctionCallError fatal(std::string text) { return {Kind::Fatal, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  bool is_fatal() const noexcept { return kind_ == Kind::Fatal; }
  // The carried text (empty for MissingCallId).
  const std::string& text() const noexcept { return text_; }
  std::string display() const;
  bool operator==(const FunctionCallError&) const = default;

 private:
  FunctionCallError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

using ToolHandlerResult = std::variant<ToolOutput, FunctionCallError>;

// The answer to the model for a failed call: a custom output for a custom
// call, else a function output with the display text and success false.
ResponseInputItem failure_response(std::string call_id, bool is_custom, const FunctionCallError& error);

}  // namespace ordano
