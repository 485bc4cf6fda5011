// vesko: the developer program of the LLM providers (and, later, agents and
// strategy evolution). Each subcommand is one row of the table below; see
// docs/vesko.md.
//
// Output is one JSON line on standard output. A failure is
// {"error":{"kind","message"}} there and "vesko CMD: message" on standard
// error. Exit codes: 0 done, 1 failed, 2 usage, 3 the program itself failed
// (out of memory, an unexpected fault). Log lines go to standard error at
// warn and above, or at the level QUENLOR_LOG names.
#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"
#include "common/log/log_setup.h"
#include "common/tool_edge.h"

namespace {

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(const std::vector<std::string>& args);
};

constexpr Command kCommands[] = {
    {"body", "vesko body --provider P --model M [--base-url URL] [--api-key-env VAR] [--request FILE]    the request a completion would send ({\"method\",\"url\",\"headers\",\"body\"}, secrets \"***\"; the request on stdin without --request)", vesko_tool::run_body_command},
    {"complete", "vesko complete --provider P --model M [--base-url URL] [--api-key-env VAR] [--timeout-ms N] [--request FILE]    one completion ({\"choice\":[items],\"raw\":reply})", vesko_tool::run_complete_command},
    {"reply", "vesko reply --provider P --model M [--status N]    a reply body on stdin read as the completion reads it", vesko_tool::run_reply_command},
    {"prompt", "vesko prompt --provider P --model M [--base-url URL] [--api-key-env VAR] [--timeout-ms N] [--preamble T] [--max-depth N] [--history FILE] [--tools FILE] [--tool-name N]... PROMPT    a prompt to an agent, tools run up to the depth limit ({\"answer\"}, and \"history\")", vesko_tool::run_prompt_command},
    {"records", "vesko records kinds | canon KIND    the record kinds, and one value's canonical form (stdin: JSON text)", vesko_tool::run_records_command},
};

void print_usage() {
  std::fputs("usage: vesko COMMAND [ARGS...]\n\ncommands:\n", stderr);
  for (const auto& c : kCommands) std::fprintf(stderr, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}

}  // namespace

int main(int argc, char** argv) {
  quenlor::log::setup({.default_level = quenlor::log::Level::warn, .output = quenlor::log::Output::standard_error});
  if (argc < 2) {
    print_usage();
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    print_usage();
    return 0;
  }
  for (const auto& c : kCommands) {
    if (c.name == name) return quenlor::tool_edge::run_guarded("vesko", c.name, c.run, argc, argv);
  }
  std::fprintf(stderr, "vesko: unknown command '%s'\n", argv[1]);
  print_usage();
  return 2;
}
