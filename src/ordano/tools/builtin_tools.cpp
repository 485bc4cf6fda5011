#include "ordano/tools/builtin_tools.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "ordano/tools/web_settings.h"

namespace ordano {

namespace {

using Kind = JsonSchema::Kind;

JsonSchema leaf(Kind kind, std::string description) {
  JsonSchema s;
  s.kind = kind;
  s.description = std::move(description);
  return s;
}
JsonSchema string_param(std::string description) { return leaf(Kind::String, std::move(description)); }
JsonSchema number_param(std::string description) { return leaf(Kind::Number, std::move(description)); }
JsonSchema boolean_param(std::string description) { return leaf(Kind::Boolean, std::move(description)); }
// An array of plain strings (the items carry no description).
JsonSchema string_array_param(std::string description) {
  JsonSchema s = leaf(Kind::Array, std::move(description));
  JsonSchema item;
  item.kind = Kind::String;
  s.items.push_back(std::move(item));
  return s;
}

// An object that allows no other properties; `required` absent writes no
// "required" member at all.
JsonSchema object(std::initializer_list<std::pair<const char*, JsonSchema>> properties,
                  std::optional<std::vector<std::string>> required) {
  JsonSchema s;
  s.kind = Kind::Object;
  for (const auto& [name, schema] : properties) s.properties.emplace(name, schema);
  s.required = std::move(required);
  s.additional_properties_flag = false;
  return s;
}

ToolSpec function(std::string name, std::string description, JsonSchema parameters) {
  ToolSpec spec;
  spec.kind = ToolSpec::Kind::Function;
  spec.name = std::move(name);
  spec.description = std::move(description);
  spec.strict = false;
  spec.parameters = std::move(parameters);
  return spec;
}

constexpr const char* kJustification =
    "Only set if sandbox_permissions is \"require_escalated\". 1-sentence explanation of why we want to run this "
    "command.";
constexpr const char* kSandboxPermissions =
    "Sandbox permissions for the command. Set to \"require_escalated\" to request running without sandbox "
    "restrictions; defaults to \"use_default\".";
constexpr const char* kMaxOutputTokens = "Maximum number of tokens to return. Excess output will be truncated.";
constexpr const char* kYieldTime = "How long to wait (in milliseconds) for output before yielding.";

constexpr std::string_view kApplyPatchJsonDescription = R"PATCH(Use the `apply_patch` tool to edit files.
Your patch language is a stripped‑down, file‑oriented diff format designed to be easy to parse and safe to apply. You can think of it as a high‑level envelope:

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
Then one or more “hunks”, each introduced by @@ (optionally followed by a hunk header).
Within a hunk each line starts with:

For instructions on [context_before] and [context_after]:
- By default, show 3 lines of code immediately above and 3 lines immediately below each change. If a change is within 3 lines of a previous change, do NOT duplicate the first change’s [context_after] lines in the second change’s [context_before] lines.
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
)PATCH";

}  // namespace

const std::string_view kApplyPatchLarkGrammar = R"GRAMMAR(start: begin_patch hunk+ end_patch
begin_patch: "*** Begin Patch" LF
end_patch: "*** End Patch" LF?

hunk: add_hunk | delete_hunk | update_hunk
add_hunk: "*** Add File: " filename LF add_line+
delete_hunk: "*** Delete File: " filename LF
update_hunk: "*** Update File: " filename LF change_move? change?

filename: /(.+)/
add_line: "+" /(.*)/ LF -> line

change_move: "*** Move to: " filename LF
change: (change_context | change_line)+ eof_line?
change_context: ("@@" | "@@ " /(.+)/) LF
change_line: ("+" | "-" | " ") /(.*)/ LF
eof_line: "*** End of File" LF

%import common.LF
)GRAMMAR";

ToolSpec create_shell_tool() {
  return function(
      "shell",
      "Runs a shell command and returns its output.\n- The arguments to `shell` will be passed to execvp(). Most "
      "terminal commands should be prefixed with [\"bash\", \"-lc\"].\n- Always set the `workdir` param when using "
      "the shell function. Do not use `cd` unless absolutely necessary.",
      object({{"command", string_array_param("The command to execute")},
              {"justification", string_param(kJustification)},
              {"sandbox_permissions", string_param(kSandboxPermissions)},
              {"timeout_ms", number_param("The timeout for the command in milliseconds")},
              {"workdir", string_param("The working directory to execute the command in")}},
             std::vector<std::string>{"command"}));
}

ToolSpec create_exec_command_tool() {
  return function(
      "exec_command", "Runs a command in a PTY, returning output or a session ID for ongoing interaction.",
      object({{"cmd", string_param("Shell command to execute.")},
              {"justification", string_param(kJustification)},
              {"login", boolean_param("Whether to run the shell with -l/-i semantics. Defaults to true.")},
              {"max_output_tokens", number_param(kMaxOutputTokens)},
              {"sandbox_permissions", string_param(kSandboxPermissions)},
              {"shell", string_param("Shell binary to launch. Defaults to /bin/bash.")},
              {"workdir", string_param("Optional working directory to run the command in; defaults to the turn cwd.")},
              {"yield_time_ms", number_param(kYieldTime)}},
             std::vector<std::string>{"cmd"}));
}

ToolSpec create_write_stdin_tool() {
  return function("write_stdin", "Writes characters to an existing unified exec session and returns recent output.",
                  object({{"chars", string_param("Bytes to write to stdin (may be empty to poll).")},
                          {"max_output_tokens", number_param(kMaxOutputTokens)},
                          {"session_id", number_param("Identifier of the running unified exec session.")},
                          {"yield_time_ms", number_param(kYieldTime)}},
                         std::vector<std::string>{"session_id"}));
}

ToolSpec create_shell_command_tool() {
  return function(
      "shell_command",
      "Runs a shell command and returns its output.\n- Always set the `workdir` param when using the shell_command "
      "function. Do not use `cd` unless absolutely necessary.",
      object({{"command", string_param("The shell script to execute in the user's default shell")},
              {"justification", string_param(kJustification)},
              {"login", boolean_param("Whether to run the shell with login shell semantics. Defaults to true.")},
              {"sandbox_permissions", string_param(kSandboxPermissions)},
              {"timeout_ms", number_param("The timeout for the command in milliseconds")},
              {"workdir", string_param("The working directory to execute the command in")}},
             std::vector<std::string>{"command"}));
}

ToolSpec create_local_shell_tool() {
  ToolSpec spec;
  spec.kind = ToolSpec::Kind::LocalShell;
  return spec;
}

ToolSpec create_web_search_request_tool() {
  ToolSpec spec;
  spec.kind = ToolSpec::Kind::WebSearch;
  return spec;
}

ToolSpec create_list_mcp_resources_tool() {
  return function(
      "list_mcp_resources",
      "Lists resources provided by MCP servers. Resources allow servers to share data that provides context to "
      "language models, such as files, database schemas, or application-specific information. Prefer resources "
      "over web search when possible.",
      object({{"cursor", string_param("Opaque cursor returned by a previous list_mcp_resources call for the same "
                                      "server.")},
              {"server", string_param("Optional MCP server name. When omitted, lists resources from every "
                                      "configured server.")}},
             std::nullopt));
}

ToolSpec create_list_mcp_resource_templates_tool() {
  return function(
      "list_mcp_resource_templates",
      "Lists resource templates provided by MCP servers. Parameterized resource templates allow servers to share "
      "data that takes parameters and provides context to language models, such as files, database schemas, or "
      "application-specific information. Prefer resource templates over web search when possible.",
      object({{"cursor", string_param("Opaque cursor returned by a previous list_mcp_resource_templates call for "
                                      "the same server.")},
              {"server", string_param("Optional MCP server name. When omitted, lists resource templates from all "
                                      "configured servers.")}},
             std::nullopt));
}

ToolSpec create_read_mcp_resource_tool() {
  return function(
      "read_mcp_resource",
      "Read a specific resource from an MCP server given the server name and resource URI.",
      object({{"server", string_param("MCP server name exactly as configured. Must match the 'server' field "
                                      "returned by list_mcp_resources.")},
              {"uri", string_param("Resource URI to read. Must be one of the URIs returned by list_mcp_resources.")}},
             std::vector<std::string>{"server", "uri"}));
}

ToolSpec create_grep_files_tool() {
  return function(
      "grep_files", "Finds files whose contents match the pattern and lists them by modification time.",
      object({{"include", string_param("Optional glob that limits which files are searched (e.g. \"*.rs\" or "
                                       "\"*.{ts,tsx}\").")},
              {"limit", number_param("Maximum number of file paths to return (defaults to 100).")},
              {"path", string_param("Directory or file path to search. Defaults to the session's working "
                                    "directory.")},
              {"pattern", string_param("Regular expression pattern to search for.")}},
             std::vector<std::string>{"pattern"}));
}

ToolSpec create_read_file_tool() {
  JsonSchema indentation =
      object({{"anchor_line", number_param("Anchor line to center the indentation lookup on (defaults to offset).")},
              {"include_header", boolean_param("Include doc comments or attributes directly above the selected "
                                               "block.")},
              {"include_siblings", boolean_param("When true, include additional blocks that share the anchor "
                                                 "indentation.")},
              {"max_levels", number_param("How many parent indentation levels (smaller indents) to include.")},
              {"max_lines", number_param("Hard cap on the number of lines returned when using indentation mode.")}},
             std::nullopt);
  return function(
      "read_file",
      "Reads a local file with 1-indexed line numbers, supporting slice and indentation-aware block modes.",
      object({{"file_path", string_param("Absolute path to the file")},
              {"indentation", std::move(indentation)},
              {"limit", number_param("The maximum number of lines to return.")},
              {"mode", string_param("Optional mode selector: \"slice\" for simple ranges (default) or "
                                    "\"indentation\" to expand around an anchor line.")},
              {"offset", number_param("The line number to start reading from. Must be 1 or greater.")}},
             std::vector<std::string>{"file_path"}));
}

ToolSpec create_list_dir_tool() {
  return function(
      "list_dir", "Lists entries in a local directory with 1-indexed entry numbers and simple type labels.",
      object({{"depth", number_param("The maximum directory depth to traverse. Must be 1 or greater.")},
              {"dir_path", string_param("Absolute path to the directory to list.")},
              {"limit", number_param("The maximum number of entries to return.")},
              {"offset", number_param("The entry number to start listing from. Must be 1 or greater.")}},
             std::vector<std::string>{"dir_path"}));
}

ToolSpec create_test_sync_tool() {
  JsonSchema barrier =
      object({{"id", string_param("Identifier shared by concurrent calls that should rendezvous")},
              {"participants", number_param("Number of tool calls that must arrive before the barrier opens")},
              {"timeout_ms", number_param("Maximum time in milliseconds to wait at the barrier")}},
             std::vector<std::string>{"id", "participants"});
  return function(
      "test_sync_tool", "Internal synchronization helper used by Ordano integration tests.",
      object({{"barrier", std::move(barrier)},
              {"sleep_after_ms", number_param("Optional delay in milliseconds after completing the barrier")},
              {"sleep_before_ms", number_param("Optional delay in milliseconds before any other action")}},
             std::nullopt));
}

ToolSpec create_web_fetch_tool() {
  return function(
      "web_fetch", "Fetch a URL, convert it into readable text, and answer a prompt about it.",
      object({{"prompt", string_param("Prompt describing what to extract or summarize from the fetched page.")},
              {"url", string_param("URL to fetch. HTTP URLs are upgraded to HTTPS unless they target localhost.")}},
             std::vector<std::string>{"url", "prompt"}));
}

ToolSpec create_web_search_tool() {
  return function("web_search", "Search the web for current information and return cited results.",
                  object({{"allowed_domains", string_array_param("Optional domain allow-list for results.")},
                          {"blocked_domains", string_array_param("Optional domain block-list for results.")},
                          {"query", string_param("Search query.")}},
                         std::vector<std::string>{"query"}));
}

ToolSpec create_agentic_search_tool() {
  return function(
      "agentic_search",
      "Run an agentic web search via Quenlor's Perplexity-backed presets. Use fast-search for snappy lookups, "
      "pro-search for cited research answers, deep-research for thorough multi-step investigation, and "
      "finance-search for public companies, ETFs, and live market data.",
      object({{"instructions", string_param("Optional system instructions controlling tone, language, or "
                                            "formatting.")},
              {"preset", string_param("One of: fast-search (1-step web search), pro-search (multi-step research), "
                                      "deep-research (extensive multi-step), finance-search "
                                      "(markets/companies/ETFs).")},
              {"query", string_param("Specific, search-engine-style query. Include 2-3 words of context (domain, "
                                     "timeframe). Don't request URLs in the prompt.")},
              {"search_domain_filter",
               string_array_param("Optional list of up to 20 domains to allow (e.g. \"" +
                                  std::string(kAgenticSearchExampleDomain) + "\") or block (prefix with \"-\").")},
              {"search_recency_filter", string_param("Optional relative recency filter: hour|day|week|month|year.")}},
             std::vector<std::string>{"preset", "query"}));
}

ToolSpec create_view_image_tool() {
  return function("view_image", "Attach a local image (by filesystem path) to the conversation context for this turn.",
                  object({{"path", string_param("Local filesystem path to an image file")}},
                         std::vector<std::string>{"path"}));
}

ToolSpec create_apply_patch_json_tool() {
  return function("apply_patch", std::string(kApplyPatchJsonDescription),
                  object({{"input", string_param("The entire contents of the apply_patch command")}},
                         std::vector<std::string>{"input"}));
}

ToolSpec create_apply_patch_freeform_tool() {
  ToolSpec spec;
  spec.kind = ToolSpec::Kind::Freeform;
  spec.name = "apply_patch";
  spec.description =
      "Use the `apply_patch` tool to edit files. This is a FREEFORM tool, so do not wrap the patch in JSON.";
  spec.format_type = "grammar";
  spec.format_syntax = "lark";
  spec.format_definition = std::string(kApplyPatchLarkGrammar);
  return spec;
}

const ToolSpec& plan_tool() {
  static const ToolSpec spec = [] {
    JsonSchema item = object({{"status", string_param("One of: pending, in_progress, completed")},
                              {"step", JsonSchema{}}},
                             std::vector<std::string>{"step", "status"});
    JsonSchema plan;
    plan.kind = Kind::Array;
    plan.description = "The list of steps";
    plan.items.push_back(std::move(item));
    JsonSchema explanation;
    explanation.kind = Kind::String;
    return function("update_plan",
                    "Updates the task plan.\nProvide an optional explanation and a list of plan items, each with a "
                    "step and status.\nAt most one step can be in_progress at a time.\n",
                    object({{"explanation", std::move(explanation)}, {"plan", std::move(plan)}},
                           std::vector<std::string>{"plan"}));
  }();
  return spec;
}

}  // namespace ordano
