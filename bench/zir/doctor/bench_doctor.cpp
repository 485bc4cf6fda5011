// The strategy doctor on long scripts, each beside the parse of the same
// text: the doctor parses first, so the ratio shows what the analyses add.
// Scripts: many branches over many tainted variables, one very long line,
// and per-bar loops whose values carry from one iteration to the next.
#include <benchmark/benchmark.h>

#include <string>

#include "zir/doctor/doctor.h"
#include "zir/parser/parser.h"

namespace {

// Appends the pieces to text (plain appends keep GCC's overlap checker
// quiet at -O3).
template <class... Pieces>
void add(std::string& text, const Pieces&... pieces) {
  (text.append(pieces), ...);
}

std::string branches_over_tainted_variables() {
  constexpr int kCount = 8000;
  std::string text;
  for (int i = 0; i < kCount; ++i) add(text, "v", std::to_string(i), " = Ref(Close, ", std::to_string(i % 7 + 1), ");\n");
  for (int i = 0; i < kCount; ++i) add(text, "if (C > O) v", std::to_string(i), " = 0;\n");
  add(text, "Buy = v1 > 0;\n");
  return text;
}

std::string one_long_line() {
  std::string text;
  for (int i = 1; text.size() < 200'000; ++i) {
    add(text, "x", std::to_string(i), " = x", std::to_string(i - 1), " + Ref(C, ", std::to_string(i % 90 + 1), "); ");
  }
  add(text, "Buy = x100 > 0;\n");
  return text;
}

std::string per_bar_loops() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    const std::string k = std::to_string(i);
    add(text, "for (i = 1; i < BarCount - 1; i++) {\n  s", k, "[i] = carry", k, " + C[i - 1];\n  carry", k,
        " = C[i + 1] - C[i];\n  if (s", k, "[i] > 0) { n", k, "[i] = 1; } else { n", k, "[i] = 0; }\n}\n");
  }
  add(text, "Buy = s1 > 0 AND n2;\n");
  return text;
}

void doctor(benchmark::State& state, const std::string& script) {
  for (auto _ : state) {
    zir::doctor::DoctorResult result = zir::doctor::run_doctor(script, "bench", zir::doctor::DoctorOptions{});
    if (!std::holds_alternative<zir::doctor::DoctorReport>(result)) state.SkipWithError("script does not parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}

// Baseline: the parse alone.
void parse(benchmark::State& state, const std::string& script) {
  for (auto _ : state) {
    zir::ParseResult result = zir::parse_statements(script);
    if (!result) state.SkipWithError("script does not parse");
    benchmark::DoNotOptimize(result.statements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}

void BM_DoctorBranches(benchmark::State& state) { doctor(state, branches_over_tainted_variables()); }
void BM_ParseBranches(benchmark::State& state) { parse(state, branches_over_tainted_variables()); }
void BM_DoctorLongLine(benchmark::State& state) { doctor(state, one_long_line()); }
void BM_ParseLongLine(benchmark::State& state) { parse(state, one_long_line()); }
void BM_DoctorPerBarLoops(benchmark::State& state) { doctor(state, per_bar_loops()); }
void BM_ParsePerBarLoops(benchmark::State& state) { parse(state, per_bar_loops()); }

BENCHMARK(BM_DoctorBranches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBranches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoctorLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLongLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoctorPerBarLoops)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePerBarLoops)->Unit(benchmark::kMillisecond);

}  // namespace
