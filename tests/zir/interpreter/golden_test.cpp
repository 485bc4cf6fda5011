// Golden scripts: every tests/zir/interpreter/golden/NAME.zir runs over the
// fixture bars and its printed variables and error must equal NAME.expected.
//
// A file holds one or more cases separated by a line "// ---"; each case runs
// in a fresh evaluator. A case's lines "// golden: no-bars" (run without
// bars) and "// golden: trace" (record signal operands and print them)
// change how it runs. Set ZIR_GOLDEN_UPDATE=1 to rewrite the .expected files
// (then read every change before keeping it).
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "script_fixture.h"
#include "support/golden_files.h"

namespace zir::testing {
namespace {

namespace fs = std::filesystem;

using quenlor::golden::read_file;

fs::path golden_dir() { return fs::path(QUENLOR_SOURCE_DIR) / "tests" / "zir" / "interpreter" / "golden"; }

std::vector<std::string> split_cases(const std::string& text) {
  std::vector<std::string> cases(1);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "// ---") {
      cases.emplace_back();
    } else {
      cases.back() += line;
      cases.back() += '\n';
    }
  }
  return cases;
}

std::string run_case(const std::string& script) {
  const bool with_bars = script.find("// golden: no-bars") == std::string::npos;
  const bool trace = script.find("// golden: trace") != std::string::npos;
  ScriptRunner runner(with_bars);
  runner.context().signals().set_trace_enabled(trace);
  const std::optional<ZirError> error = runner.run(script);

  std::string out = runner.show_globals();
  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& [name, value] : runner.context().options())
    if (!name.starts_with("__")) options.emplace_back(name, show_value(value));
  std::sort(options.begin(), options.end());
  for (const auto& [name, value] : options) out += "option " + name + " = " + value + "\n";
  const auto& signals = runner.context().signals().trace().signal_operands();
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const auto& [signal, operands] = signals.at_position(i);
    for (const TraceOperand& operand : operands)
      out += "trace " + signal + " [" + std::to_string(operand.join) + "] " + operand.name + " = " +
             show_value(operand.value) + "\n";
  }
  if (error) out += "error:\n" + error->text();
  return out;
}

class GoldenScript : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenScript, PrintsExpectedVariablesAndErrors) {
  const fs::path script_path = golden_dir() / (GetParam() + ".zir");
  const fs::path expected_path = golden_dir() / (GetParam() + ".expected");
  const std::vector<std::string> cases = split_cases(read_file(script_path));
  std::string actual;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (i > 0) actual += "// ---\n";
    actual += run_case(cases[i]);
  }
  if (quenlor::golden::update_requested("ZIR_GOLDEN_UPDATE")) {
    quenlor::golden::write_expectation(expected_path, actual);
    return;
  }
  ASSERT_TRUE(fs::exists(expected_path)) << expected_path << " is missing";
  EXPECT_EQ(read_file(expected_path), actual) << "script " << script_path;
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenScript, ::testing::ValuesIn(quenlor::golden::script_names(golden_dir())),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace zir::testing
