/*
 * Declares the functions behind the zir subcommands, which share one signature so that a caller
 * can choose between them by name and treat them alike. The builtins command shows how the exit
 * code is used: 0 for success, 1 for a request that fails, there an unknown name, and 2 for a
 * usage error, with the message on standard error.
 */
#pragma once
// Entry points of the zir subcommands: each takes the arguments after the
// command name and returns the process exit code.
#include <string>
#include <vector>

namespace zir_tool {

int run_parse_command(const std::vector<std::string>& args);
int run_doctor_command(const std::vector<std::string>& args);
int run_lib_command(const std::vector<std::string>& args);
int run_ta_command(const std::vector<std::string>& args);
int run_run_command(const std::vector<std::string>& args);
int run_backtest_command(const std::vector<std::string>& args);
int run_scan_command(const std::vector<std::string>& args);
int run_explore_command(const std::vector<std::string>& args);
int run_optimize_command(const std::vector<std::string>& args);
int run_parquet_command(const std::vector<std::string>& args);
int run_parquet_cat_command(const std::vector<std::string>& args);
int run_parquet_from_csv_command(const std::vector<std::string>& args);
int run_replay_command(const std::vector<std::string>& args);
int run_builtins_command(const std::vector<std::string>& args);
int run_live_command(const std::vector<std::string>& args);
int run_tws_command(const std::vector<std::string>& args);
int run_futu_command(const std::vector<std::string>& args);

}  // namespace zir_tool
