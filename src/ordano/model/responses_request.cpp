/*
 * Turns a composed turn into the JSON body and headers of a streaming model request. A Prompt
 * yields its instruction text, and build_api_prompt copies its input, rewriting shell results from
 * JSON into readable text when the offered tools call for it. The builder takes such pieces and
 * writes them out for a provider, which decides whether the request is stored by default and
 * whether item ids are added. Both steps work on copies, so the Prompt and the builder stay
 * unchanged and can be used again.
 */
#include "ordano/model/responses_request.h"

#include <charconv>
#include <set>

#include "common/codec/json_value_codec.h"
#include "ordano/model/request_headers.h"

namespace ordano {

// Text for the model, kept in a raw literal so that the \n in the closing shell example stays a
// backslash and an n, as its JSON needs. The header's extern declaration gives this const external
// linkage.
const std::string_view kApplyPatchToolInstructions = R"(## `apply_patch`

Use the `apply_patch` shell command to edit files.
Your patch language is a stripped-down, file-oriented diff format designed to be easy to parse and safe to apply. You can think of it as a high-level envelope:

*** Begin Patch
[ one or more file sections ]
*** End Patch

Within that envelope, you get a sequence of file operations.
You MUST include a header to specify the action you are taking.
Each operation starts with one of three headers:

*** Add File: <path> - create a new file. Every following line is a + line (the initial contents).
*** Delete File: <path> - remove an existing file. Nothing follows.
*** Update File: <path> - patch an existing file in place (optionally with a rename).

May be immediately followed by *** Move to: <new path> if you want to rename the file.
Then one or more "hunks", each introduced by @@ (optionally followed by a hunk header).
Within a hunk each line starts with a space (kept), "-" (removed) or "+" (added).

For instructions on [context_before] and [context_after]:
- By default, show 3 lines of code immediately above and 3 lines immediately below each change. If a change is within 3 lines of a previous change, do NOT duplicate the first change's [context_after] lines in the second change's [context_before] lines.
- If 3 lines of context is insufficient to uniquely identify the snippet of code within the file, use the @@ operator to indicate the class or function to which the snippet belongs. For instance, we might have:
@@ class BaseClass
[3 lines of pre-context]
- [old_code]
+ [new_code]
[3 lines of post-context]

- If a code block is repeated so many times in a class or function such that even a single `@@` statement and 3 lines of context cannot uniquely identify the snippet of code, you can use multiple `@@` statements to jump to the right context. For instance:

@@ class BaseClass
@@ 	 def method():
[3 lines of pre-context]
- [old_code]
+ [new_code]
[3 lines of post-context]

The full grammar definition is below:
Patch := Begin { FileOp } End
Begin := "*** Begin Patch" NEWLINE
End := "*** End Patch" NEWLINE
FileOp := AddFile | DeleteFile | UpdateFile
AddFile := "*** Add File: " path NEWLINE { "+" line NEWLINE }
DeleteFile := "*** Delete File: " path NEWLINE
UpdateFile := "*** Update File: " path NEWLINE [ MoveTo ] { Hunk }
MoveTo := "*** Move to: " newPath NEWLINE
Hunk := "@@" [ header ] NEWLINE { HunkLine } [ "*** End of File" NEWLINE ]
HunkLine := (" " | "-" | "+") text NEWLINE

A full patch can combine several operations:

*** Begin Patch
*** Add File: hello.txt
+Hello world
*** Update File: src/app.py
*** Move to: src/main.py
@@ def greet():
-print("Hi")
+print("Hello, world!")
*** Delete File: obsolete.txt
*** End Patch

It is important to remember:

- You must include a header with your intended action (Add/Delete/Update)
- You must prefix new lines with `+` even when creating a new file
- File references can only be relative, NEVER ABSOLUTE.

You can invoke apply_patch like:

```
shell {"command":["apply_patch","*** Begin Patch\n*** Add File: hello.txt\n+Hello, world!\n*** End Patch\n"]}
```
)";

namespace {

// With freeform_only a function-style apply_patch does not count, but the search goes on, so a
// freeform one later in the list is still found. An empty list gives false.
bool offers_apply_patch(const std::vector<ToolSpec>& tools, bool freeform_only) {
  for (const ToolSpec& t : tools) {
    if (t.name != "apply_patch") continue;
    if (t.kind == ToolSpec::Kind::Freeform) return true;
    if (!freeform_only && t.kind == ToolSpec::Kind::Function) return true;
  }
  return false;
}

}  // namespace

// The patch text is added only to the family's own base text. An override, even an empty one, is
// returned as it stands although the family may ask for the patch text.
std::string Prompt::get_full_instructions(const ModelFamily& family) const {
  const std::string& base = base_instructions_override ? *base_instructions_override : family.base_instructions;
  if (offers_apply_patch(tools, false)) return base;
  if (!base_instructions_override && family.needs_apply_patch_instructions) {
    return base + "\n" + std::string(kApplyPatchToolInstructions);
  }
  return base;
}

namespace api {

// Gives none when the text lacks the expected shape, which tells build_api_prompt to leave it
// alone. For example {"output":"hi","metadata":{"exit_code":0,"duration_seconds":1.5}} becomes
// "Exit code: 0\nWall time: 1.5 seconds\nOutput:\nhi".
std::optional<std::string> parse_structured_shell_output(std::string_view text) {
  // Parsing with exceptions off turns malformed text into a discarded value, which then fails the
  // object test below.
  const ToolJson doc = ToolJson::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto output = doc.find("output");
  const auto metadata = doc.find("metadata");
  if (output == doc.end() || !output->is_string() || metadata == doc.end() || !metadata->is_object()) return std::nullopt;
  const auto code = metadata->find("exit_code");
  const auto duration = metadata->find("duration_seconds");
  if (code == metadata->end() || !code->is_number_integer() || duration == metadata->end() || !duration->is_number()) {
    return std::nullopt;
  }
  const std::int64_t exit_code = code->get<std::int64_t>();
  if (exit_code < INT32_MIN || exit_code > INT32_MAX) return std::nullopt;
  const float seconds = duration->get<float>();
  char buffer[64];
  // Without a precision this writes the shortest digits that read back as the same float: 2.0
  // gives "2" and 0.1 gives "0.1". The longest finite float in fixed form still fits the 64 bytes.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  const std::string wall(buffer, r.ptr);

  std::string body = output->get<std::string>();
  std::string result = "Exit code: " + std::to_string(exit_code) + "\nWall time: " + wall + " seconds\n";
  constexpr std::string_view kTotal = "Total output lines: ";
  // A leading line count is lifted out of the output and placed above "Output:". So "Total output
  // lines: 300\n\nabc" ends the result with "Total output lines: 300\nOutput:\nabc".
  if (std::string_view(body).starts_with(kTotal)) {
    const std::size_t end = body.find('\n', kTotal.size());
    if (end != std::string::npos) {
      std::string_view number = std::string_view(body).substr(kTotal.size(), end - kTotal.size());
      // from_chars does not take a plus sign, so one is removed here; a second sign, as in "++5",
      // is refused below.
      if (number.starts_with('+')) number.remove_prefix(1);
      std::uint32_t lines = 0;
      const auto parsed = std::from_chars(number.data(), number.data() + number.size(), lines);
      // The number must fill the rest of the line and fit 32 bits. With "12 lines" or 4294967296
      // the heading simply stays part of the body.
      if (!number.empty() && number.front() != '+' && number.front() != '-' && parsed.ec == std::errc() &&
          parsed.ptr == number.data() + number.size()) {
        result += std::string(kTotal) + std::to_string(lines) + "\n";
        // `number` is a view into body and is invalid after this erase; `lines` already holds the
        // value. At most one blank line after the heading goes with it.
        body.erase(0, end + 1);
        if (body.starts_with('\n')) body.erase(0, 1);
      }
    }
  }
  result += "Output:\n" + body;
  return result;
}

ApiPrompt build_api_prompt(const Prompt& prompt, std::string instructions, std::vector<ToolJson> tools) {
  std::vector<ResponseItem> input = prompt.input;
  if (offers_apply_patch(prompt.tools, true)) {
    // Ids of shell and patch calls whose output has not been met yet. The pass runs in input
    // order, so an output placed before its call is left as it is.
    std::set<std::string> shell_calls;
    for (ResponseItem& item : input) {
      std::visit(
          [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, ResponseItem::LocalShellCall>) {
              // The call id is preferred and the item id stands in for it; a call with neither
              // cannot be matched to an output.
              if (v.call_id) {
                shell_calls.insert(*v.call_id);
              } else if (v.id) {
                shell_calls.insert(*v.id);
              }
            } else if constexpr (std::is_same_v<T, ResponseItem::FunctionCall>) {
              if (v.name == "shell" || v.name == "container.exec" || v.name == "apply_patch") shell_calls.insert(v.call_id);
            } else if constexpr (std::is_same_v<T, ResponseItem::CustomToolCall>) {
              if (v.name == "apply_patch") shell_calls.insert(v.call_id);
            } else if constexpr (std::is_same_v<T, ResponseItem::FunctionCallOutput>) {
              // Erasing while testing lets a call match one output: a second output with the same
              // id stays unchanged, even when the first could not be parsed.
              if (shell_calls.erase(v.call_id) > 0) {
                if (auto text = parse_structured_shell_output(v.output.content)) v.output.content = std::move(*text);
              }
            } else if constexpr (std::is_same_v<T, ResponseItem::CustomToolCallOutput>) {
              if (shell_calls.erase(v.call_id) > 0) {
                if (auto text = parse_structured_shell_output(v.output)) v.output = std::move(*text);
              }
            }
          },
          item.value);
    }
  }
  return ApiPrompt{std::move(instructions), std::move(input), std::move(tools), prompt.parallel_tool_calls,
                   prompt.output_schema};
}

std::optional<TextControls> create_text_param_for_request(std::optional<Verbosity> verbosity,
                                                          const std::optional<ToolJson>& output_schema) {
  // None makes build() leave "text" out of the body altogether, instead of sending an empty
  // object.
  if (!verbosity && !output_schema) return std::nullopt;
  return TextControls{verbosity, output_schema};
}

namespace {

// Item kinds not named here give none, so build() adds no id to them.
std::optional<std::string> item_id(const ResponseItem& item) {
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ResponseItem::Reasoning>) {
          return v.id;
        } else if constexpr (std::is_same_v<T, ResponseItem::Message> || std::is_same_v<T, ResponseItem::FunctionCall> ||
                             std::is_same_v<T, ResponseItem::LocalShellCall> ||
                             std::is_same_v<T, ResponseItem::CustomToolCall> ||
                             std::is_same_v<T, ResponseItem::WebSearchCall>) {
          return v.id;
        } else {
          return std::nullopt;
        }
      },
      item.value);
}

std::string_view verbosity_text(Verbosity v) {
  switch (v) {
    case Verbosity::Low: return "low";
    case Verbosity::Medium: return "medium";
    case Verbosity::High: return "high";
  }
  return "medium";
}

}  // namespace

// Only an absent value throws; an empty model, text or input list passes. The checks come first,
// so the pointers followed below are set.
BuiltRequest ResponsesRequestBuilder::build(const ApiProvider& provider) const {
  if (!model_) throw ApiError::stream("missing model for responses request");
  if (!instructions_) throw ApiError::stream("missing instructions for responses request");
  if (!input_) throw ApiError::stream("missing input for responses request");
  const bool azure = is_azure_responses_endpoint(provider);
  // An explicit override wins in both directions; without one, requests are stored exactly when
  // the endpoint is an Azure one.
  const bool store = store_override_.value_or(azure);

  ToolJson body = ToolJson::object();
  body["model"] = *model_;
  body["instructions"] = *instructions_;
  ToolJson input = ToolJson::array();
  // One JSON element per item, in the same order; the id step below pairs the two lists by index.
  for (const ResponseItem& item : *input_) input.push_back(quenlor::codec::to_json_value(item));
  body["input"] = std::move(input);
  body["tools"] = ToolJson(tools_);
  body["tool_choice"] = "auto";
  body["parallel_tool_calls"] = parallel_;
  if (reasoning_) {
    ToolJson r = ToolJson::object();
    if (reasoning_->effort) r["effort"] = std::string(reasoning_effort_text(*reasoning_->effort));
    if (reasoning_->summary) r["summary"] = std::string(reasoning_summary_text(*reasoning_->summary));
    body["reasoning"] = std::move(r);
  } else {
    // Absent reasoning is written as an explicit null, whereas an absent cache key or text setting
    // leaves its key out.
    body["reasoning"] = nullptr;
  }
  body["store"] = store;
  body["stream"] = true;
  body["include"] = include_;
  if (cache_key_) body["prompt_cache_key"] = *cache_key_;
  if (text_) {
    ToolJson t = ToolJson::object();
    if (text_->verbosity) t["verbosity"] = std::string(verbosity_text(*text_->verbosity));
    if (text_->format_schema) {
      // Each inner pair starts with a string, so nlohmann builds an object from this list and not
      // an array of arrays.
      t["format"] = ToolJson{{"type", "json_schema"}, {"strict", true}, {"schema", *text_->format_schema}, {"name", "ordano_output_schema"}};
    }
    body["text"] = std::move(t);
  }
  // Ids are added only when the request is both stored and sent to Azure; an override of false
  // therefore switches them off. Missing or empty ids leave the element as serialized.
  if (store && azure) {
    ToolJson& items = body["input"];
    const std::size_t n = std::min(items.size(), input_->size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto id = item_id((*input_)[i]);
      if (!id || id->empty() || !items[i].is_object()) continue;
      items[i]["id"] = *id;
    }
  }
  // Order decides who wins: the caller's extra headers go in first, so the conversation and
  // sub-agent values replace same-named ones.
  HeaderList headers = headers_;
  merge_headers(headers, build_conversation_headers(conversation_));
  if (const auto sub = subagent_header(source_)) insert_header(headers, "x-zazero-subagent", *sub);
  return BuiltRequest{std::move(body), std::move(headers)};
}

}  // namespace api
}  // namespace ordano
