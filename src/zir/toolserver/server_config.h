#pragma once
// The settings a formula tool server is built with, and the identity it acts
// with.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zir::toolserver {

inline constexpr std::size_t kDefaultMaxOptimizeCombinations = 10'000;
inline constexpr std::size_t kDefaultMaxResultBytes = std::size_t{64} << 20;

struct ServerConfig {
  // File of the user's watchlists ("~" already expanded).
  std::string watchlist_store;
  // Default cache directory of the maker's data service; tools that build
  // data providers take it from here ("~" already expanded).
  std::string cache_dir;
  // Folders besides the working folder and ~/.quenlor from which tools may
  // read script files named in their arguments.
  std::vector<std::filesystem::path> script_dirs;
  // Most parameter combinations one optimisation may evaluate
  // (QUENLOR_MAX_OPTIMIZE_COMBINATIONS); a larger grid is refused before any
  // combination runs.
  std::size_t max_optimize_combinations = kDefaultMaxOptimizeCombinations;
  // The most instruments zir_min_capital runs the script on in one call;
  // the rest are named in its result as left out.
  std::size_t min_capital_probe_limit = 50;
  // The largest tool result (its pretty-printed text) a call may answer
  // with; a larger one is answered with a tool error that says so.
  std::size_t max_result_bytes = kDefaultMaxResultBytes;
};

// The signed-in user as the tool server holds them. Either text may be empty.
struct Credentials {
  std::string email;
  std::string access_token;

  bool operator==(const Credentials&) const = default;
};

}  // namespace zir::toolserver
