// ordano: the agent core's command-line tool for developers. Each subcommand
// is one row of the table below and lives in its own <name>_command.cpp (a
// new one: a new file, a row here, a line in CMakeLists.txt and in
// docs/ordano.md).
//
// Output is JSON on standard output. Exit codes: 0 done, 1 the command
// failed (bad input), 2 usage, 3 the tool itself failed (out of memory, an
// unexpected fault): every subcommand runs under one catch that turns any
// exception into one clear line on standard error, never an abort.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common/allocator_tuning.h"
#include "common/log/log_setup.h"
#include "common/tool_edge.h"
#include "ordano/sandbox/helper_entry.h"

namespace {

// One subcommand as main sees it: the word that selects it, the text print_usage shows and the
// function that does the work. The rows of kCommands are filled in by position, so they rely on
// the order of these three fields.
struct Command {
  // Compared whole and with case against argv[1]: "image" selects a row, "Image" does not. "-h",
  // "--help" and "help" are answered before the table is searched, so a row under one of those
  // names could not be reached.
  std::string_view name;
  // Printed as it stands behind two spaces, with no name put in front, so the text has to begin
  // with "ordano" and the command word itself; a renamed row needs both fields changed.
  std::string_view usage;
  // Gets the words after the subcommand's name and returns the exit code: for "ordano image info
  // a.png", run_image_command sees {"info", "a.png"}, so args[0] is the action and not the name.
  int (*run)(const std::vector<std::string>& args);
};

// The order of the rows is the order of the printed command list. main takes the first row whose
// name fits, so a second row with the same name would be listed but could not be run.
constexpr Command kCommands[] = {
    {"records", "ordano records kinds | canon KIND [--from json|bson] [--to json|value|bson] | new-id | user-message | mcp-output CALL_ID | writable-roots --cwd DIR [--check PATH] POLICY_JSON | preset | review-from-text    the record kinds, a value's canonical form, and records built from others", ordano_tool::run_records_command},
    {"driver", "ordano driver [--cwd DIR] [-c KEY=TOML_VALUE]... [--resume FILE | --fork FILE]    one agent conversation: submissions and {\"wait_for\":KIND,\"timeout_ms\":N} lines in, event lines out", ordano_tool::run_driver_command},
    {"config", "ordano config show [--cwd DIR] [--profile NAME] [--model M] [--provider ID] [--approval P] [--sandbox MODE] [--writable-root DIR]... [-c KEY=TOML_VALUE]... | home    the effective configuration of QUENLOR_HOME, the agent home", ordano_tool::run_config_command},
    {"provider", "ordano provider show [ID]    a model provider's request settings (credential values \"***\")", ordano_tool::run_provider_command},
    {"exec", "ordano exec [--cwd DIR] [--sandbox MODE] [--network] [--writable-root DIR]... [--sandbox-kind none|linux|seatbelt] [--no-helper] [--timeout-ms N] -- PROGRAM [ARG...] | plan [FLAGS] -- PROGRAM [ARG...] | shell [--path P] [--login|--no-login] SCRIPT | decode    run a command as the shell tools do, show its plan, the user's shell, or decode output bytes", ordano_tool::run_exec_command},
    {"term", "ordano term [--cwd DIR] [--sandbox MODE] [--sandbox-kind none|linux]    terminal sessions driven by JSON lines on stdin (exec, write, terminate_all), answers and events as JSON lines", ordano_tool::run_term_command},
    {"models", "ordano models list [--refresh] | family SLUG | default    the available presets, a model's family after the catalogue and configuration, the default model", ordano_tool::run_models_command},
    {"auth", "ordano auth show | store | token | refresh [--mode file|keyring|auto]    the stored credentials (never a token), storing a record from stdin, the eight-day and the forced token refresh", ordano_tool::run_auth_command},
    {"identity", "ordano identity    the originator, user agent and terminal of every request", ordano_tool::run_identity_command},
    {"model", "ordano model stream | request | compact --prompt FILE [--model SLUG] [--conversation-id ID] [--session-source SRC] [--raw-chat] | sanitize-schema    a prompt streamed as events, the request it would send, its compaction; a tool schema sanitised", ordano_tool::run_model_command},
    {"shell", "ordano shell commands -- ARGV... | check -- ARGV... | summary -- ARGV...    the plain commands of a shell invocation, whether a command is known safe or might be dangerous, and its summaries", ordano_tool::run_shell_command},
    {"policy", "ordano policy check --approval P --sandbox S [--escalated] -- ARGV... | amend -- WORD...    a command judged by the agent home's rules and the approval setting, and an allow rule appended to rules/default.rules", ordano_tool::run_policy_command},
    {"patch", "ordano patch verify [--cwd DIR] [--approval P --sandbox S] -- ARGV...    a command judged as a patch: its verified changes and whether it may be written", ordano_tool::run_patch_command},
    {"history", "ordano history append TEXT --conversation ID | lookup OFFSET [--log-id N] | metadata    the agent home's message history: append a text, one entry by offset ({\"entry\": .. or null}), the file's log id and entry count", ordano_tool::run_history_command},
    {"prompts", "ordano prompts    the custom prompts of the agent home's prompts folder ({\"custom_prompts\": [..]})", ordano_tool::run_prompts_command},
    {"rollout", "ordano rollout show FILE | --session ID    a recorded session as a resume loads it from the configured store ({\"conversation_id\",\"rollout_path\",\"items\":[..]})", ordano_tool::run_rollout_command},
    {"context", "ordano context initial [--cwd DIR] [--approval P] [--sandbox S]    the items a conversation in DIR opens with (developer and user instructions, environment context), one JSON line each", ordano_tool::run_context_command},
    {"items", "ordano items normalize | turn-items    a ResponseItem array on stdin: normalised (every call with its output, \"aborted\" when missing; orphan outputs dropped), or as turn items (null for what is internal)", ordano_tool::run_items_command},
    {"git", "ordano git snapshot [--cwd DIR] | restore [--cwd DIR] | merge-base BRANCH [--cwd DIR]    a ghost commit of the folder ({\"ghost_commit\",\"report\",\"warnings\"}), the folder put back to one (stdin), the merge base of HEAD and BRANCH ({\"merge_base\": id or null})", ordano_tool::run_git_command},
    {"skills", "ordano skills [--cwd DIR]... [--force-reload]    the skills of each working directory (repository, user, system, admin roots) with the files that failed to load, as the list-skills payload ({\"skills\": [{\"cwd\",\"skills\",\"errors\"}, ..]})", ordano_tool::run_skills_command},
    {"review", "ordano review prompt TARGET_JSON [--cwd DIR] | render    a review target's prompt and name ({\"prompt\",\"user_facing_hint\"}); the text a review output (stdin) is shown as", ordano_tool::run_review_command},
    {"compact", "ordano compact history    the history a compaction continues with (stdin: {\"initial\",\"user_messages\",\"summary\"}; a JSON array of items)", ordano_tool::run_compact_command},
    {"project-doc", "ordano project-doc [--cwd DIR]    the user instructions a session in DIR starts with: the configured ones and the project documents ({\"user_instructions\": text or null})", ordano_tool::run_project_doc_command},
    {"web", "ordano web text FILE | hits FILE    a saved page as the web tools read it: its text, or its search hits ([{\"title\",\"url\"}])", ordano_tool::run_web_command},
    {"image", "ordano image info PATH    the image the model would be sent for a local file ({\"mime\", \"width\", \"height\", \"size\"}): fitted to 2048x768, re-encoded where needed", ordano_tool::run_image_command},
    {"apply-patch", "ordano apply-patch [PATCH | -]    the patch writer (standard input for -)", ordano_tool::run_apply_patch_command},
    {"mcp", "ordano mcp list | call SERVER TOOL [ARGS] | store-key NAME URL | discovery-paths PATH    the configured tool servers started (their start-up events, then the tool-list snapshot), one tool call's events, a tool server's OAuth store key ({\"key\": ..}) and the OAuth discovery paths of a URL path (a JSON array)", ordano_tool::run_mcp_command},
    {"tool", "ordano tool specs [--feature F]... [--no-feature F]... [--model SLUG] | call NAME [ARGS] [--custom | --local-shell] [--cwd D] [--approval P] [--sandbox S] [--decide approved|approved_for_session|denied|abort] [--feature F]... [--no-feature F]... [--experimental TOOL]... [--call-id ID]    one tool call through the standalone tool session: its events, then its answer", ordano_tool::run_tool_command},
};

// Writes to standard error even when help was asked for, which keeps standard output free for
// JSON. The exit code is left to the caller.
void print_usage() {
  std::fputs("usage: ordano COMMAND [ARGS...]\n\ncommands:\n", stderr);
  // A string_view does not promise a closing zero, so the length goes along as the precision of
  // %.*s, which has to be an int; size() is wider and needs the cast.
  for (const auto& c : kCommands) std::fprintf(stderr, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}

}  // namespace

// Settles first whether this process is to act as the helper, then sets up signals, memory and
// logging for the whole process, and only then looks at the command word, so subcommands start
// from the same set-up.
int main(int argc, char** argv) {
  // As the patch writer, or under its sandbox name (confined before
  // anything else of it runs), it is that and nothing else.
  if (auto code = ordano::run_as_agent_helper(argc, argv, "ordano")) return *code;
  // By default a write past the process's file size limit raises this signal, which ends the
  // process. Ignored, the write fails with EFBIG instead and the writing code can report it. An
  // ignored signal stays ignored across exec, so a started program inherits this unless it is
  // reset.
  std::signal(SIGXFSZ, SIG_IGN);
  quenlor::keep_freed_memory_for_reuse();
  // Standard output carries the JSON results; log lines go to standard
  // error, warnings and worse unless QUENLOR_LOG asks for more.
  quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  // argv[1] may be read only past this check. A missing command word counts as a usage error, not
  // as a request for help.
  if (argc < 2) {
    print_usage();
    return 2;
  }
  const std::string_view name = argv[1];
  // Here the usage text is the answer that was asked for, so it ends with 0, where the same text
  // after a missing or unknown command ends with 2.
  if (name == "-h" || name == "--help" || name == "help") {
    print_usage();
    return 0;
  }
  for (const auto& c : kCommands) {
    // The row's function is handed over and not called here, so that it runs inside the guard; its
    // result becomes the exit code of the process.
    if (c.name == name) return quenlor::tool_edge::run_guarded("ordano", c.name, c.run, argc, argv);
  }
  // Reached only when no row matched. argv[1] is printed and not name, because %s needs a
  // zero-terminated string.
  std::fprintf(stderr, "ordano: unknown command '%s'\n", argv[1]);
  print_usage();
  return 2;
}
