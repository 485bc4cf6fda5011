#pragma once
// The vesko subcommands, one function each (model_commands.cpp,
// records_command.cpp, evolve_command.cpp with evolve_trading_command.cpp,
// agent_command.cpp, template_command.cpp, tool_command.cpp).
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesko_tool {

int run_body_command(const std::vector<std::string>& args);
int run_complete_command(const std::vector<std::string>& args);
int run_reply_command(const std::vector<std::string>& args);
int run_prompt_command(const std::vector<std::string>& args);
int run_records_command(const std::vector<std::string>& args);
int run_evolve_command(const std::vector<std::string>& args);
int run_agent_command(const std::vector<std::string>& args);
int run_agent_session(const std::vector<std::string>& args);
int run_template_command(const std::vector<std::string>& args);
int run_tool_command(const std::vector<std::string>& args);

// One row of vesko evolve: its name and its run.
struct EvolveSubcommand {
  std::string_view name;
  int (*run)(const std::vector<std::string>& args);
};
// The formula trading domain's rows (evolve_trading_command.cpp).
std::span<const EvolveSubcommand> evolve_trading_subcommands();
// vesko evolve run (evolve_run_command.cpp).
std::span<const EvolveSubcommand> evolve_run_subcommands();

}  // namespace vesko_tool
