// ordano git snapshot [--cwd DIR]: a ghost commit of the folder's state, as
//   {"ghost_commit":{..},"report":{..},"warnings":[..]}
// ordano git restore [--cwd DIR]: puts the folder back to the ghost commit
//   read from standard input; {"restored":ID}
// ordano git merge-base BRANCH [--cwd DIR]: {"merge_base": id or null}
//
// The snapshot settings come from the configuration, built as `ordano config
// show` builds it. Exit codes: 0 done, 1 a git or configuration failure
// (its text on standard error), 2 usage.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/path_codec.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/git/ghost_commit.h"
#include "ordano/git/git_error.h"
#include "ordano/git/repository.h"
#include "ordano/git/snapshot_warnings.h"
#include "records_input.h"
#include "working_folder.h"

namespace ordano_tool {

namespace {

int git_usage() {
  std::fputs(
      "usage: ordano git snapshot [--cwd DIR] | restore [--cwd DIR] (stdin: a ghost commit) | "
      "merge-base BRANCH [--cwd DIR]\n",
      stderr);
  return 2;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int run_git_command(const std::vector<std::string>& args) {
  if (args.empty()) return git_usage();
  const std::string& verb = args[0];
  ordano::ConfigOverrides overrides;
  std::optional<std::string> branch;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--cwd" && i + 1 < args.size()) {
      overrides.cwd = working_folder("git", args[++i]);
      if (!overrides.cwd) return 1;
    } else if (verb == "merge-base" && !branch && args[i].rfind("--", 0) != 0) {
      branch = args[i];
    } else {
      return git_usage();
    }
  }
  if (verb != "snapshot" && verb != "restore" && verb != "merge-base") return git_usage();
  if (verb == "merge-base" && !branch) return git_usage();
  try {
    const ordano::Config config = ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build();
    const std::filesystem::path cwd = config.cwd;
    if (verb == "snapshot") {
      auto [commit, report] = ordano::git::create_ghost_commit_with_report(
          {.ghost_snapshot = config.ghost_snapshot, .repo_path = cwd});
      std::vector<std::string> warnings;
      if (!config.ghost_snapshot.disable_warnings) {
        warnings = ordano::git::format_snapshot_warnings(config.ghost_snapshot.ignore_large_untracked_files,
                                                         config.ghost_snapshot.ignore_large_untracked_dirs, report);
      }
      print_line("{\"ghost_commit\":" + quenlor::codec::to_json_text(commit) +
                 ",\"report\":" + quenlor::codec::to_json_text(report) +
                 ",\"warnings\":" + quenlor::codec::to_json_text(warnings) + "}");
    } else if (verb == "restore") {
      std::string input;
      if (!read_records_input("git", input)) return 1;
      const auto commit = quenlor::codec::read_json_text<ordano::GhostCommit>(input);
      ordano::git::restore_ghost_commit_with_options({.ghost_snapshot = config.ghost_snapshot, .repo_path = cwd},
                                                     commit);
      print_line("{\"restored\":" + quenlor::codec::to_json_text(commit.id) + "}");
    } else {
      const auto base = ordano::git::merge_base_with_head(cwd, *branch);
      print_line("{\"merge_base\":" + (base ? quenlor::codec::to_json_text(*base) : std::string("null")) + "}");
    }
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("git", e.message());
  } catch (const ordano::git::GitToolingError& e) {
    print_error_line("git", e.what());
  } catch (const quenlor::codec::CodecError& e) {
    print_error_line("git", e.what());
  }
  return 1;
}

}  // namespace ordano_tool
