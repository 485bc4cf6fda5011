#pragma once
// Helpers of the zir tool tests: the tool itself and scratch files.
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// The environment word that points the tool at the fixture symbol index of
// the paper and accounting tests.
inline const std::string kPaperSymbolIndexEnv =
    "QUENLOR_SYMBOL_INDEX_FILE=" + std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/paper/symbol_index.json";

// Runs `zir live ARGS...` with `lines` on standard input, one a line, and
// `env` (NAME=value words) set for it.
inline test_support::ToolRun run_live_ops(const std::vector<std::string>& args, const std::vector<std::string>& lines,
                                          const std::vector<std::string>& env = {}) {
  std::string input;
  for (const std::string& line : lines) input += line + "\n";
  std::vector<std::string> words = env;
  words.push_back(ZIR_TOOL);
  words.push_back("live");
  words.insert(words.end(), args.begin(), args.end());
  return test_support::run_tool("/usr/bin/env", words, &input);
}

}  // namespace zir_tool_test
