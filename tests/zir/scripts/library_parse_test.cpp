// Every script of the built-in library must parse, and (once the evaluator
// exists) run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zir/parser/parser.h"
#include "zir/scripts/scripts.h"

namespace zir {
namespace {

std::vector<std::string> library_keys() {
  std::vector<std::string> keys = Scripts().keys();
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (const char c : info.param) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name;
}

class LibraryScript : public ::testing::TestWithParam<std::string> {};

TEST_P(LibraryScript, Parses) {
  const std::string text = Scripts().get(GetParam());
  const ParseResult parsed = parse_statements(text);
  ASSERT_TRUE(parsed.ok()) << GetParam() << ": " << parsed.failure->text() << " at line " << parsed.failure->line
                           << " column " << parsed.failure->column;
  EXPECT_FALSE(parsed.statements.empty());
}

TEST_P(LibraryScript, RunsThroughTheEvaluator) {
  GTEST_SKIP() << "evaluator not built yet";
}

INSTANTIATE_TEST_SUITE_P(Library, LibraryScript, ::testing::ValuesIn(library_keys()), test_name);

}  // namespace
}  // namespace zir
