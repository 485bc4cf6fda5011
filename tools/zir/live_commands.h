#pragma once
// The subcommands of `zir live`: each takes the arguments after its own name
// and returns the process exit code. The dispatcher (live_command.cpp) lists
// them; each lives in its own live_<name>_command.cpp.
#include <string>
#include <vector>

namespace zir_tool {

int run_live_tag_command(const std::vector<std::string>& args);
int run_live_oca_command(const std::vector<std::string>& args);
int run_live_broker_command(const std::vector<std::string>& args);
int run_live_consolidate_command(const std::vector<std::string>& args);
int run_live_edges_command(const std::vector<std::string>& args);
int run_live_accumulate_command(const std::vector<std::string>& args);
int run_live_leases_command(const std::vector<std::string>& args);
int run_live_runs_command(const std::vector<std::string>& args);
int run_live_crash_points_command(const std::vector<std::string>& args);
int run_live_venue_command(const std::vector<std::string>& args);
int run_live_money_command(const std::vector<std::string>& args);
int run_live_accounting_command(const std::vector<std::string>& args);
int run_live_confidence_command(const std::vector<std::string>& args);
int run_live_risk_command(const std::vector<std::string>& args);
int run_live_paper_command(const std::vector<std::string>& args);
int run_live_plan_command(const std::vector<std::string>& args);
int run_live_paper_book_command(const std::vector<std::string>& args);
int run_live_sim_broker_command(const std::vector<std::string>& args);
int run_live_recover_command(const std::vector<std::string>& args);
int run_live_allocate_command(const std::vector<std::string>& args);
int run_live_tighten_stop_command(const std::vector<std::string>& args);
int run_live_run_command(const std::vector<std::string>& args);

}  // namespace zir_tool
