// Large scripts: the doctor's memory follows the size of the script, not the
// number of variables times the causes each one carries, and the reports of
// scripts that hit every truncation stay exactly what they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "support/bounded_child.h"
#include "zir/doctor/doctor.h"
#include "zir/parser/parser.h"

namespace zir::doctor {
namespace large_script {

// `lines` assignments, each from the previous variable and a look-ahead
// read, in the order `first` + previous + `second`; a Buy every `sink_every`
// lines reads the chain so far.
std::string chain_script(int lines, const std::string& shape, int sink_every) {
  std::string text = "v0 = Close;\n";
  text.reserve(static_cast<std::size_t>(lines) * 32);
  for (int i = 1; i <= lines; ++i) {
    const std::string previous = "v" + std::to_string(i - 1);
    std::string value = shape;
    value.replace(value.find('@'), 1, previous);
    text.append("v").append(std::to_string(i)).append(" = ").append(value).append(";\n");
    if (sink_every > 0 && i % sink_every == 0) text.append("Buy = v").append(std::to_string(i)).append(" > 0;\n");
  }
  return text;
}

// Stop levels each built from the current price and the one before, so every
// level is a candidate that carries all earlier ones; an exit reads some.
std::string stop_chain_script(int levels, int exit_every) {
  std::string text = "Buy = Cross(C, MA(C, 20));\ns0 = Close * 0.9;\n";
  for (int i = 1; i <= levels; ++i) {
    text.append("s").append(std::to_string(i)).append(" = Close - s").append(std::to_string(i - 1)).append(";\n");
    if (exit_every > 0 && i % exit_every == 0) text.append("Sell = C < s").append(std::to_string(i)).append(";\n");
  }
  return text;
}

// Many separate stop levels, each reaching its own exit.
std::string many_exits_script(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) {
    const std::string name = "stop" + std::to_string(i);
    text.append(name).append(" = Close * 0.95;\nSell = C < ").append(name).append(";\n");
  }
  return text;
}

// One value folding in `causes` reads ahead, then `sinks` signals.
std::string many_causes_script(int causes, int sinks) {
  std::string text = "x = 0;\n";
  for (int i = 1; i <= causes; ++i) text.append("x = x + Ref(Close, ").append(std::to_string(i)).append(");\n");
  for (int i = 0; i < sinks; ++i) text += "Buy = x > 0;\n";
  return text;
}

// Functions that each call the one below ten times: following them all
// would take 10^7 calls.
std::string fan_out_script() {
  std::string text = "function f0(a) { return Ref(a, 1); }\n";
  for (int level = 1; level <= 7; ++level) {
    text += "function f" + std::to_string(level) + "(a) { return ";
    for (int i = 0; i < 10; ++i) text.append(i ? " + f" : "f").append(std::to_string(level - 1)).append("(a)");
    text += "; }\n";
  }
  return text + "x = Ref(Close, 1);\nBuy = f7(Close) > 0;\nSell = x;\n";
}

// Branches and loops that copy, join and carry long taints.
std::string branches_and_loops_script(int variables) {
  // Each pass over this loop carries the leak one variable further.
  std::string text = "for (i = 0; i < 3; i++) { ";
  for (int i = 12; i > 0; --i) text += "a" + std::to_string(i) + " = a" + std::to_string(i - 1) + "; ";
  text += "a0 = Ref(Close, 1); }\nt = a12;\nfor (k = 1; k < 70; k++) { t = t + Ref(Close, 1); }\n";
  text += "x0 = Ref(Close, 1) + Ref(Close, 2) + Ref(Close, 3) + Ref(Close, 4) + Ref(Close, 5);\n";
  for (int i = 1; i <= variables; ++i) {
    const std::string name = "x" + std::to_string(i);
    const std::string previous = "x" + std::to_string(i - 1);
    text += "if (C > Ref(C, " + std::to_string(i % 7 + 1) + ")) " + name + " = " + previous + " + t; else " + name +
            " = " + previous + ";\n";
    text += "for (j = 0; j < 3; j++) { y" + std::to_string(i) + "[j] = " + name + "[j + 1]; }\n";
    if (i % 50 == 0) text += "Filter = " + name + ";\nPlot(y" + std::to_string(i) + ", \"y\", 1);\n";
  }
  return text + "Sell = x" + std::to_string(variables) + ";\n";
}

std::uint64_t fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string report_json(const std::string& script) {
  DoctorOptions options;
  options.check_missing_stop_loss = true;
  options.check_missing_backtest_config = true;
  DoctorResult result = run_doctor(script, "large", options);
  if (const auto* error = std::get_if<ZirError>(&result)) return "error: " + error->text();
  return to_json(std::get<DoctorReport>(result), 2);
}

// The reports' JSON texts, by length and digest, as the doctor wrote them
// when every variable kept its own copy of its causes and stop levels.
TEST(LargeScript, ReportsStayTheSameWhateverTheyHit) {
  const struct {
    const char* name;
    std::string script;
    const char* truncation;  // a text the report must hold
    std::size_t length;
    std::uint64_t digest;
  } cases[] = {
      {"chain: the previous variable, then a read ahead", chain_script(50000, "@ + Ref(Close, 1)", 5000),
       "combines more than 64", 3991863, 0x6c0b5398590d3a25ull},
      {"chain: a read ahead, then the previous variable", chain_script(20000, "Ref(Close, 1) + @", 2500),
       "combines more than 64", 3458124, 0x1d2c6ddb959b6d64ull},
      {"chain through calls", chain_script(3000, "Max(@, Ref(Close, 2)) * Zig(C, 5)", 1000), "combines more than 64",
       1401123, 0xb6dd8939616b2b8full},
      {"many causes, many sinks (finding count)", many_causes_script(60, 40),
       "the report stops after 1000 look-ahead findings", 5689812, 0x078f483643a16768ull},
      {"many causes, one sink (taint size)", many_causes_script(500, 2), "combines more than 64", 778639,
       0x00a8d1cf356f7c43ull},
      {"calls past the work budget", fan_out_script(), "used up the work budget", 7723, 0x836d3e65f92f3a3dull},
      {"branches and loops", branches_and_loops_script(400), "still changed after 8 passes", 7611154,
       0xefd66f7705249e40ull},
      {"stop levels carrying earlier ones", stop_chain_script(3000, 500), "stop.trail.manual_price_level", 129648,
       0x1793104de410166cull},
      {"stop levels past the finding limit", many_exits_script(1100), "Stop-loss analysis truncated", 1050241,
       0xf2ba2f9a6849b5bbull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string json = report_json(c.script);
    EXPECT_NE(json.find(c.truncation), std::string::npos);
    EXPECT_EQ(json.size(), c.length);
    EXPECT_EQ(fnv1a(json), c.digest);
  }
}

// 50,000 lines of about 30 bytes, each copying the previous variable and
// adding a read ahead: parsing takes some 60 MB, and the analysis may add
// little to it.
TEST(LargeScript, AChainOfCopiesTakesMemoryInProportionToTheScript) {
  const struct {
    const char* name;
    std::string script;
  } cases[] = {
      {"the previous variable, then a read ahead", chain_script(50000, "@ + Ref(Close, 1)", 0)},
      {"a read ahead, then the previous variable", chain_script(50000, "Ref(Close, 1) + @", 0)},
      {"stop levels", stop_chain_script(30000, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::BoundedRun run = test_support::run_bounded(
        [&] { return report_json(c.script).substr(0, 40); },
        {.address_space = test_support::address_space_bytes_now() + (3072u << 20), .seconds = 120});
    ASSERT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.result.substr(0, 1), "{");
    if (!test_support::kThreadSanitized) {
      // Copies of every variable's causes took 330 MB here, and 180 MB for
      // the stop levels. AddressSanitizer's redzones and quarantine hold
      // several times what the analysis itself does.
      EXPECT_LT(run.max_rss_bytes, (test_support::kSanitized ? 768u : 160u) << 20)
          << (run.max_rss_bytes >> 20) << " MB";
    }
  }
}

}  // namespace large_script
}  // namespace zir::doctor
