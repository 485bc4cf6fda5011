#pragma once
// The vesko subcommands, one function each (model_commands.cpp,
// records_command.cpp, evolve_command.cpp).
#include <string>
#include <vector>

namespace vesko_tool {

int run_body_command(const std::vector<std::string>& args);
int run_complete_command(const std::vector<std::string>& args);
int run_reply_command(const std::vector<std::string>& args);
int run_prompt_command(const std::vector<std::string>& args);
int run_records_command(const std::vector<std::string>& args);
int run_evolve_command(const std::vector<std::string>& args);

}  // namespace vesko_tool
