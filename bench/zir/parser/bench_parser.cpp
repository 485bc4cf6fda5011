// Parser throughput: a realistic ~200-line strategy and a 10,000-statement
// script, each beside a plain byte scan of the same text (the floor any
// parser pays to look at every byte) so the ratio shows the grammar's cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "zir/parser/parser.h"

namespace {

// One trading-system section (~40 lines) with its names numbered, so that a
// script of several sections has many distinct names like a real one.
std::string strategy_section(int n) {
  // Numbering keeps variables and functions of different sections apart, while Buy, Sell and the
  // position settings are shared by all of them.
  const std::string k = std::to_string(n);
  // A section is 39 lines and covers calls, a function with locals, a loop, nested conditions, a
  // switch and comments. The text is only parsed, never run, so what its names refer to does not
  // matter here.
  return "// Section " + k + ": trend filter, entries, exits and sizing.\n"
         "fast" + k + " = Param(\"Fast MA " + k + "\", 20, 5, 50, 1);\n"
         "slow" + k + " = Param(\"Slow MA " + k + "\", 100, 50, 250, 10);\n"
         "band" + k + " = Optimize(\"Band\", 2.5, 1, 4, 0.25);\n"
         "\n"
         "function Trend" + k + "(price, periods) {\n"
         "  local avgPrice, slope;\n"
         "  avgPrice = MA(price, periods);\n"
         "  slope = (avgPrice - Ref(avgPrice, -5)) / 5;\n"
         "  return price > avgPrice AND slope > 0;\n"
         "}\n"
         "\n"
         "upper" + k + " = BBandTop(C, slow" + k + ", band" + k + ");\n"
         "lower" + k + " = BBandBot(C, slow" + k + ", band" + k + ");\n"
         "signal" + k + " = Cross(MA(C, fast" + k + "), MA(C, slow" + k + ")) AND Trend" + k + "(C, slow" + k + ");\n"
         "exit" + k + " = Cross(MA(C, slow" + k + "), MA(C, fast" + k + ")) OR C < lower" + k + ";\n"
         "Buy = Buy OR signal" + k + ";\n"
         "Sell = Sell OR exit" + k + ";\n"
         "\n"
         "for (i = 1; i < BarCount; i++) {\n"
         "  if (signal" + k + "[i] && Volume[i] < 0.5 * MA(Volume, 20)[i]) {\n"
         "    signal" + k + "[i] = 0;\n"
         "  } else if (C[i] > upper" + k + "[i]) {\n"
         "    exit" + k + "[i] = 1;\n"
         "  }\n"
         "}\n"
         "\n"
         "switch (Month()) {\n"
         "  case 1: seasonal" + k + " = 1.1; break;\n"
         "  case 12: seasonal" + k + " = 0.9; break;\n"
         "  default: seasonal" + k + " = 1;\n"
         "}\n"
         "\n"
         "PositionScore = 100 - RSI(14) * seasonal" + k + ";\n"
         "PositionSize = -20 / (1 + ATR(20) / C);\n"
         "ApplyStop(stopTypeLoss, stopModePercent, 8, True);\n"
         "Plot(MA(C, fast" + k + "), \"Fast " + k + "\", colorBlue, styleLine);\n"
         "Plot(upper" + k + ", \"Upper " + k + "\", colorGreen, styleDashed);\n"
         "\n";
}

std::string realistic_strategy() {
  // These five lines and five sections of 39 make 200 lines. Setting Buy and Sell first gives the
  // sections' \"Buy = Buy OR ...\" a starting value.
  std::string script = "SetOption(\"InitialEquity\", 100000);\nSetOption(\"MaxOpenPositions\", 10);\n"
                       "SetTradeDelays(1, 1, 1, 1);\nBuy = Sell = 0;\n\n";
  for (int n = 1; n <= 5; ++n) script += strategy_section(n);
  return script;  // about 200 lines
}

std::string ten_thousand_statements() {
  std::string script;
  for (int i = 0; i < 10000; ++i) {
    // 100 is a multiple of 4, so a given number always meets the same case below: v0, v4 and v8
    // are assigned, v1 and v5 are tested. Names therefore repeat every 100 statements.
    const std::string k = std::to_string(i % 100);
    switch (i % 4) {
      // For i = 104 this gives \"v4 = MA(Close, 9) * 1.5 + Ref(High, -1);\".
      case 0: script += "v" + k + " = MA(Close, " + std::to_string(5 + i % 50) + ") * 1.5 + Ref(High, -1);\n"; break;
      case 1: script += "if (v" + k + " > Open AND Volume > 1000) { Buy = 1; } else { Sell = v" + k + " < Low; }\n"; break;
      case 2: script += "Plot(v" + k + ", \"v" + k + "\", colorRed, styleLine);\n"; break;
      // For i = 11 this writes to w11[4]. The trailing remark makes the parser skip a comment on
      // every fourth line.
      default: script += "w" + k + "[" + std::to_string(i % 7) + "] += (v" + k + " - Close) / Close; // ratio\n"; break;
    }
  }
  return script;
}

void parse(benchmark::State& state, const std::string& script) {
  for (auto _ : state) {
    // The result is created and destroyed inside the loop, so releasing the statements is timed
    // along with building them.
    zir::ParseResult result = zir::parse_statements(script);
    // A script that fails to parse is reported as an error, so stopping early cannot pass for
    // speed.
    if (!result) state.SkipWithError("script does not parse");
    benchmark::DoNotOptimize(result.statements.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
  // Both scripts end in a line break, so counting breaks counts lines.
  state.counters["lines"] = static_cast<double>(std::count(script.begin(), script.end(), '\n'));
}

// Baseline: find every line break, the least a parser must do per byte.
void scan(benchmark::State& state, const std::string& script) {
  for (auto _ : state) {
    std::size_t lines = 0;
    // After each hit ++p steps past the break, and the length shrinks to what is left. For
    // \"a\\nb\\n\" the hits are at 1 and 3; then p is at the end, the length is 0, memchr returns
    // null and the loop stops with 2.
    for (const char* p = script.data(); (p = static_cast<const char*>(
                                             std::memchr(p, '\n', script.data() + script.size() - p))) != nullptr;
         ++p) {
      ++lines;
    }
    // Without this use of the count the compiler could drop the whole scan.
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
}

// The script is built as an argument, before the timed loop starts, and the temporary lives until
// the call returns.
void BM_ParseRealisticStrategy(benchmark::State& state) { parse(state, realistic_strategy()); }
void BM_ScanRealisticStrategy(benchmark::State& state) { scan(state, realistic_strategy()); }
void BM_ParseTenThousandStatements(benchmark::State& state) { parse(state, ten_thousand_statements()); }
void BM_ScanTenThousandStatements(benchmark::State& state) { scan(state, ten_thousand_statements()); }

BENCHMARK(BM_ParseRealisticStrategy);
BENCHMARK(BM_ScanRealisticStrategy);
// Only this one reports in milliseconds, so compare it with its scan by bytes per second, not by
// the printed times.
BENCHMARK(BM_ParseTenThousandStatements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTenThousandStatements);

}  // namespace
