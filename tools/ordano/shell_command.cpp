// ordano shell: how the agent reads and judges a proposed command.
//
//   ordano shell commands -- ARGV...   the plain commands of a bash-style
//                                      invocation, [[words]...], or null
//   ordano shell check -- ARGV...      {"known_safe":B,"dangerous":B}
//   ordano shell summary -- ARGV...    [{"type":"read"|"list_files"|"search"|"unknown","cmd",..}]
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/record.h"
#include "ordano/shell/bash_commands.h"
#include "ordano/shell/command_safety.h"
#include "ordano/shell/command_summary.h"

namespace ordano_tool {
namespace {

int shell_usage() {
  std::fputs(
      "usage: ordano shell commands -- ARGV...\n"
      "       ordano shell check -- ARGV...\n"
      "       ordano shell summary -- ARGV...\n",
      stderr);
  return 2;
}

void append_words(std::string& out, const std::vector<std::string>& words) {
  out.push_back('[');
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back(',');
    quenlor::codec::append_json_string(out, words[i]);
  }
  out.push_back(']');
}

}  // namespace

bool command_after_separator(const std::vector<std::string>& args, std::size_t from, std::vector<std::string>& out) {
  if (from >= args.size() || args[from] != "--") return false;
  out.assign(args.begin() + static_cast<std::ptrdiff_t>(from) + 1, args.end());
  return true;
}

int run_shell_command(const std::vector<std::string>& args) {
  if (args.empty()) return shell_usage();
  std::vector<std::string> command;
  if (!command_after_separator(args, 1, command)) return shell_usage();
  std::string out;
  if (args[0] == "commands") {
    const auto commands = ordano::parse_shell_lc_plain_commands(command);
    if (!commands) {
      out = "null";
    } else {
      out.push_back('[');
      for (std::size_t i = 0; i < commands->size(); ++i) {
        if (i > 0) out.push_back(',');
        append_words(out, (*commands)[i]);
      }
      out.push_back(']');
    }
  } else if (args[0] == "check") {
    out = std::string("{\"known_safe\":") + (ordano::is_known_safe_command(command) ? "true" : "false") +
          ",\"dangerous\":" + (ordano::command_might_be_dangerous(command) ? "true" : "false") + "}";
  } else if (args[0] == "summary") {
    out = quenlor::codec::to_json_text(ordano::parse_command(command));
  } else {
    return shell_usage();
  }
  std::puts(out.c_str());
  return 0;
}

}  // namespace ordano_tool
