// One fill applied by the bracket registry, beside the plain durable write
// of the same file a good engineer would do:
//   ours      LiveBracketRegistry::on_fill_update on a registry of 500
//             protecting brackets and a full set of 65,536 applied fill
//             ids: match the order, record the id (the oldest goes),
//             reconcile, encode the whole registry pretty, write it to a
//             fresh temporary file, fsync, rename, fsync the folder
//   baseline  the same bytes written to a file, fsynced and renamed
// Both in turn within one benchmark (bench_support::time_over_baseline);
// "ratio" is ours over the baseline, the goal at most 1.5.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "futulink/bracket/registry.h"
#include "futulink/bracket/state_file.h"
#include "support/time_over_baseline.h"

namespace {

namespace fs = std::filesystem;
using namespace futulink;

constexpr int kBrackets = 500;

// "<prefix><n>", put together piece by piece (GCC 12 warns wrongly about
// chains of operator+ on strings).
std::string numbered(std::string_view prefix, std::uint64_t n) {
  std::string out(prefix);
  out.append(std::to_string(n));
  return out;
}

std::string run_key(int i) {
  std::string out = numbered("run-", i);
  out.append(numbered(":T", i));
  return out;
}

FutuOrderSpec leg_spec(int i, const char* leg, double price) {
  FutuOrderSpec spec;
  spec.header = {1, 281756475296104ULL, 2};
  spec.trd_side = 2;
  spec.order_type = 1;
  spec.code = numbered("T", i);
  spec.qty = 100;
  spec.price = price;
  std::string remark = "quenlor:";
  remark.append(run_key(i)).append(":").append(leg).append(numbered(":", i));
  spec.remark = std::move(remark);
  spec.time_in_force = 0;
  return spec;
}

// The state file of 500 brackets, each with its entry filled 100 and both
// legs working, and 65,536 fill ids.
std::string state_text() {
  BracketMap brackets;
  for (int i = 0; i < kBrackets; ++i) {
    LiveBracket bracket;
    bracket.take_profit = leg_spec(i, "tp", 190.0 + i);
    bracket.stop_loss = leg_spec(i, "sl", 170.0 + i);
    bracket.state = {true, true, 100, 0, 0, 0, 100, 100, 0, false};
    bracket.parent_id = FutuOrderId{1'000'000u + static_cast<std::uint64_t>(i), numbered("FT", i)};
    bracket.take_profit_id = FutuOrderId{2'000'000u + static_cast<std::uint64_t>(i), std::nullopt};
    bracket.stop_loss_id = FutuOrderId{3'000'000u + static_cast<std::uint64_t>(i), std::nullopt};
    brackets.emplace(run_key(i), std::move(bracket));
  }
  SeenFillIds seen;
  for (std::size_t i = 0; i < kSeenFillIdCapacity; ++i) seen.add(numbered("old-fill-", 1'000'000'000 + i));
  return *encode_bracket_state(brackets, seen);
}

void write_fsync_rename(const fs::path& target, const std::string& bytes) {
  const fs::path temporary = target.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0 ||
      ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    std::perror("baseline write");
    std::abort();
  }
}

void BM_OnFillUpdate(benchmark::State& state) {
  // On the build's own disk: a temporary folder may be memory, where an
  // fsync costs nothing.
  const fs::path dir = fs::current_path() / numbered("bench-bracket-commit-", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path ours_file = dir / "futu-brackets.json";
  // The file differs from one fill to the next by one id of the same length.
  const std::string bytes = state_text();
  std::ofstream(ours_file, std::ios::binary) << bytes;
  LiveBracketRegistry registry = LiveBracketRegistry::load_from_path(ours_file).value();
  std::size_t n = 0;
  bench_support::time_over_baseline(
      state,
      [&] {
        // A tiny partial take-profit fill: both legs stay, the stop-loss shrinks.
        const int i = static_cast<int>(n % kBrackets);
        auto result = registry.on_fill_update(numbered("new-fill-", 1'000'000'000 + n++),
                                              FutuOrderId{2'000'000u + static_cast<std::uint64_t>(i), std::nullopt},
                                              0.001);
        if (!result.ok()) std::abort();
        return result.value().size();
      },
      [&] {
        write_fsync_rename(dir / "baseline.json", bytes);
        return bytes.size();
      });
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(ours_file));
  fs::remove_all(dir);
}
BENCHMARK(BM_OnFillUpdate)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
