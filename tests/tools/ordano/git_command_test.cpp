// `ordano git` end to end in temporary repositories: a snapshot with its
// report and warnings under the configured thresholds, a restore from the
// snapshot's JSON, the merge base, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/process/capture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Every git step of the test goes through this helper, which passes identity and signing settings
// on the command line, so commits work whatever the machine's git is set up to do. The test builds
// one repository step by step and feeds the snapshot's own JSON back to the tool, so later results
// are checked against ids git really produced. A failed ASSERT here leaves just the helper; the
// test itself goes on.
void git_in(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", "user.name=T", "-c", "user.email=t@example.invalid", "-c", "commit.gpgsign=false"};
  all.insert(all.end(), args.begin(), args.end());
  const auto run = quenlor::process::run_and_capture({.program = "git", .args = all, .cwd = dir}, {});
  ASSERT_TRUE(run.status && quenlor::process::exit_code_of(*run.status) == 0) << run.err;
}

TEST(GitCommand, SnapshotRestoreAndMergeBase) {
  test_support::TempFolder home;
  test_support::ScopedEnv home_env("QUENLOR_HOME", home.path().native());
  test_support::ScopedEnv no_managed("ORDANO_MANAGED_CONFIG_PATH", std::nullopt);
  // The limit must be in place before the snapshot. At 4 bytes it lets the 1-byte file through and
  // catches the 6-byte one.
  home.file("config.toml", "[ghost_snapshot]\nignore_large_untracked_files = 4\n");
  const auto ordano = [](const std::vector<std::string>& args, const std::string* input = nullptr) {
    return test_support::run_tool(ORDANO_TOOL, args, input);
  };
  const fs::path repo = home.folder("repo");
  git_in(repo, {"init", "-q"});
  home.file("repo/f", "1");
  git_in(repo, {"add", "f"});
  git_in(repo, {"commit", "-q", "-m", "c"});
  home.file("repo/small", "s");
  home.file("repo/large", "123456");

  auto run = ordano({"git", "snapshot", "--cwd", repo.native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto snap = nlohmann::json::parse(run.out);
  // Both files are listed, even the one over the limit, because restore uses this list to tell old
  // files from new ones.
  EXPECT_EQ(snap["ghost_commit"]["preexisting_untracked_files"], (nlohmann::json{"small", "large"}));
  EXPECT_EQ(snap["report"]["ignored_untracked_files"], (nlohmann::json{{{"path", "large"}, {"byte_size", 6}}}));
  ASSERT_EQ(snap["warnings"].size(), 1u);
  EXPECT_EQ(snap["warnings"][0].get<std::string>().rfind(
                "Repository snapshot ignored untracked files larger than 4 B: large (6 B).", 0),
            0u);

  // Both changes come after the snapshot: restore must delete "late", which is not in the
  // snapshot's list, and keep "large", which is listed though its content was ignored.
  home.file("repo/f", "2");
  home.file("repo/late", "l");
  const std::string commit = snap["ghost_commit"].dump();
  run = ordano({"git", "restore", "--cwd", repo.native()}, &commit);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["restored"], snap["ghost_commit"]["id"]);
  EXPECT_FALSE(fs::exists(repo / "late"));
  EXPECT_TRUE(fs::exists(repo / "large"));

  run = ordano({"git", "merge-base", "HEAD", "--cwd", repo.native()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // HEAD compared with itself gives HEAD, the repository's one commit, and the snapshot commit was
  // made on top of it.
  EXPECT_EQ(nlohmann::json::parse(run.out)["merge_base"], snap["ghost_commit"]["parent"]);
  run = ordano({"git", "merge-base", "no-such-branch", "--cwd", repo.native()});
  EXPECT_EQ(nlohmann::json::parse(run.out), (nlohmann::json{{"merge_base", nullptr}}));

  const fs::path outside = home.folder("plain");
  run = ordano({"git", "snapshot", "--cwd", outside.native()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ordano git: \"" + outside.native() + "\" is not a git repository\n");
  // An id that is a number is bad data and exits with 1; a missing or unknown argument is a usage
  // error and exits with 2.
  const std::string bad = "{\"id\":1}";
  EXPECT_EQ(ordano({"git", "restore", "--cwd", repo.native()}, &bad).exit_code, 1);
  EXPECT_EQ(ordano({"git", "merge-base"}).exit_code, 2);
  EXPECT_EQ(ordano({"git", "frobnicate"}).exit_code, 2);
}

}  // namespace
