#pragma once
// Entry points of the ordano subcommands: each takes the arguments after the
// command name and returns the process exit code.
#include <string>
#include <vector>

namespace ordano_tool {

int run_records_command(const std::vector<std::string>& args);
int run_config_command(const std::vector<std::string>& args);
int run_provider_command(const std::vector<std::string>& args);
int run_exec_command(const std::vector<std::string>& args);

}  // namespace ordano_tool
