#pragma once
// Entry points of the ordano subcommands: each takes the arguments after the
// command name and returns the process exit code.
#include <cstddef>
#include <string>
#include <vector>

namespace ordano_tool {

int run_records_command(const std::vector<std::string>& args);
int run_driver_command(const std::vector<std::string>& args);
int run_config_command(const std::vector<std::string>& args);
int run_provider_command(const std::vector<std::string>& args);
int run_exec_command(const std::vector<std::string>& args);
int run_models_command(const std::vector<std::string>& args);
int run_auth_command(const std::vector<std::string>& args);
int run_identity_command(const std::vector<std::string>& args);
int run_model_command(const std::vector<std::string>& args);
int run_shell_command(const std::vector<std::string>& args);
int run_patch_command(const std::vector<std::string>& args);
int run_policy_command(const std::vector<std::string>& args);
int run_apply_patch_command(const std::vector<std::string>& args);
int run_term_command(const std::vector<std::string>& args);
int run_tool_command(const std::vector<std::string>& args);
// ordano tool specs (tool_offer_command.cpp).
int run_tool_offer_command(const std::vector<std::string>& args);
int run_project_doc_command(const std::vector<std::string>& args);
int run_history_command(const std::vector<std::string>& args);
int run_prompts_command(const std::vector<std::string>& args);
int run_context_command(const std::vector<std::string>& args);
int run_rollout_command(const std::vector<std::string>& args);
int run_items_command(const std::vector<std::string>& args);
int run_mcp_command(const std::vector<std::string>& args);
int run_git_command(const std::vector<std::string>& args);
int run_web_command(const std::vector<std::string>& args);
int run_skills_command(const std::vector<std::string>& args);
int run_review_command(const std::vector<std::string>& args);
int run_compact_command(const std::vector<std::string>& args);
int run_image_command(const std::vector<std::string>& args);
int run_mcp_list_command(const std::vector<std::string>& args);
int run_mcp_call_command(const std::vector<std::string>& args);

// The words after "--" at `from`; false when "--" is not there.
bool command_after_separator(const std::vector<std::string>& args, std::size_t from, std::vector<std::string>& out);

}  // namespace ordano_tool
