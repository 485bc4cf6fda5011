#pragma once
// Helpers of the zir tool tests: the tool itself and scratch files.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace zir_tool_test {

inline test_support::ToolRun zir(const std::vector<std::string>& args) { return test_support::run_tool(ZIR_TOOL, args); }

// A fresh folder under the temporary directory, removed with the object.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(const std::string& name, const std::string& content) const {
    const std::filesystem::path path = path_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs `zir live ARGS...` with `lines` on standard input, one a line, and
// `env` (NAME=value words) in front of the command.
inline test_support::ToolRun run_live_ops(const std::vector<std::string>& args, const std::vector<std::string>& lines,
                                          const std::vector<std::string>& env = {}) {
  const ScratchDir dir("zir_live_ops");
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  const std::string in_file = dir.file("ops.jsonl", input);
  const std::string err_file = dir.path("err.txt");
  std::string command;
  for (const std::string& assignment : env) command += test_support::shell_quoted(assignment) + " ";
  if (!env.empty()) command = "env " + command;
  command += test_support::shell_quoted(ZIR_TOOL) + " live";
  for (const std::string& arg : args) command += " " + test_support::shell_quoted(arg);
  command += " < " + test_support::shell_quoted(in_file) + " 2> " + test_support::shell_quoted(err_file);
  test_support::ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(err_file);
  std::ostringstream text;
  text << err.rdbuf();
  run.err = text.str();
  return run;
}

}  // namespace zir_tool_test
