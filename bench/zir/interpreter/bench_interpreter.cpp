// The evaluator on typical script shapes, each beside a hand-written C++
// baseline computing the same numbers:
//   PerBarLoop/N     x[i] = x[i-1] * 0.5 + C[i] over N bars (must grow linearly),
//                    beside the plain C++ loop and the same loop in CPython
//                    (per_bar_loop.py run by /usr/bin/python3)
//   PerBarSignals/N  a per-bar state machine (ifs, AND, a position kept in
//                    a variable and stored in a series), beside the plain
//                    C++ loop and the same loop in CPython
//                    (per_bar_signals.py)
//   UserCalls        100 000 calls of a one-line user function
//   UserCallsGuarded 100 000 calls of a user function returning early from
//                    an if, after 200 global variables
//   UserCallsBranch  the same with the branch as an assignment in a block
//   UserCallsWalked  the same counting its calls in a global, which keeps
//                    the loop walked: a call as the tree walk makes it
//   ArrayScript/N    20 whole-array statements over N bars, beside one fused
//                    C++ loop writing the same twenty arrays and the same
//                    statements with numpy after a warm-up (array_script.py
//                    run by /usr/bin/python3)
//   ArrayCalls/N     six whole-array statements calling element-wise
//                    built-ins (Max, Min, IIf, sqrt, abs, floor), beside one
//                    fused C++ loop writing the same six arrays
//   PerBarCalls/N    a per-bar loop calling Max and abs on numbers
// Parsing is done once outside the timed loop; each run gets a fresh context.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "zir/context/zir_context.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/parser/parser.h"

// The zir tool and the servers keep freed memory for reuse; measure the same way.
#include "common/allocator_tuning.h"
static const bool kAllocatorTuned = (quenlor::keep_freed_memory_for_reuse(), true);
// The built-ins, as every program installs them.
static const bool kLibraryInstalled = (zir::install_function_library(), true);

namespace zir {
namespace {

struct Bars {
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  std::shared_ptr<const BarColumns> columns;
};

const Bars& bars(std::size_t n) {
  static std::vector<std::unique_ptr<Bars>> cache;
  for (const auto& b : cache)
    if (b->close.size() == n) return *b;
  auto b = std::make_unique<Bars>();
  std::vector<std::int64_t> dates;
  double price = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double step = std::sin(static_cast<double>(i) * 0.37) + 0.1 * std::cos(static_cast<double>(i) * 1.7);
    const double open = price;
    price += step;
    b->open.push_back(open);
    b->close.push_back(price);
    b->high.push_back(std::max(open, price) + 0.5);
    b->low.push_back(std::min(open, price) - 0.5);
    b->volume.push_back(1000 + static_cast<std::int64_t>(i % 97) * 13);
    dates.push_back(1704153600 + static_cast<std::int64_t>(i) * 86400);
  }
  auto columns = std::make_shared<BarColumns>();
  columns->open = Array::from_vector(std::vector<double>(b->open));
  columns->high = Array::from_vector(std::vector<double>(b->high));
  columns->low = Array::from_vector(std::vector<double>(b->low));
  columns->close = Array::from_vector(std::vector<double>(b->close));
  columns->volume = Array::from_vector(std::vector<std::int64_t>(b->volume));
  columns->dates = Array::from_vector(std::move(dates));
  b->columns = std::move(columns);
  cache.push_back(std::move(b));
  return *cache.back();
}

StatementList parse(const std::string& script) {
  ParseResult parsed = parse_statements(script);
  if (!parsed) throw std::runtime_error(parsed.failure->text());
  return std::move(parsed.statements);
}

void run_script(benchmark::State& state, const std::string& script, std::size_t n) {
  StatementList statements = parse(script);
  {
    // Bound once, as run_script does before running.
    ZirInterpreter binding_interpreter{ZirContext{}};
    bind_script(statements, binding_interpreter.functions());
  }
  const Bars& data = bars(n);
  for (auto _ : state) {
    ZirContext context;
    context.data().install_current_data(data.columns, std::string("BENCH"));
    ZirInterpreter interpreter(std::move(context));
    if (std::optional<ZirError> error = interpreter.run_statements(statements)) {
      state.SkipWithError(error->text().c_str());
      return;
    }
    benchmark::DoNotOptimize(interpreter.context().variables().globals().size());
  }
  state.SetComplexityN(static_cast<std::int64_t>(n));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// --- Per-bar loop -----------------------------------------------------------------

const std::string kPerBarLoop =
    "x = Close;\n"
    "for (i = 1; i < BarCount; i++) x[i] = x[i-1] * 0.5 + C[i];\n";

void PerBarLoop(benchmark::State& state) { run_script(state, kPerBarLoop, static_cast<std::size_t>(state.range(0))); }
BENCHMARK(PerBarLoop)->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity(benchmark::oN);

void PerBarLoopBaseline(benchmark::State& state) {
  const Bars& data = bars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<double> x = data.close;
    for (std::size_t i = 1; i < x.size(); ++i) x[i] = x[i - 1] * 0.5 + data.close[i];
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(PerBarLoopBaseline)->RangeMultiplier(10)->Range(1'000, 100'000);

// Runs bench/zir/interpreter/<program> N with /usr/bin/python3 and takes the
// seconds it prints, its own measure of the work (its start and its bars not
// counted), as the iteration's time.
void time_python(benchmark::State& state, const char* program, const char* failure) {
  const std::string command = "/usr/bin/python3 " + std::string(QUENLOR_SOURCE_DIR) + "/bench/zir/interpreter/" +
                              program + " " + std::to_string(state.range(0));
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("cannot start python3");
      return;
    }
    double seconds = 0;
    const int read = std::fscanf(pipe, "%lf", &seconds);
    if (pclose(pipe) != 0 || read != 1) {
      state.SkipWithError(failure);
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}

void PerBarLoopCPython(benchmark::State& state) {
  time_python(state, "per_bar_loop.py", "the python program failed");
}
BENCHMARK(PerBarLoopCPython)->Arg(100'000)->Iterations(1)->UseManualTime();

const std::string kPerBarSignals =
    "x = Close * 0; pos = 0; entries = 0;\n"
    "for (i = 1; i < BarCount; i++) {\n"
    "  if (pos == 0 AND C[i] > H[i-1] - 0.6) { pos = 1; entries++; }\n"
    "  else if (pos == 1 AND C[i] < L[i-1] + 0.6) pos = 0;\n"
    "  x[i] = pos;\n"
    "}\n";

void PerBarSignals(benchmark::State& state) {
  run_script(state, kPerBarSignals, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(PerBarSignals)->Arg(100'000);

void PerBarSignalsBaseline(benchmark::State& state) {
  const Bars& data = bars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<double> x(data.close.size());
    std::int64_t pos = 0;
    std::int64_t entries = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
      if (pos == 0 && data.close[i] > data.high[i - 1] - 0.6) {
        pos = 1;
        ++entries;
      } else if (pos == 1 && data.close[i] < data.low[i - 1] + 0.6) {
        pos = 0;
      }
      x[i] = static_cast<double>(pos);
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(PerBarSignalsBaseline)->Arg(100'000);

void PerBarSignalsCPython(benchmark::State& state) {
  time_python(state, "per_bar_signals.py", "the python program failed");
}
BENCHMARK(PerBarSignalsCPython)->Arg(100'000)->Iterations(1)->UseManualTime();

// --- User-function calls ----------------------------------------------------------

const std::string kUserCalls =
    "function next(a) { return a + 1; }\n"
    "s = 0;\n"
    "for (i = 0; i < 100000; i++) s = next(s);\n";

void UserCalls(benchmark::State& state) {
  run_script(state, kUserCalls, 10);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100'000));
}
BENCHMARK(UserCalls)->Unit(benchmark::kMillisecond);

std::string user_calls(const std::string& function) {
  std::string script;
  for (int k = 0; k < 200; ++k) script += "g" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
  script += function +
            "s = 0;\n"
            "for (i = 0; i < 100000; i++) s = clip(s);\n";
  return script;
}

void UserCallsGuarded(benchmark::State& state) {
  static const std::string script = user_calls("function clip(a) { if (a > 10) return 10; return a + 1; }\n");
  run_script(state, script, 10);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100'000));
}
BENCHMARK(UserCallsGuarded)->Unit(benchmark::kMillisecond);

void UserCallsBranch(benchmark::State& state) {
  static const std::string script = user_calls("function clip(a) { if (a > 10) { a = 9; } return a + 1; }\n");
  run_script(state, script, 10);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100'000));
}
BENCHMARK(UserCallsBranch)->Unit(benchmark::kMillisecond);

void UserCallsWalked(benchmark::State& state) {
  static const std::string script =
      user_calls("hits = 0;\nfunction clip(a) { global hits; hits = hits + 1; if (a > 10) return 10; return a + 1; }\n");
  run_script(state, script, 10);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100'000));
}
BENCHMARK(UserCallsWalked)->Unit(benchmark::kMillisecond);

// --- Whole-array statements ----------------------------------------------------------

const std::string kArrayScript =
    "a1 = (C + O) / 2;\n"
    "a2 = H - L;\n"
    "a3 = a2 / C;\n"
    "a4 = C * 1.01;\n"
    "a5 = a4 - a1;\n"
    "a6 = a5 * a5;\n"
    "a7 = V * 0.001;\n"
    "a8 = a7 + a3;\n"
    "a9 = C > O;\n"
    "a10 = a9 * a2;\n"
    "a11 = a10 + a6;\n"
    "a12 = a11 / 2;\n"
    "a13 = H + L;\n"
    "a14 = a13 / 2;\n"
    "a15 = a14 - a1;\n"
    "a16 = a15 * 100;\n"
    "a17 = a16 + a12;\n"
    "a18 = a17 - a8;\n"
    "a19 = a18 >= 0;\n"
    "a20 = a19 * a18;\n";

void ArrayScript(benchmark::State& state) { run_script(state, kArrayScript, static_cast<std::size_t>(state.range(0))); }
BENCHMARK(ArrayScript)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The same twenty series, each computed by its own loop into its own vector.
struct Outputs {
  explicit Outputs(std::size_t n) : a(21, std::vector<double>(n)), a9(n), a19(n) {}
  std::vector<std::vector<double>> a;
  std::vector<std::uint8_t> a9, a19;
};

void compute_by_hand(const Bars& data, Outputs& out) {
  const std::size_t n = data.close.size();
  const auto& c = data.close;
  const auto& o = data.open;
  const auto& h = data.high;
  const auto& l = data.low;
  const auto& v = data.volume;
  auto& a = out.a;
  for (std::size_t i = 0; i < n; ++i) a[1][i] = (c[i] + o[i]) / 2;
  for (std::size_t i = 0; i < n; ++i) a[2][i] = h[i] - l[i];
  for (std::size_t i = 0; i < n; ++i) a[3][i] = a[2][i] / c[i];
  for (std::size_t i = 0; i < n; ++i) a[4][i] = c[i] * 1.01;
  for (std::size_t i = 0; i < n; ++i) a[5][i] = a[4][i] - a[1][i];
  for (std::size_t i = 0; i < n; ++i) a[6][i] = a[5][i] * a[5][i];
  for (std::size_t i = 0; i < n; ++i) a[7][i] = static_cast<double>(v[i]) * 0.001;
  for (std::size_t i = 0; i < n; ++i) a[8][i] = a[7][i] + a[3][i];
  for (std::size_t i = 0; i < n; ++i) out.a9[i] = c[i] > o[i];
  for (std::size_t i = 0; i < n; ++i) a[10][i] = out.a9[i] * a[2][i];
  for (std::size_t i = 0; i < n; ++i) a[11][i] = a[10][i] + a[6][i];
  for (std::size_t i = 0; i < n; ++i) a[12][i] = a[11][i] / 2;
  for (std::size_t i = 0; i < n; ++i) a[13][i] = h[i] + l[i];
  for (std::size_t i = 0; i < n; ++i) a[14][i] = a[13][i] / 2;
  for (std::size_t i = 0; i < n; ++i) a[15][i] = a[14][i] - a[1][i];
  for (std::size_t i = 0; i < n; ++i) a[16][i] = a[15][i] * 100;
  for (std::size_t i = 0; i < n; ++i) a[17][i] = a[16][i] + a[12][i];
  for (std::size_t i = 0; i < n; ++i) a[18][i] = a[17][i] - a[8][i];
  for (std::size_t i = 0; i < n; ++i) out.a19[i] = a[18][i] >= 0;
  for (std::size_t i = 0; i < n; ++i) a[20][i] = out.a19[i] * a[18][i];
  benchmark::DoNotOptimize(a[20].data());
  benchmark::DoNotOptimize(out.a19.data());
}

// New result vectors on every run, as the script makes new arrays.
void ArrayScriptBaseline(benchmark::State& state) {
  const Bars& data = bars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Outputs out(data.close.size());
    compute_by_hand(data, out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(ArrayScriptBaseline)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The arithmetic alone: result vectors allocated once.
void ArrayScriptBaselineReused(benchmark::State& state) {
  const Bars& data = bars(static_cast<std::size_t>(state.range(0)));
  Outputs out(data.close.size());
  for (auto _ : state) compute_by_hand(data, out);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(ArrayScriptBaselineReused)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// One loop over the bars computing all twenty values of a bar at once and
// storing each into its own new array (left uninitialised, as the script's
// arrays are): the inputs are read once and nothing but the results is
// written.
void ArrayScriptFused(benchmark::State& state) {
  const Bars& data = bars(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = data.close.size();
  for (auto _ : state) {
    std::vector<std::unique_ptr<double[]>> a(21);
    for (std::size_t k = 1; k <= 20; ++k)
      if (k != 9 && k != 19) a[k] = std::make_unique_for_overwrite<double[]>(n);
    auto a9 = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    auto a19 = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    const double* __restrict c = data.close.data();
    const double* __restrict o = data.open.data();
    const double* __restrict h = data.high.data();
    const double* __restrict l = data.low.data();
    const std::int64_t* __restrict v = data.volume.data();
    double* __restrict p[21];
    for (std::size_t k = 1; k <= 20; ++k) p[k] = a[k].get();
    std::uint8_t* __restrict p9 = a9.get();
    std::uint8_t* __restrict p19 = a19.get();
    for (std::size_t i = 0; i < n; ++i) {
      const double a1 = (c[i] + o[i]) / 2;
      const double a2 = h[i] - l[i];
      const double a3 = a2 / c[i];
      const double a4 = c[i] * 1.01;
      const double a5 = a4 - a1;
      const double a6 = a5 * a5;
      const double a7 = static_cast<double>(v[i]) * 0.001;
      const double a8 = a7 + a3;
      const std::uint8_t a9v = c[i] > o[i];
      const double a10 = a9v * a2;
      const double a11 = a10 + a6;
      const double a12 = a11 / 2;
      const double a13 = h[i] + l[i];
      const double a14 = a13 / 2;
      const double a15 = a14 - a1;
      const double a16 = a15 * 100;
      const double a17 = a16 + a12;
      const double a18 = a17 - a8;
      const std::uint8_t a19v = a18 >= 0;
      const double a20 = a19v * a18;
      p[1][i] = a1, p[2][i] = a2, p[3][i] = a3, p[4][i] = a4, p[5][i] = a5, p[6][i] = a6, p[7][i] = a7;
      p[8][i] = a8, p9[i] = a9v, p[10][i] = a10, p[11][i] = a11, p[12][i] = a12, p[13][i] = a13;
      p[14][i] = a14, p[15][i] = a15, p[16][i] = a16, p[17][i] = a17, p[18][i] = a18, p19[i] = a19v;
      p[20][i] = a20;
    }
    benchmark::DoNotOptimize(p[20]);
    benchmark::DoNotOptimize(p19);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(ArrayScriptFused)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// --- Element-wise built-ins ------------------------------------------------------------

const std::string kArrayCalls =
    "b1 = Max(C, O) - Min(H, L);\n"
    "b2 = IIf(C > O, C - O, O - C) * 0.5;\n"
    "b3 = sqrt(abs(C - O)) + b2;\n"
    "b4 = Max(b1, b3) / C;\n"
    "b5 = floor(C * 100) / 100 - C;\n"
    "b6 = IIf(b4 > 0.01, b5, -b5) + Min(b1, 0);\n";

void ArrayCalls(benchmark::State& state) { run_script(state, kArrayCalls, static_cast<std::size_t>(state.range(0))); }
BENCHMARK(ArrayCalls)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void ArrayCallsFused(benchmark::State& state) {
  const Bars& data = bars(static_cast<std::size_t>(state.range(0)));
  const std::size_t n = data.close.size();
  for (auto _ : state) {
    std::unique_ptr<double[]> b[6];
    for (auto& array : b) array = std::make_unique_for_overwrite<double[]>(n);
    const double* __restrict c = data.close.data();
    const double* __restrict o = data.open.data();
    const double* __restrict h = data.high.data();
    const double* __restrict l = data.low.data();
    double* __restrict b1 = b[0].get();
    double* __restrict b2 = b[1].get();
    double* __restrict b3 = b[2].get();
    double* __restrict b4 = b[3].get();
    double* __restrict b5 = b[4].get();
    double* __restrict b6 = b[5].get();
    for (std::size_t i = 0; i < n; ++i) {
      b1[i] = std::max(c[i], o[i]) - std::min(h[i], l[i]);
      b2[i] = (c[i] > o[i] ? c[i] - o[i] : o[i] - c[i]) * 0.5;
      b3[i] = std::sqrt(std::abs(c[i] - o[i])) + b2[i];
      b4[i] = std::max(b1[i], b3[i]) / c[i];
      b5[i] = std::floor(c[i] * 100) / 100 - c[i];
      b6[i] = (b4[i] > 0.01 ? b5[i] : -b5[i]) + std::min(b1[i], 0.0);
    }
    benchmark::DoNotOptimize(b6);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(ArrayCallsFused)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

const std::string kPerBarCalls =
    "s = 0;\n"
    "for (i = 1; i < BarCount; i++) s = s + Max(C[i] - O[i], 0) + abs(H[i] - L[i - 1]);\n";

void PerBarCalls(benchmark::State& state) { run_script(state, kPerBarCalls, static_cast<std::size_t>(state.range(0))); }
BENCHMARK(PerBarCalls)->Arg(100'000);

// The python program's own measure of the twenty statements (its start, the
// bars and the warm-up run not counted).
void ArrayScriptNumpy(benchmark::State& state) {
  time_python(state, "array_script.py", "the python program (with numpy) failed");
}
BENCHMARK(ArrayScriptNumpy)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zir
