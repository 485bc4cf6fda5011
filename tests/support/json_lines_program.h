#pragma once
// A program of ours that answers JSON lines (`quenlor ipc`, `quenlor dev
// ...`) run once over given input lines: every line it wrote, parsed, and
// the answer to one `invoke` of `quenlor ipc`.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace test_support {

// Waits up to `line_limit` for each line and 30 s for the exit, which must be 0.
inline std::vector<nlohmann::ordered_json> run_json_lines(const std::string& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::map<std::string, std::string>& env,
                                                          const std::vector<std::string>& lines,
                                                          std::chrono::milliseconds line_limit = std::chrono::seconds(30)) {
  ChildProcess child(program, arguments, env);
  for (const auto& line : lines) child.send(line + "\n");
  child.close_stdin();
  std::vector<nlohmann::ordered_json> out;
  for (;;) {
    const std::string line = child.read_line(line_limit);
    if (line == "<eof>" || line == "<timeout>") break;
    out.push_back(nlohmann::ordered_json::parse(line));
  }
  EXPECT_EQ(child.wait_exit(std::chrono::seconds(30)), 0) << child.error_text();
  return out;
}

// The "resolve" or "reject" line of the invoke `id`; null when there is none.
inline nlohmann::ordered_json reply_line(const std::vector<nlohmann::ordered_json>& lines, int id) {
  for (const auto& line : lines) {
    if ((line["type"] == "resolve" || line["type"] == "reject") && line["id"] == id) return line;
  }
  return nullptr;
}

}  // namespace test_support
