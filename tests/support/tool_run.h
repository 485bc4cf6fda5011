#pragma once
// Runs a built command-line tool with arguments and collects its exit code,
// standard output and standard error, for end-to-end tests of the tools.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// `input`, when given, is the tool's standard input (else it inherits ours).
inline ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args,
                        const std::string* input = nullptr) {
  static int counter = 0;
  const std::string stem = std::filesystem::temp_directory_path() /
                           ("tool_run_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  const std::filesystem::path err_file = stem + ".err";
  const std::filesystem::path in_file = stem + ".in";
  std::string command = shell_quoted(tool);
  for (const std::string& arg : args) command += ' ' + shell_quoted(arg);
  if (input != nullptr) {
    std::ofstream(in_file, std::ios::binary) << *input;
    command += " <" + shell_quoted(in_file.string());
  }
  command += " 2>" + shell_quoted(err_file.string());
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::filesystem::remove(in_file);
    return run;
  }
  std::array<char, 4096> buffer{};
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), got);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  std::ostringstream text;
  text << in.rdbuf();
  run.err = text.str();
  std::filesystem::remove(err_file);
  std::filesystem::remove(in_file);
  return run;
}

}  // namespace test_support
