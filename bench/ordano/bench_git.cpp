// A status capture of 20,000 untracked files (the status read, every path
// checked, sizes read for the large-file rule, files grouped into crowded
// folders) beside running `git status --porcelain=2 -z
// --untracked-files=all` alone on the same repository. Goal: "ratio" at
// most 1.2 with every folder crowded. The second layout has no crowded
// folder, so every file's size is read as well.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "ordano/git/ghost_commit.h"
#include "ordano/git/git_runner.h"
#include "support/time_over_baseline.h"

namespace {

namespace fs = std::filesystem;

// `folders` folders of `files` files each, made once per run and removed
// at exit (by the static's destructor, which runs while the path still
// exists).
class BenchRepository {
 public:
  BenchRepository(int folders, int files) {
    std::string pattern = (fs::temp_directory_path() / "ordano-git-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    ordano::git::run_git(dir_, {"init", "-q"});
    for (int d = 0; d < folders; ++d) {
      const fs::path folder = dir_ / ("pkg" + std::to_string(d));
      fs::create_directory(folder);
      for (int f = 0; f < files; ++f) std::ofstream(folder / ("file" + std::to_string(f) + ".txt")) << d << f;
    }
  }
  ~BenchRepository() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  BenchRepository(const BenchRepository&) = delete;
  BenchRepository& operator=(const BenchRepository&) = delete;
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

// Every folder crowded under the default of 200.
const fs::path& crowded_repository() {
  static const BenchRepository repo(100, 200);
  return repo.path();
}

// No folder crowded: every file is in and has its size read.
const fs::path& spread_repository() {
  static const BenchRepository repo(200, 100);
  return repo.path();
}

void capture_over_git_status(benchmark::State& state, const fs::path& root) {
  const ordano::GhostSnapshotConfig config{10485760, 200, false};
  bench_support::time_over_baseline(
      state,
      [&] {
        const auto snap = ordano::git::capture_status_snapshot(root, std::nullopt, config, {});
        return snap.untracked.large_untracked_dirs.size() + snap.untracked.untracked_files.size();
      },
      [&] {
        return ordano::git::run_git(root, {"status", "--porcelain=2", "-z", "--untracked-files=all"}).out.size();
      });
}

void BM_StatusCaptureOverGitStatus(benchmark::State& state) { capture_over_git_status(state, crowded_repository()); }
void BM_StatusCaptureUncrowdedOverGitStatus(benchmark::State& state) {
  capture_over_git_status(state, spread_repository());
}

BENCHMARK(BM_StatusCaptureOverGitStatus)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StatusCaptureUncrowdedOverGitStatus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

