#pragma once
// Temporary git repositories for the git package's tests: a repository with
// a fixed identity, files written and committed, and a fake git on PATH.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/process/capture.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace git_test {

namespace fs = std::filesystem;

// Runs the real git in `dir`; its standard output, trimmed of the final line feed.
inline std::string git(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", "user.name=T", "-c", "user.email=t@example.invalid", "-c",
                               "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  all.insert(all.end(), args.begin(), args.end());
  quenlor::process::SpawnRequest request{.program = "git", .args = all, .cwd = dir};
  auto run = quenlor::process::run_and_capture(std::move(request), {.timeout = std::chrono::seconds(60)});
  if (!run.status || !quenlor::process::exited_normally(*run.status) || quenlor::process::exit_code_of(*run.status) != 0) {
    throw std::runtime_error("git failed: " + run.err);
  }
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class Repo {
 public:
  Repo() : root_(dir_.folder("repo")) { git(root_, {"init", "-q"}); }
  const fs::path& root() const { return root_; }
  const test_support::TempFolder& temp() const { return dir_; }
  fs::path write(const std::string& rel, const std::string& bytes) const {
    write_file(root_ / rel, bytes);
    return root_ / rel;
  }
  std::string commit_all(const std::string& message = "c") const {
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "--allow-empty", "-m", message});
    return git(root_, {"rev-parse", "HEAD"});
  }
  std::string run(const std::vector<std::string>& args) const { return git(root_, args); }

 private:
  test_support::TempFolder dir_;
  fs::path root_;
};

// A folder holding an executable `git` script, put first on PATH for the
// fixture's life.
class FakeGit {
 public:
  explicit FakeGit(const std::string& script)
      : bin_(dir_.folder("bin")), path_("PATH", bin_.native() + ":" + original_path()) {
    const fs::path git = bin_ / "git";
    write_file(git, "#!/bin/sh\n" + script);
    ::chmod(git.c_str(), 0755);
  }
  const fs::path& bin() const { return bin_; }
  const test_support::TempFolder& dir() const { return dir_; }

 private:
  static std::string original_path() {
    const char* p = std::getenv("PATH");
    return p != nullptr ? p : "/usr/bin:/bin";
  }
  test_support::TempFolder dir_;
  fs::path bin_;
  test_support::ScopedEnv path_;
};

// The real git's path, for fake gits that pass calls on.
inline std::string real_git() {
  auto found = quenlor::process::find_program("git", std::nullopt);
  if (!found) throw std::runtime_error("git is not on PATH");
  return found->native();
}

}  // namespace git_test
