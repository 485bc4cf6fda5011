/*
 * Each builder pastes its arguments into a JSON text and has the codec read it, so the tests work
 * with items in the form in which they are read from JSON. Ids and texts are not escaped, so they
 * must not contain quotes or backslashes. describe() goes the other way and reduces an item to its
 * kind with an id or role, which keeps the expected lists short but hides differences in text.
 */
#pragma once
// Small history items for the conversation-history tests, and a one-line
// description of a list ("fc:a fco:a=aborted msg:user") to compare against.
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "ordano/records/response_item.h"

namespace history_fixtures {

using ordano::ResponseItem;

inline ResponseItem item(const std::string& json) { return quenlor::codec::read_json_text<ResponseItem>(json); }

inline ResponseItem fc(const std::string& id) {
  return item(R"({"type":"function_call","name":"f","arguments":"{}","call_id":")" + id + R"("})");
}
// The default "ok" differs from the "aborted" that describe() marks, so a real output and a
// placeholder look different in a list.
inline ResponseItem fco(const std::string& id, const std::string& text = "ok") {
  return item(R"({"type":"function_call_output","call_id":")" + id + R"(","output":")" + text + R"("})");
}
inline ResponseItem shell(const std::string& id) {
  // An empty id becomes a JSON null and not an empty string. This gives a shell call without an
  // id, which describe() shows as "shell:-".
  const std::string call_id = id.empty() ? "null" : "\"" + id + "\"";
  return item(R"({"type":"local_shell_call","call_id":)" + call_id +
              R"(,"status":"completed","action":{"type":"exec","command":["ls"]}})");
}
inline ResponseItem custom(const std::string& id) {
  return item(R"({"type":"custom_tool_call","call_id":")" + id + R"(","name":"n","input":"i"})");
}
inline ResponseItem custom_out(const std::string& id, const std::string& text = "ok") {
  return item(R"({"type":"custom_tool_call_output","call_id":")" + id + R"(","output":")" + text + R"("})");
}
inline ResponseItem msg(const std::string& role, const std::string& text = "hi") {
  return item(R"({"type":"message","role":")" + role + R"(","content":[{"type":"input_text","text":")" + text +
              R"("}]})");
}
inline ResponseItem ghost() {
  return item(R"({"type":"ghost_snapshot","ghost_commit":{"id":"g","parent":null,"preexisting_untracked_files":[],"preexisting_untracked_dirs":[]}})");
}
// The size is the exact length of encrypted_content; the expected token numbers are worked out
// from it.
inline ResponseItem reasoning(std::size_t encrypted_bytes) {
  return item(R"({"type":"reasoning","summary":[],"encrypted_content":")" + std::string(encrypted_bytes, 'e') +
              R"("})");
}

// The variant holds one kind at a time, so one branch at most can match. A kind without a branch
// gives "other".
inline std::string describe(const ResponseItem& it) {
  using R = ResponseItem;
  if (const auto* m = std::get_if<R::Message>(&it.value)) return "msg:" + m->role;
  if (const auto* c = std::get_if<R::FunctionCall>(&it.value)) return "fc:" + c->call_id;
  if (const auto* o = std::get_if<R::FunctionCallOutput>(&it.value)) {
    std::string out = "fco:" + o->call_id;
    // The mark needs the bare placeholder: this text, no content items and no success flag. An
    // "aborted" output that has either of them is shown without it.
    if (o->output.content == "aborted" && !o->output.content_items && !o->output.success) out += "=aborted";
    return out;
  }
  if (const auto* s = std::get_if<R::LocalShellCall>(&it.value)) return "shell:" + s->call_id.value_or("-");
  if (const auto* c = std::get_if<R::CustomToolCall>(&it.value)) return "ct:" + c->call_id;
  if (const auto* o = std::get_if<R::CustomToolCallOutput>(&it.value))
    return "cto:" + o->call_id + (o->output == "aborted" ? "=aborted" : "");
  if (std::holds_alternative<R::GhostSnapshot>(it.value)) return "ghost";
  if (std::holds_alternative<R::Reasoning>(it.value)) return "reasoning";
  return "other";
}

inline std::string describe(const std::vector<ResponseItem>& items) {
  std::string out;
  for (const auto& it : items) {
    // The space goes before each item but the first, so an empty list gives "" and no line ends in
    // a space.
    if (!out.empty()) out += ' ';
    out += describe(it);
  }
  return out;
}

}  // namespace history_fixtures
