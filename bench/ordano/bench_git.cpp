// A status capture of 20,000 untracked files (the status read, every path
// checked, sizes read for the large-file rule, files grouped into crowded
// folders) beside running `git status --porcelain=2 -z
// --untracked-files=all` alone on the same repository. Goal: "ratio" at
// most 1.2.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ordano/git/ghost_commit.h"
#include "ordano/git/git_runner.h"
#include "support/time_over_baseline.h"

namespace {

namespace fs = std::filesystem;

// 100 folders of 200 files (every one crowded under the default of 200),
// built once per run and removed at exit.
const fs::path& repository() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "ordano-git-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path dir = pattern;
    ordano::git::run_git(dir, {"init", "-q"});
    for (int d = 0; d < 100; ++d) {
      const fs::path folder = dir / ("pkg" + std::to_string(d));
      fs::create_directory(folder);
      for (int f = 0; f < 200; ++f) std::ofstream(folder / ("file" + std::to_string(f) + ".txt")) << d << f;
    }
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(repository(), ignored);
    });
    return dir;
  }();
  return root;
}

void BM_StatusCaptureOverGitStatus(benchmark::State& state) {
  const fs::path& root = repository();
  const ordano::GhostSnapshotConfig config{10485760, 200, false};
  bench_support::time_over_baseline(
      state,
      [&] {
        const auto snap = ordano::git::capture_status_snapshot(root, std::nullopt, config, {});
        return snap.untracked.large_untracked_dirs.size();
      },
      [&] {
        return ordano::git::run_git(root, {"status", "--porcelain=2", "-z", "--untracked-files=all"}).out.size();
      });
}

BENCHMARK(BM_StatusCaptureOverGitStatus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
