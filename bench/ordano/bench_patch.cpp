// Patch application and rules loading beside the plain code a good engineer
// would write for the core of the same job.
//
// Update: a 40-chunk update of a 50,000-line text (each chunk three old
// lines, one replaced) through apply_chunks_to_text, against splitting the
// text into lines and finding each chunk's old lines with std::search from
// where the previous one ended. Goal: "ratio" at most 3.
// Rules: a 10,000-line default.rules (as amendments write it) read into a
// policy, against a hand scanner that splits its lines and cuts out the
// quoted words. Goal: "ratio" at most 10.
// Both sides are timed in turn in one run; "ratio" is ours over the baseline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/allocator_tuning.h"
#include "ordano/execpolicy/rules_reader.h"
#include "ordano/patch/patch_apply.h"
#include "support/time_over_baseline.h"

namespace {

using bench_support::time_over_baseline;

// As `ordano` does at start-up: freed blocks stay for reuse, so both sides
// run without page faults of memory they just released.
const bool kAllocatorTuned = [] {
  quenlor::keep_freed_memory_for_reuse();
  return true;
}();

struct UpdateCase {
  std::string text;
  std::vector<ordano::UpdateFileChunk> chunks;
};

const UpdateCase& update_case() {
  static const UpdateCase c = [] {
    UpdateCase u;
    for (int i = 0; i < 50'000; ++i) u.text += "    value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + ");\n";
    for (int k = 0; k < 40; ++k) {
      const int at = 1000 + k * 1200;
      ordano::UpdateFileChunk chunk;
      for (int j = at; j < at + 3; ++j) {
        chunk.before_lines.push_back("    value_" + std::to_string(j) + " = compute(" + std::to_string(j % 97) + ");");
      }
      chunk.after_lines = chunk.before_lines;
      chunk.after_lines[1] = "    replaced_" + std::to_string(k) + ";";
      u.chunks.push_back(std::move(chunk));
    }
    return u;
  }();
  return c;
}

std::size_t ours_update() {
  const auto& c = update_case();
  const auto r = ordano::apply_chunks_to_text(c.text, "f", c.chunks);
  return std::get<std::string>(r).size();
}

std::size_t baseline_update() {
  const auto& c = update_case();
  std::vector<std::string_view> lines;
  std::string_view text = c.text;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::size_t found = 0;
  auto from = lines.begin();
  for (const auto& chunk : c.chunks) {
    from = std::search(from, lines.end(), chunk.before_lines.begin(), chunk.before_lines.end(),
                       [](std::string_view a, const std::string& b) { return a == b; });
    found += static_cast<std::size_t>(from - lines.begin());
  }
  return found;
}

const std::string& rules_text() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 10'000; ++i) {
      t += "prefix_rule(pattern=[\"tool" + std::to_string(i % 300) + "\", \"sub" + std::to_string(i) +
           "\"], decision=\"allow\")\n";
    }
    return t;
  }();
  return text;
}

std::size_t ours_rules() {
  ordano::Policy policy;
  if (ordano::parse_rules_file("default.rules", rules_text(), policy)) return 0;
  return policy.rule_count();
}

std::size_t baseline_rules() {
  std::vector<std::vector<std::string>> rules;
  const std::string_view text = rules_text();
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    std::vector<std::string> words;
    for (std::size_t q = line.find('"'); q != std::string_view::npos;) {
      const auto end = line.find('"', q + 1);
      words.emplace_back(line.substr(q + 1, end - q - 1));
      q = line.find('"', end + 1);
    }
    rules.push_back(std::move(words));
  }
  return rules.size();
}

void BM_PatchUpdateOverSearch(benchmark::State& state) { time_over_baseline(state, ours_update, baseline_update); }
void BM_RulesLoadOverScanner(benchmark::State& state) { time_over_baseline(state, ours_rules, baseline_rules); }

}  // namespace

BENCHMARK(BM_PatchUpdateOverSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RulesLoadOverScanner)->Unit(benchmark::kMillisecond);
