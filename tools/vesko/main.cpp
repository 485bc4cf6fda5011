// vesko: the developer program of the LLM providers, strategy evolution
// and of the agent wrapper. Each subcommand is one row of the table below; see
// docs/vesko.md.
//
// P is zazero, deepseek, groq, openrouter, cloudflare or anthropic; some
// flags are one vendor's: --account-id ID (cloudflare), --api-version V and
// --beta NAME... (anthropic), --referer URL and --title T (openrouter),
// --project P and --location L (vertexai), --email ADDR (vesko); --token-env
// VAR names the access token's variable (vesko: QUENLOR_ACCESS_TOKEN).
//
// Output is one JSON line on standard output. A failure is
// {"error":{"kind","message"}} there and "vesko CMD: message" on standard
// error. Exit codes: 0 done, 1 failed, 2 usage, 3 the program itself failed
// (out of memory, an unexpected fault). Log lines go to standard error at
// warn and above, or at the level QUENLOR_LOG names.

#include "commands.h"
#include "ordano/sandbox/helper_entry.h"
#include "common/log/log_setup.h"
#include "common/tool_edge.h"

namespace {

constexpr quenlor::tool_edge::CommandRow kCommands[] = {
    {"body", "vesko body --provider P --model M [--base-url URL] [--api-key-env VAR] [--account-id ID] [--api-version V] [--beta NAME]... [--referer URL] [--title T] [--project P] [--location L] [--email ADDR] [--token-env VAR] [--request FILE]    the request a completion would send ({\"method\",\"url\",\"headers\",\"body\"}, secrets \"***\"; the request on stdin without --request)", vesko_tool::run_body_command},
    {"complete", "vesko complete --provider P --model M [--base-url URL] [--api-key-env VAR] [--timeout-ms N] [--account-id ID] [--api-version V] [--beta NAME]... [--referer URL] [--title T] [--project P] [--location L] [--email ADDR] [--token-env VAR] [--request FILE]    one completion ({\"choice\":[items],\"raw\":reply})", vesko_tool::run_complete_command},
    {"reply", "vesko reply --provider P --model M [--account-id ID] [--api-version V] [--beta NAME]... [--referer URL] [--title T] [--project P] [--location L] [--email ADDR] [--token-env VAR] [--status N]    a reply body on stdin read as the completion reads it", vesko_tool::run_reply_command},
    {"prompt", "vesko prompt --provider P --model M [--base-url URL] [--api-key-env VAR] [--timeout-ms N] [--account-id ID] [--api-version V] [--beta NAME]... [--referer URL] [--title T] [--project P] [--location L] [--email ADDR] [--token-env VAR] [--preamble T] [--max-depth N] [--history FILE] [--tools FILE] [--tool-name N]... PROMPT    a prompt to an agent, tools run up to the depth limit ({\"answer\"}, and \"history\")", vesko_tool::run_prompt_command},
    {"records", "vesko records kinds | canon KIND    the record kinds, and one value's canonical form (stdin: JSON text)", vesko_tool::run_records_command},
    {"evolve", "vesko evolve blocks [FILE] | patch FILE | fingerprint [FILE] | outcome | areas | extract-json | parse-summary | summary-schema | transient TEXT | bin (--min A --max B --bins N | --default) VALUE... | db [--seed S] | experience [--seed S] [--time T] | check [FILE] | constrain | fitness | prompt system|user|bug-fix|json-correction | parse-reply | score [--config FILE] [--email E --token-env VAR] SCRIPT | run (--seed-script FILE | --restore FILE) --generations N [--config ZIR] [--evolution CONF] [--seed S] (--engine script:FILE | --engine agent --model M [--agent-config FILE]) [--max-model-turns M] [--guidance TEXT] [--search-phases] [--summary] [--save FILE] [--engine-log FILE] [--start-time T]    the strategy evolution core: a script's blocks, patches and fingerprint, the evolve step's helpers, feature bins, and sessions of the program database and the experience tracker (one request line in, one answer line out); the formula trading domain: the constraint checker, the benchmark execution settings, the fitness rules, the prompts, the reading of a mutation reply, and a script scored by a backtest on the in-process tool server; an evolution run, one line per generation, its mutations from a file of replies or from confined agents within a budget of model turns (docs/vesko-evolution.md)", vesko_tool::run_evolve_command},
    {"agent", "vesko agent defaults | profile workspace W P DATE | profile coordinator MODEL INSTR | config [FILE] | workdir [FILE] | error KIND [TEXT] [--status N] [--secs S] | queue | delays [--base MS] [--max MS] [--jitter MS] ATTEMPT... | session [--config FILE] [--cwd DIR]    the agent wrapper: settings (an AgentConfig as JSON), their agent-core configuration as ordano config show prints it, the working folder ({\"path\"}); an error's texts, status and retry class ({\"display\",\"user_message\",\"recovery_hint\",\"http_status\",\"transient\"}); a message queue driven by request lines; retry delays ({\"delays_ms\"}); a session of one spawned agent driven by JSON lines (send, interrupt, steer, wait, op) (docs/vesko-agents.md)", vesko_tool::run_agent_command},
    {"tool", "vesko tool specs | call NAME [ARGS] [--header NAME=VALUE]...    the application's agent tools: their definitions, and one call ({\"output\"}; a failure is the tool's text)", vesko_tool::run_tool_command},
    {"template", "vesko template NAME [VARS]    a prompt template reference ({\"reference\"})", vesko_tool::run_template_command},
};

}  // namespace

int main(int argc, char** argv) {
  // Agents' commands run through this program: as the patch writer, or under
  // its sandbox name confined before anything else of it runs.
  if (auto code = ordano::run_as_agent_helper(argc, argv, "vesko")) return *code;
  quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  return quenlor::tool_edge::run_command_table("vesko", kCommands, argc, argv);
}
