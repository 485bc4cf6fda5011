// formatted_truncate_text over 20 MiB of command output (lines of text with
// some multi-byte characters), beside the plain code a good engineer would
// write for the same job: count the lines, copy the head and the tail cut
// at character boundaries, and put the header and marker around them.
// Under the terminal tools' budget (10,000 tokens) and under a byte budget
// of the same size, whose marker counts the removed characters. Goal:
// "ratio" at most 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "ordano/common/truncate_text.h"
#include "support/time_over_baseline.h"

namespace {

using ordano::TruncationPolicy;

const std::string& output_20_mib() {
  static const std::string text = [] {
    std::string out;
    out.reserve(20u << 20);
    std::size_t line = 0;
    while (out.size() < (20u << 20)) {
      out += "line ";
      out += std::to_string(line++);
      out += line % 7 == 0 ? ": r\xC3\xA9sultat \xE2\x82\xAC ok\n" : ": compiling module, all tests passed\n";
    }
    return out;
  }();
  return text;
}

bool lead_byte(std::string_view s, std::size_t at) {
  return at == 0 || at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

std::size_t plain_head_and_tail(std::string_view text, TruncationPolicy policy) {
  const std::size_t budget = policy.byte_budget();
  if (text.size() <= budget) return std::string(text).size();
  const std::size_t lines = std::count(text.begin(), text.end(), '\n') + (text.back() == '\n' ? 0 : 1);
  std::size_t head = budget / 2;
  while (!lead_byte(text, head)) --head;
  std::size_t tail = text.size() - (budget - budget / 2);
  while (!lead_byte(text, tail)) ++tail;
  std::string marker;
  if (policy.mode == TruncationPolicy::Mode::Tokens) {
    marker = "…" + std::to_string((text.size() - budget + 3) / 4) + " tokens truncated…";
  } else {
    std::size_t chars = 0;
    for (std::size_t i = head; i < tail; ++i) chars += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    marker = "…" + std::to_string(chars) + " chars truncated…";
  }
  std::string out = "Total output lines: " + std::to_string(lines) + "\n\n";
  out.append(text.substr(0, head));
  out += marker;
  out.append(text.substr(tail));
  return out.size();
}

void run(benchmark::State& state, TruncationPolicy policy) {
  const std::string& text = output_20_mib();
  bench_support::time_over_baseline(
      state, [&] { return ordano::formatted_truncate_text(text, policy).size(); },
      [&] { return plain_head_and_tail(text, policy); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_FormattedTruncateTokensOverHeadAndTail(benchmark::State& state) { run(state, TruncationPolicy::tokens(10'000)); }
void BM_FormattedTruncateBytesOverHeadAndTail(benchmark::State& state) { run(state, TruncationPolicy::bytes(40'000)); }

BENCHMARK(BM_FormattedTruncateTokensOverHeadAndTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormattedTruncateBytesOverHeadAndTail)->Unit(benchmark::kMillisecond);

}  // namespace
