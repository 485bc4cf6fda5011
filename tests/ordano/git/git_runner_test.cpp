// The git runner's results and errors (with fake gits that print, fail, hang
// or are missing), the repository queries in real repositories, and the
// lexical path rules.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "git_fixture.h"
#include "ordano/git/git_error.h"
#include "ordano/git/git_runner.h"
#include "ordano/git/repository.h"

namespace {

using namespace git_test;
using ordano::git::GitErrorKind;
using ordano::git::GitToolingError;

// Runs the callable and hands back a copy of the error it throws, so a test can check kind, text
// and exit status side by side. An exception of another type passes through and fails the test in
// gtest. When nothing is thrown, the recorded failure is what fails the test: the Io error
// returned after it only lets the caller go on, and would by itself satisfy a check for Io.
template <typename F>
GitToolingError caught(F&& f) {
  try {
    f();
  } catch (const GitToolingError& e) {
    return e;
  }
  ADD_FAILURE() << "no GitToolingError";
  return GitToolingError::io({}, "none");
}

TEST(GitRunner, StdoutFormsAndFailureTexts) {
  // The script picks its behaviour from its first argument; an argument that matches no branch
  // ends with status 0 and no output. The doubled backslashes leave the escapes for the shell's
  // printf, so \377 becomes the byte 0xFF, which never occurs in valid UTF-8.
  FakeGit fake(
      "case \"$1\" in\n"
      "  print) printf 'abc\\n' ;;\n"
      "  fail) echo '  fatal: bad  ' >&2; exit 3 ;;\n"
      "  quiet) exit 1 ;;\n"
      "  bytes) printf '\\377\\n' ;;\n"
      "  die) kill -9 $$ ;;\n"
      "esac\n");
  const fs::path here = fake.dir().path();
  EXPECT_EQ(ordano::git::run_git_for_stdout(here, {"print"}), "abc");
  EXPECT_EQ(ordano::git::run_git_for_stdout_all(here, {"print"}), "abc\n");

  // The argument with a space shows up unquoted in the text, so the command string is for reading
  // and can't be split back into arguments. The blanks around the script's message are trimmed.
  const auto fail = caught([&] { ordano::git::run_git(here, {"fail", "x y"}); });
  EXPECT_EQ(fail.kind(), GitErrorKind::GitCommand);
  EXPECT_STREQ(fail.what(), "git command `git fail x y` failed with status exit status: 3: fatal: bad");
  EXPECT_TRUE(fail.exited_with(3));

  // Empty standard error: the text ends in ": " and nothing after it.
  EXPECT_STREQ(caught([&] { ordano::git::run_git_for_status(here, {"quiet"}); }).what(),
               "git command `git quiet` failed with status exit status: 1: ");
  EXPECT_STREQ(caught([&] { ordano::git::run_git_for_stdout(here, {"bytes"}); }).what(),
               "git command `git bytes` produced non-UTF-8 output");
  // run_git itself does not look at the bytes.
  EXPECT_EQ(ordano::git::run_git(here, {"bytes"}).out, "\xff\n");
  // The shell kills itself here, so the wait status holds a signal and no exit code.
  EXPECT_STREQ(caught([&] { ordano::git::run_git(here, {"die"}); }).what(),
               "git command `git die` failed with status signal: 9 (SIGKILL): ");
  EXPECT_EQ(ordano::git::build_command_string({}), "git");
  // A byte that is not UTF-8 is replaced by U+FFFD, whose encoding is EF BF BD, so error texts can
  // be built from any argument.
  EXPECT_EQ(ordano::git::build_command_string({"a\xff"}), "git a\xEF\xBF\xBD");
}

TEST(GitRunner, WaitStatusTexts) {
  // These are raw wait statuses as Linux lays them out: the exit code sits in the second byte, the
  // signal in the low seven bits, and 0x80 marks a core dump. So 128 << 8 is exit code 128, while
  // SIGABRT | 0x80 is 6 + 128 = 134. Signal 40 has no name to print.
  EXPECT_EQ(ordano::git::describe_wait_status(0), "exit status: 0");
  EXPECT_EQ(ordano::git::describe_wait_status(128 << 8), "exit status: 128");
  EXPECT_EQ(ordano::git::describe_wait_status(SIGTERM), "signal: 15 (SIGTERM)");
  EXPECT_EQ(ordano::git::describe_wait_status(SIGABRT | 0x80), "signal: 6 (SIGABRT) (core dumped)");
  EXPECT_EQ(ordano::git::describe_wait_status(40), "signal: 40");
}

TEST(GitRunner, EnvironmentPairsAreAddedToTheInheritedOnes) {
  FakeGit fake("printf '%s|%s' \"$ORDANO_GIT_TEST\" \"$HOME\"\n");
  const char* home = std::getenv("HOME");
  // HOME is printed beside the new variable because an environment made of the given pairs alone
  // would leave it empty.
  EXPECT_EQ(ordano::git::run_git_for_stdout(fake.dir().path(), {}, {{"ORDANO_GIT_TEST", "v"}}),
            std::string("v|") + (home != nullptr ? home : ""));
}

TEST(GitRunner, MissingGitIsAnIoError) {
  test_support::TempFolder empty;
  // Declared after the folder, so it is destroyed first and PATH stops naming the folder before
  // that goes away.
  test_support::ScopedEnv path("PATH", empty.path().native());
  const auto e = caught([&] { ordano::git::run_git(empty.path(), {"status"}); });
  EXPECT_EQ(e.kind(), GitErrorKind::Io);
}

// A git that hangs is killed with everything it started once its time is
// up, and the call fails as Io with the command.
TEST(GitRunner, HungGitIsKilledWithItsGroupAtTheLimit) {
  // The filter-driver lookup before the command answers "none" at once.
  FakeGit fake("[ \"$1\" = config ] && exit 1\nsleep 30 &\necho $! > \"$1\"\nwait\n");
  // The path is passed as git's only argument, so the script sees it as $1 and writes the pid of
  // its background sleep there.
  const fs::path pid_file = fake.dir() / "child.pid";
  const auto start = std::chrono::steady_clock::now();
  const auto e = caught([&] { ordano::git::run_git(fake.dir().path(), {pid_file.native()}, {}, std::chrono::seconds(1)); });
  // The bound lies between the 1 s limit and the 30 s sleep: a call that waited for the sleep to
  // end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(e.kind(), GitErrorKind::Io);
  EXPECT_EQ(std::string(e.what()), "git command timed out after 1 s: git " + pid_file.native());
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  // Must stop the test when no pid was read: kill with pid 0 addresses the test's own process
  // group, which would look alive for ever.
  ASSERT_GT(child, 0);
  // The sleep was in git's group: it is gone, or dead and waiting for
  // whoever inherited it to reap it.
  const auto dead = [&] {
    // Signal 0 only asks whether the process exists, and a zombie still does, hence the look at
    // its state in /proc. If the entry vanishes in between, the state stays empty and the next
    // round's kill settles it.
    if (::kill(child, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state;
    return state == "Z" || state == "X";
  };
  bool gone = false;
  // Death and reaping happen on their own time, so this polls for up to 100 * 50 ms = 5 s.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = dead();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

TEST(GitRepository, OutsideARepository) {
  test_support::TempFolder outside;
  // Git also searches parent folders, so this needs a temporary folder that is not itself inside a
  // repository.
  const auto e = caught([&] { ordano::git::ensure_git_repository(outside.path()); });
  EXPECT_EQ(e.kind(), GitErrorKind::NotAGitRepository);
  EXPECT_EQ(std::string(e.what()), "\"" + outside.path().native() + "\" is not a git repository");
  EXPECT_STREQ(GitToolingError::not_a_repository("/p").what(), "\"/p\" is not a git repository");
  // Quotes and line feeds in the path are escaped, which keeps the message on one line.
  EXPECT_STREQ(GitToolingError::not_a_repository("/a\"b\n").what(), "\"/a\\\"b\\n\" is not a git repository");
  EXPECT_EQ(caught([&] { ordano::git::merge_base_with_head(outside.path(), "main"); }).kind(),
            GitErrorKind::NotAGitRepository);
}

TEST(GitRepository, FreshRepositoryHasNoHeadAndNoMergeBase) {
  Repo repo;
  ordano::git::ensure_git_repository(repo.root());
  EXPECT_EQ(ordano::git::resolve_repository_root(repo.root()), repo.root());
  // After init HEAD names a branch without commits. That is an empty result, not an error, and the
  // merge base follows suit.
  EXPECT_EQ(ordano::git::resolve_head(repo.root()), std::nullopt);
  EXPECT_EQ(ordano::git::merge_base_with_head(repo.root(), "main"), std::nullopt);
  EXPECT_EQ(ordano::git::resolve_branch_ref(repo.root(), "nope"), std::nullopt);
}

// work forks from `ahead` three commits after `base`'s tip: the merge base
// with `base` moves to `ahead`'s fork point only while `base` tracks
// `ahead` and `ahead` is in front of it.
TEST(GitRepository, MergeBaseUsesAnUpstreamThatIsAhead) {
  Repo repo;
  repo.write("f", "0");
  const std::string c1 = repo.commit_all("c1");
  // Created without being checked out, so base stays at c1 while the loop commits c2 to c4 on
  // main. Then ahead is put at c4, and work forks at c3 with one commit of its own.
  repo.run({"branch", "base"});
  std::string c3;
  for (int i = 2; i <= 4; ++i) {
    repo.write("f", std::to_string(i));
    const std::string id = repo.commit_all("c" + std::to_string(i));
    if (i == 3) c3 = id;
  }
  repo.run({"branch", "ahead"});
  repo.run({"checkout", "-q", "-b", "work", c3});
  repo.write("w", "w");
  repo.commit_all("w");

  EXPECT_EQ(ordano::git::merge_base_with_head(repo.root(), "base"), c1);
  EXPECT_EQ(ordano::git::merge_base_with_head(repo.root(), "missing"), std::nullopt);
  repo.run({"branch", "--set-upstream-to=ahead", "base"});
  EXPECT_EQ(ordano::git::resolve_upstream_if_remote_ahead(repo.root(), "base"), "ahead");
  // The comparison now runs against ahead at c4, whose newest commit shared with work is c3.
  EXPECT_EQ(ordano::git::merge_base_with_head(repo.root(), "base"), c3);
  // An upstream that is behind or level is not used.
  repo.run({"branch", "--set-upstream-to=base", "ahead"});
  EXPECT_EQ(ordano::git::resolve_upstream_if_remote_ahead(repo.root(), "ahead"), std::nullopt);
  // Had base been used as the upstream, the answer would be c1.
  EXPECT_EQ(ordano::git::merge_base_with_head(repo.root(), "ahead"), c3);
}

// A base branch named like an option of git's is no branch: nothing of it
// reaches git as an option, and a real branch beside it still resolves.
TEST(GitRepository, BranchNamesLikeOptionsResolveToNothing) {
  Repo repo;
  repo.write("f", "0");
  const std::string c1 = repo.commit_all("c1");
  repo.run({"branch", "base"});
  for (const std::string name : {"--all", "--git-dir", "--default=HEAD", "-q", "--output=x", "--is-inside-work-tree"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ordano::git::resolve_branch_ref(repo.root(), name), std::nullopt);
    EXPECT_EQ(ordano::git::resolve_upstream_if_remote_ahead(repo.root(), name), std::nullopt);
    EXPECT_EQ(ordano::git::merge_base_with_head(repo.root(), name), std::nullopt);
  }
  // A git command that took --output=x as an option could have written this file.
  EXPECT_FALSE(std::filesystem::exists(repo.root() / "x"));
  EXPECT_EQ(ordano::git::merge_base_with_head(repo.root(), "base"), c1);
}

TEST(GitRepository, UnrelatedHistoriesFailTheMergeBase) {
  Repo repo;
  repo.write("a", "a");
  repo.commit_all();
  // An orphan branch starts without a parent. File a is still in the index and is committed again,
  // but the two branches share no commit.
  repo.run({"checkout", "-q", "--orphan", "other"});
  repo.write("b", "b");
  repo.commit_all();
  // Both branches exist here, so the result is an error; an empty result is what a missing branch
  // or HEAD gives.
  EXPECT_EQ(caught([&] { ordano::git::merge_base_with_head(repo.root(), "main"); }).kind(), GitErrorKind::GitCommand);
}

TEST(GitPaths, RepoSubdir) {
  Repo repo;
  fs::create_directories(repo.root() / "a/b");
  // The link lies outside the repository and points into it, so link/b shares no leading path with
  // the root until it is resolved.
  fs::create_symlink(repo.root() / "a", repo.temp() / "link");
  EXPECT_EQ(ordano::git::repo_subdir(repo.root(), repo.root() / "a/b"), fs::path("a/b"));
  EXPECT_EQ(ordano::git::repo_subdir(repo.root(), repo.root()), std::nullopt);
  EXPECT_EQ(ordano::git::repo_subdir(repo.root(), repo.root() / ""), std::nullopt);
  EXPECT_EQ(ordano::git::repo_subdir(repo.root(), repo.temp().path()), std::nullopt);
  // Reached through a link, the canonical paths still place it.
  EXPECT_EQ(ordano::git::repo_subdir(repo.root(), repo.temp() / "link/b"), fs::path("a/b"));
}

TEST(GitPaths, NormalizeRelativePath) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
    // Read only for refused inputs; the accepted rows leave it value-initialized.
    GitErrorKind kind;
  };
  // The rules are lexical, so none of these paths has to exist. Each ".." removes the part before
  // it: in "a/../../b" the first removes a and the second finds nothing left, which is an escape
  // even though b follows. "a/.." may come out empty, while an empty input is refused.
  const Case cases[] = {
      {"a/../b", "b", {}},
      {"./a", "a", {}},
      {"a/..", "", {}},
      {"a//b/./c/", "a/b/c", {}},
      {"../a", nullptr, GitErrorKind::PathEscapesRepository},
      {"a/../../b", nullptr, GitErrorKind::PathEscapesRepository},
      {"/a", nullptr, GitErrorKind::NonRelativePath},
      {"", nullptr, GitErrorKind::NonRelativePath},
  };
  for (const auto& c : cases) {
    if (c.out != nullptr) {
      EXPECT_EQ(ordano::git::normalize_relative_path(c.in), fs::path(c.out)) << c.in;
    } else {
      EXPECT_EQ(caught([&] { ordano::git::normalize_relative_path(c.in); }).kind(), c.kind) << c.in;
    }
  }
  EXPECT_STREQ(caught([] { ordano::git::normalize_relative_path("../a"); }).what(),
               "path \"../a\" escapes the repository root");
  EXPECT_STREQ(caught([] { ordano::git::normalize_relative_path("/a"); }).what(),
               "path \"/a\" must be relative to the repository root");
  EXPECT_EQ(ordano::git::apply_repo_prefix_to_force_include(std::nullopt, {"x"}), std::vector<fs::path>{"x"});
  EXPECT_EQ(ordano::git::apply_repo_prefix_to_force_include(fs::path("p"), {"x", "y/z"}),
            (std::vector<fs::path>{"p/x", "p/y/z"}));
  // With a prefix but no paths the list stays empty; the bare prefix is not added.
  EXPECT_TRUE(ordano::git::apply_repo_prefix_to_force_include(fs::path("p"), {}).empty());
}

}  // namespace
