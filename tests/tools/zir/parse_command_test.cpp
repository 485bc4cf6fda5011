// `zir parse` end to end: the tree as one line of JSON by default, indented
// with --pretty, valid UTF-8 whatever bytes the script holds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tool_test_support.h"

namespace {

using zir_tool_test::ScratchDir;
using zir_tool_test::zir;

TEST(ZirParse, OneLineByDefaultIndentedOnRequest) {
  const std::string script = "if (C > O) { x = (1 + 2) * 3; } else { y[2] = Ref(C, -1); }";
  const auto compact = zir({"parse", "-e", script});
  ASSERT_EQ(compact.exit_code, 0) << compact.err;
  EXPECT_EQ(compact.out.find('\n'), compact.out.size() - 1) << compact.out;

  for (const std::vector<std::string>& args : {std::vector<std::string>{"parse", "--pretty", "-e", script},
                                               std::vector<std::string>{"parse", "-e", script, "--pretty"}}) {
    const auto pretty = zir(args);
    ASSERT_EQ(pretty.exit_code, 0) << pretty.err;
    EXPECT_NE(pretty.out.find("\n  "), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(pretty.out), nlohmann::json::parse(compact.out));
  }

  // After -e the next word is the text, even when it reads --pretty.
  const auto text = zir({"parse", "-e", "--pretty"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("\"Identifier\":\"pretty\""), std::string::npos) << text.out;

  const ScratchDir dir("zir_parse_layout");
  const auto from_file = zir({"parse", dir.file("s.zir", script)});
  ASSERT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_EQ(from_file.out, compact.out);
}

TEST(ZirParse, UsageErrorsNameTheProblem) {
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"parse"}, "zir parse: missing FILE or -e TEXT\n"},
      {{"parse", "-e"}, "zir parse: -e needs a value\n"},
      {{"parse", "-e", "x = 1;", "-e", "y = 2;"}, "zir parse: option -e given twice\n"},
      {{"parse", "--compact", "-e", "x = 1;"}, "zir parse: unexpected argument '--compact'\n"},
      {{"parse", "a.zir", "b.zir"}, "zir parse: one FILE only, not 'a.zir' and 'b.zir'\n"},
      {{"parse", "a.zir", "-e", "x = 1;"}, "zir parse: give either FILE or -e TEXT\n"},
  };
  for (const auto& c : cases) {
    const auto run = zir(c.args);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_EQ(run.err.substr(0, c.first_line.size()), c.first_line) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// Indenting every nested level made the output grow with the square of the
// nesting depth; one line grows with the tree's size alone.
TEST(ZirParse, OutputGrowsLinearlyWithNesting) {
  const auto nested = [](int depth) {
    return "x = " + std::string(static_cast<std::size_t>(depth), '(') + "1" +
           std::string(static_cast<std::size_t>(depth), ')') + ";";
  };
  const auto shallow = zir({"parse", "-e", nested(60)});
  const auto deep = zir({"parse", "-e", nested(120)});
  ASSERT_EQ(shallow.exit_code, 0) << shallow.err;
  ASSERT_EQ(deep.exit_code, 0) << deep.err;
  EXPECT_LT(deep.out.size(), shallow.out.size() * 21 / 10);
}

TEST(ZirParse, InvalidUtf8BecomesReplacementCharacters) {
  const ScratchDir dir("zir_parse_utf8");
  const std::string file = dir.file("bytes.zir", "x = \"caf\xff\xe9\";\ny = \"\xc3\xa9t\xc3\xa9\"; // \xfe\n");
  for (const std::string layout : {"--pretty", ""}) {
    std::vector<std::string> args = {"parse", file};
    if (!layout.empty()) args.push_back(layout);
    const auto run = zir(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The JSON reader refuses text that is not UTF-8.
    const nlohmann::json tree = nlohmann::json::parse(run.out);
    const std::string dumped = tree.dump();
    EXPECT_NE(dumped.find("caf\xef\xbf\xbd\xef\xbf\xbd"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("\xc3\xa9t\xc3\xa9"), std::string::npos) << dumped;
  }
}

}  // namespace
