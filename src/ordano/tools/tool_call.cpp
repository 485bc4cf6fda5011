/*
 * Turns the values of a tool call into the texts and items that telemetry, diagnostics and the
 * model receive. A call's payload is written either as bare text for telemetry or in a nested
 * debug form, each chosen by the variant's active alternative. A handler's output is previewed and
 * judged by const methods, then consumed by its conversion to a response item, so the logging
 * calls have to come first. A handler's error takes the other path: its display text becomes the
 * content of a failed answer.
 */
#include "ordano/tools/tool_call.h"

#include "common/codec/debug_writer.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "ordano/records/response_input.h"

namespace ordano {

namespace {

std::string debug_quoted(std::string_view text) {
  std::string out;
  quenlor::codec::append_debug_text(out, text);
  return out;
}

// The longest prefix of whole characters of at most `limit` bytes.
std::string_view whole_character_prefix(std::string_view text, std::size_t limit) {
  return quenlor::codec::utf8_prefix(text, limit);
}

}  // namespace

std::string ToolPayload::log_text() const {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Function>) {
          return p.arguments;
        } else if constexpr (std::is_same_v<P, Custom>) {
          return p.input;
        } else if constexpr (std::is_same_v<P, LocalShell>) {
          // Words are joined without quoting, so their boundaries are lost: {"echo", "a b"} gives
          // "echo a b". The separator depends on what has been written so far, so empty leading
          // words leave no blank.
          std::string out;
          for (const auto& word : p.params.command) {
            if (!out.empty()) out += ' ';
            out += word;
          }
          return out;
        } else {
          return p.raw_arguments;
        }
      },
      value);
}

std::string debug_string(const ToolPayload& payload) {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, ToolPayload::Function>) {
          return "Function { arguments: " + debug_quoted(p.arguments) + " }";
        } else if constexpr (std::is_same_v<P, ToolPayload::Custom>) {
          return "Custom { input: " + debug_quoted(p.input) + " }";
        } else if constexpr (std::is_same_v<P, ToolPayload::LocalShell>) {
          return "LocalShell { params: " + quenlor::codec::debug_text(p.params) + " }";
        } else {
          // This last branch takes whatever the tests above did not match, today only Mcp; a new
          // alternative needs a branch of its own before it.
          return "Mcp { server: " + debug_quoted(p.server) + ", tool: " + debug_quoted(p.tool) +
                 ", raw_arguments: " + debug_quoted(p.raw_arguments) + " }";
        }
      },
      payload.value);
}

std::string debug_string(const ToolCall& call) {
  return "ToolCall { tool_name: " + debug_quoted(call.tool_name) + ", call_id: " + debug_quoted(call.call_id) +
         ", payload: " + debug_string(call.payload) + " }";
}

std::string ToolOutput::log_preview() const {
  if (const auto* m = std::get_if<Mcp>(&value)) return quenlor::codec::debug_text(m->result);
  const std::string& content = std::get<Function>(value).content;
  // The byte limit is applied before lines are counted, so the loop looks at no more than 2048
  // bytes however long the content is. Cutting at a whole character keeps the preview from ending
  // in half a UTF-8 sequence.
  const std::string_view prefix = whole_character_prefix(content, kTelemetryPreviewMaxBytes);
  std::string joined;
  std::size_t lines = 0;
  bool more_lines = false;
  std::size_t at = 0;
  while (at < prefix.size()) {
    std::size_t end = prefix.find('\n', at);
    const bool has_newline = end != std::string_view::npos;
    if (!has_newline) end = prefix.size();
    // The check runs only while text remains. 64 lines with a final newline end the loop normally,
    // while one byte of a 65th line sets more_lines.
    if (lines == kTelemetryPreviewMaxLines) {
      more_lines = true;
      break;
    }
    std::string_view line = prefix.substr(at, end - at);
    if (has_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lines > 0) joined += '\n';
    joined.append(line);
    ++lines;
    at = has_newline ? end + 1 : prefix.size();
  }
  // Content within both limits is returned as it came, with the carriage returns and final newline
  // that joined has dropped.
  if (prefix.size() == content.size() && !more_lines) return content;
  // Joining puts newlines only between lines, so the one after the last kept line is put back
  // here. For a cut prefix "a\n\n", joined is "a\n" and becomes "a\n\n", which keeps the blank
  // line; the next step adds a newline only where none ends the text, so the notice starts its own
  // line.
  if (joined.size() < prefix.size() && prefix[joined.size()] == '\n') joined += '\n';
  if (!joined.empty() && joined.back() != '\n') joined += '\n';
  joined.append(kTelemetryPreviewNotice);
  return joined;
}

bool ToolOutput::success_for_logging() const {
  if (const auto* f = std::get_if<Function>(&value)) return f->success.value_or(true);
  return !std::holds_alternative<std::string>(std::get<Mcp>(value).result.value);
}

ResponseInputItem ToolOutput::into_response(std::string call_id, const ToolPayload& payload) && {
  // The output's own kind decides first; the payload is consulted only for a function output.
  // Contents are moved out, so this output must not be read afterwards.
  if (auto* m = std::get_if<Mcp>(&value)) {
    return {ResponseInputItem::McpToolCallOutput{std::move(call_id), std::move(m->result)}};
  }
  auto& f = std::get<Function>(value);
  if (payload.is_custom()) return {ResponseInputItem::CustomToolCallOutput{std::move(call_id), std::move(f.content)}};
  return {ResponseInputItem::FunctionCallOutput{
      std::move(call_id), FunctionCallOutputPayload{std::move(f.content), std::move(f.content_items), f.success}}};
}

std::string FunctionCallError::display() const {
  switch (kind_) {
    case Kind::Message:
    case Kind::OtherMessage: return text_;
    case Kind::MissingCallId: return "LocalShellCall without call_id or id";
    case Kind::Fatal: return "Fatal error: " + text_;
  }
  return text_;
}

ResponseInputItem failure_response(std::string call_id, bool is_custom, const FunctionCallError& error) {
  // A custom output is given the text alone, so there the failure shows only in its wording; the
  // function output also carries success false.
  std::string text = error.display();
  if (is_custom) return {ResponseInputItem::CustomToolCallOutput{std::move(call_id), std::move(text)}};
  return {ResponseInputItem::FunctionCallOutput{std::move(call_id),
                                                FunctionCallOutputPayload{std::move(text), std::nullopt, false}}};
}

}  // namespace ordano
