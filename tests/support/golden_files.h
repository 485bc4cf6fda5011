#pragma once
// Golden-file suites: a folder of NAME.zir inputs, each beside the file that
// holds its expected output. These helpers find the inputs and read or rewrite
// the expectations; how a suite turns an input into output, how it compares
// and which environment variable asks for a rewrite stay with the suite.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quenlor::golden {

// The NAME of every NAME.zir in `dir`, sorted so that test order is stable.
inline std::vector<std::string> script_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".zir") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// True when the environment variable `variable` is set to "1".
inline bool update_requested(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && std::string(value) == "1";
}

// The file's bytes as they stand (no line-ending translation).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the expectation at `path` with `actual`, byte for byte.
inline void write_expectation(const std::filesystem::path& path, const std::string& actual) {
  std::ofstream(path, std::ios::binary) << actual;
}

}  // namespace quenlor::golden
