// Golden scripts: every golden/NAME.zir is parsed and its tree JSON (or the
// rendered parse error) compared with golden/NAME.expected. Run with
// ZIR_UPDATE_GOLDEN=1 to rewrite the expectations, then review the diff.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "support/golden_files.h"
#include "zir/parser/parser.h"
#include "zir/parser/syntax_tree_json.h"

namespace zir {
namespace {

namespace fs = std::filesystem;

using quenlor::golden::read_file;

fs::path golden_dir() { return fs::path(QUENLOR_SOURCE_DIR) / "tests" / "zir" / "parser" / "golden"; }

// What `zir parse --pretty` prints for a script (without a file name in errors).
std::string parse_output(const std::string& source) {
  const ParseResult result = parse_statements(source);
  if (!result) return to_parser_error(*result.failure, source).text();
  return to_json(result.statements) + "\n";
}

class GoldenScript : public testing::TestWithParam<std::string> {};

TEST_P(GoldenScript, MatchesExpectation) {
  const fs::path script = golden_dir() / (GetParam() + ".zir");
  const fs::path expected_path = golden_dir() / (GetParam() + ".expected");
  const std::string actual = parse_output(read_file(script));
  if (quenlor::golden::update_requested("ZIR_UPDATE_GOLDEN")) {
    quenlor::golden::write_expectation(expected_path, actual);
    return;
  }
  ASSERT_TRUE(fs::exists(expected_path)) << "missing " << expected_path;
  EXPECT_EQ(actual, read_file(expected_path));
}

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenScript, testing::ValuesIn(quenlor::golden::script_names(golden_dir())), test_name);

}  // namespace
}  // namespace zir
