#pragma once
// "grep_files": the files whose contents match a regular expression, most
// recently modified first, one path a line, found by `rg` (ripgrep) in
// list-files mode:
//
//   rg --files-with-matches --sortr=modified --regexp PATTERN --no-messages
//      [--glob GLOB] -- PATH
//
// run in the turn's working directory with the turn's command environment
// (the shell environment policy, the agent's credentials removed; `rg` is
// looked up on that environment's PATH). At most `limit` paths (default
// 100, at most 2000); no match answers "No matches found." with success
// false. After 30 seconds the search's whole process group is killed and
// reaped.
//
// Errors are answers to the model: "grep_files handler received unsupported
// payload", "failed to parse function arguments: " and the reader's error in
// its debug form, "pattern must not be empty", "limit must be greater than
// zero", "unable to access `P`: " and the system's text, "failed to launch
// rg: ... Ensure ripgrep is installed and on PATH.", "rg timed out after 30
// seconds", "rg failed: " and its standard error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/exec/exec_env.h"
#include "ordano/records/record_rules.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

struct GrepFilesArgs {
  std::string pattern;
  std::optional<std::string> include;
  std::optional<std::string> path;
  std::uint64_t limit = 100;
  QUENLOR_RECORD(GrepFilesArgs,
                 QUENLOR_FIELD(pattern, "pattern"),
                 QUENLOR_FIELD(include, "include"),
                 QUENLOR_FIELD(path, "path"),
                 QUENLOR_FIELD(limit, "limit").with_default())
  bool operator==(const GrepFilesArgs&) const = default;
};

inline constexpr std::uint64_t kMaxGrepLimit = 2000;
inline constexpr std::chrono::milliseconds kGrepTimeout{30'000};

// The paths of `rg`'s standard output, in its order: split at "\n", empty
// pieces and pieces that are not UTF-8 skipped, at most `limit`.
std::vector<std::string> parse_results(std::string_view stdout_bytes, std::uint64_t limit);

struct RgSearch {
  std::string pattern;                 // trimmed
  std::optional<std::string> include;  // trimmed, not empty
  std::filesystem::path search_path;
  std::uint64_t limit = 100;
  std::filesystem::path cwd;
  EnvironmentMap env;
  std::chrono::milliseconds timeout = kGrepTimeout;
};

// Runs `rg` to its end or the time-out (blocking): the paths, or the
// message of the failure.
std::variant<std::vector<std::string>, std::string> run_rg_search(const RgSearch& search);

class GrepFilesHandler final : public ToolHandler {
 public:
  explicit GrepFilesHandler(std::chrono::milliseconds timeout = kGrepTimeout) : timeout_(timeout) {}
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace ordano
