#pragma once
// Helpers of the vesko evolve tests: the program run with arguments and
// standard input, and its JSON lines read back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace vesko_evolve_testing {

using nlohmann::json;
using test_support::ToolRun;

inline ToolRun evolve(std::vector<std::string> args, const std::string* input = nullptr) {
  args.insert(args.begin(), "evolve");
  return test_support::run_tool(VESKO_TOOL, args, input);
}
inline ToolRun evolve(std::vector<std::string> args, const std::string& input) {
  return evolve(std::move(args), &input);
}

inline json parsed(const std::string& line) {
  const json value = json::parse(line, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << line;
  return value;
}

inline std::vector<json> lines_of(const ToolRun& run) {
  std::vector<json> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(parsed(line));
  return lines;
}

}  // namespace vesko_evolve_testing
