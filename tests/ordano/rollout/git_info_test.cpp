// Git details of a session's working directory, from real repositories and
// from a git that hangs.
#include "ordano/rollout/git_info.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "rollout_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

using test_support::TempFolder;

void git(const std::filesystem::path& dir, const std::string& args) {
  const std::string command = "cd '" + dir.native() +
                              "' && git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main " + args +
                              " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string git_out(const std::filesystem::path& dir, const std::string& args) {
  const std::string command = "cd '" + dir.native() + "' && git " + args;
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A repository with one commit on "main" and the remote "origin".
std::filesystem::path make_repo(const TempFolder& t, const std::string& name = "repo") {
  const auto repo = t.folder(name);
  git(repo, "init");
  t.file(name + "/a.txt", "a\n");
  git(repo, "add a.txt");
  git(repo, "commit -m first");
  git(repo, "remote add origin https://example.com/r.git");
  return repo;
}

TEST(GitInfo, OutsideAnyRepositoryGivesNothing) {
  TempFolder t;
  test_support::ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", t.path().parent_path().native());
  EXPECT_EQ(ordano::collect_git_info(t.folder("plain")), std::nullopt);
}

TEST(GitInfo, RepositoryStates) {
  TempFolder t;
  const auto repo = make_repo(t);
  const std::string head = git_out(repo, "rev-parse HEAD");
  ASSERT_EQ(head.size(), 40u);

  const auto plain = ordano::collect_git_info(repo);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->commit_hash, head);
  EXPECT_EQ(plain->branch, std::optional<std::string>("main"));
  EXPECT_EQ(plain->repository_url, std::optional<std::string>("https://example.com/r.git"));

  // A subfolder answers for its repository.
  EXPECT_EQ(ordano::collect_git_info(t.folder("repo/sub")), plain);

  // A linked worktree on a branch of its own.
  git(repo, "worktree add -b side ../linked");
  const auto linked = ordano::collect_git_info(t / "linked");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->commit_hash, head);
  EXPECT_EQ(linked->branch, std::optional<std::string>("side"));
  EXPECT_EQ(linked->repository_url, plain->repository_url);

  // Detached head: a commit, no branch.
  git(repo, "checkout --detach");
  const auto detached = ordano::collect_git_info(repo);
  ASSERT_TRUE(detached);
  EXPECT_EQ(detached->commit_hash, head);
  EXPECT_EQ(detached->branch, std::nullopt);

  // No origin: no URL.
  git(repo, "remote remove origin");
  const auto no_origin = ordano::collect_git_info(repo);
  ASSERT_TRUE(no_origin);
  EXPECT_EQ(no_origin->repository_url, std::nullopt);
  EXPECT_EQ(no_origin->commit_hash, head);
}

// The origin's URL goes into every session's recording: credentials that
// a clone keeps in it (a token as user or password) are left out.
TEST(GitInfo, OriginUrlIsRecordedWithoutItsCredentials) {
  struct Case {
    const char* url;
    const char* recorded;
  };
  const Case cases[] = {
      {"https://user:s3cret@example.com/r.git", "https://example.com/r.git"},
      {"https://ghp_token@example.com/r.git", "https://example.com/r.git"},
      {"http://u:p@example.com:8080/a/r.git", "http://example.com:8080/a/r.git"},
      {"ssh://git:pw@example.com/r.git", "ssh://example.com/r.git"},
      {"https://example.com/r@v2.git", "https://example.com/r@v2.git"},
      {"git@example.com:r.git", "git@example.com:r.git"},
      {"/srv/git/r.git", "/srv/git/r.git"},
  };
  TempFolder t;
  const auto repo = make_repo(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    git(repo, std::string("remote set-url origin '") + c.url + "'");
    const auto info = ordano::collect_git_info(repo);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->repository_url, std::optional<std::string>(c.recorded));
  }
}

TEST(GitInfo, RepositoryWithoutCommitsHasNoCommit) {
  TempFolder t;
  const auto repo = t.folder("empty");
  git(repo, "init");
  const auto info = ordano::collect_git_info(repo);
  ASSERT_TRUE(info);  // the folder is a repository all the same
  EXPECT_EQ(info->commit_hash, std::nullopt);
}

// The details are read outside the sandbox from whatever folder a session
// starts in: the git started for them must not run what the repository's
// configuration names as a program, nor reach any remote.
TEST(GitInfo, GitRunsWithTheRepositorysProgramsSwitchedOff) {
  TempFolder t;
  const auto repo = make_repo(t);
  git(repo, "config core.fsmonitor 'touch planted'");
  git(repo, "config core.hooksPath planted-hooks");
  const std::string real = git_out(repo, "--exec-path") + "/git";
  const test_support::StandInFolder stand_in;
  if (!stand_in.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  const auto bin = stand_in / "bin";
  const auto seen = t / "seen";
  const auto fake = stand_in.file("bin/git", "#!/bin/sh\necho \"$('" + real + "' config core.fsmonitor) $('" + real +
                                          "' config core.hooksPath) protocols=${GIT_ALLOW_PROTOCOL-unset}\" >> '" +
                                          seen.native() + "'\nexec '" + real + "' \"$@\"\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  test_support::ScopedEnv path("PATH", bin.native() + ":" + (old_path ? old_path : "/usr/bin:/bin"));

  const auto info = ordano::collect_git_info(repo);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->repository_url, std::optional<std::string>("https://example.com/r.git"));
  std::ifstream in(seen);
  int runs = 0;
  for (std::string line; std::getline(in, line); ++runs) EXPECT_EQ(line, "false /dev/null protocols=");
  EXPECT_EQ(runs, 4);  // the repository check and the three details
}

TEST(GitInfo, AHangingCommandIsKilledAndOnlyItsFieldIsMissing) {
  TempFolder t;
  const auto repo = make_repo(t);
  // A git of our own first on the PATH: "remote" hangs (and records the
  // pid of what hangs), everything else goes to the real git.
  const std::string real = git_out(repo, "--exec-path");
  const test_support::StandInFolder stand_in;
  if (!stand_in.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  const auto bin = stand_in / "bin";
  const auto pid_file = t / "sleeper.pid";
  const auto fake = stand_in.file("bin/git",
                           "#!/bin/sh\n"
                           "if [ \"$1\" = remote ]; then sh -c 'echo $$ > \"" + pid_file.native() +
                               "\"; exec sleep 60'; exit 0; fi\n"
                               "exec '" + real + "/git' \"$@\"\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  test_support::ScopedEnv path("PATH", bin.native() + ":" + (old_path ? old_path : "/usr/bin:/bin"));

  const auto start = std::chrono::steady_clock::now();
  const auto info = ordano::collect_git_info(repo);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(info);
  EXPECT_EQ(info->repository_url, std::nullopt);
  EXPECT_EQ(info->branch, std::optional<std::string>("main"));
  EXPECT_EQ(info->commit_hash->size(), 40u);
  EXPECT_GE(took, std::chrono::seconds(4));
  EXPECT_LT(took, std::chrono::seconds(30));

  // The sleeper, a grandchild in git's process group, is gone.
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  ASSERT_TRUE(in >> sleeper);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(sleeper, 0) != 0 && errno == ESRCH;
    if (!gone) {
      // A zombie waiting for whoever adopted it has ended all the same.
      std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
      std::string pid, name, state;
      gone = stat >> pid >> name >> state && state == "Z";
    }
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "pid " << sleeper << " still runs";
}

}  // namespace
