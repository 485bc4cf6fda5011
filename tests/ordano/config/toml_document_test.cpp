// Reading whole TOML documents: nesting is bounded however it is written,
// so a hostile config.toml or managed file ends in a located parse error
// instead of exhausting the stack; ordinary nesting still reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ordano/config/layer_stack.h"
#include "ordano/config/toml_value.h"

namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The parse error's text, or "" when the document reads.
std::string parse_failure(const std::string& text) {
  try {
    (void)ordano::parse_toml_document(text);
    return "";
  } catch (const ordano::TomlParseError& e) {
    return e.what();
  }
}

std::size_t depth_of(const ordano::TomlValue& value) {
  std::size_t deepest = 0;
  if (value.is_table()) {
    for (const auto& [key, member] : value.as_table()) deepest = std::max(deepest, depth_of(member));
  } else if (value.kind() == ordano::TomlValue::Kind::Array) {
    for (const auto& element : value.as_array()) deepest = std::max(deepest, depth_of(element));
  } else {
    return 0;
  }
  return deepest + 1;
}

TEST(TomlDocument, DeepNestingIsRefusedWithItsPlace) {
  constexpr int kDeep = 200000;
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"dotted key", repeated("a.", kDeep) + "a = 1\n"},
      {"table header", "[" + repeated("a.", kDeep) + "a]\n"},
      {"array of tables header", "[[" + repeated("a.", kDeep) + "a]]\n"},
      {"dotted key in an inline table", "x = { " + repeated("a.", kDeep) + "a = 1 }\n"},
      {"dotted keys under a deep header",
       "[" + repeated("h.", kDeep / 2) + "h]\n" + repeated("k.", kDeep / 2) + "k = 1\n"},
      {"inline tables with dotted keys",
       "x = " + repeated("{ a.a.a.a.a.a.a.a = ", 200) + "1" + repeated(" }", 200) + "\n"},
      {"quoted segments", "[" + repeated("\"q\".", kDeep) + "\"q\"]\n"},
      {"nested arrays", "a = " + repeated("[", kDeep) + "\n"},
  };
  for (const Case& c : cases) {
    const std::string message = parse_failure(c.text);
    EXPECT_NE(message.find("nested"), std::string::npos) << c.name << ": " << message.substr(0, 200);
    EXPECT_NE(message.find(" at line "), std::string::npos) << c.name << ": " << message.substr(0, 200);
  }
}

TEST(TomlDocument, OrdinaryNestingReads) {
  const std::string text =
      "[mcp_servers.docs.env]\nA = \"1\"\n"
      "[[profiles.p.list]]\nx.y.z = { a = [[1, 2], [3]], b.c = { d = \"#not a comment\" } }\n"
      "[\"quoted.key\".'with.dots']\nv = \"\"\"\n[not.a.header]\n\"\"\"\n" +
      repeated("k.", 60) + "k = 1\n";
  const ordano::TomlValue root = ordano::parse_toml_document(text);
  // The root, the two header tables and 60 tables of the dotted key.
  EXPECT_EQ(depth_of(root), 63u);
  EXPECT_EQ(root.find("quoted.key")->find("with.dots")->find("v")->as_string(), "[not.a.header]\n");
  EXPECT_EQ(root.find("mcp_servers")->find("docs")->find("env")->find("A")->as_string(), "1");
  // Dots inside strings, comments and values never count as nesting.
  EXPECT_EQ(parse_failure("a = \"" + repeated(".", 100000) + "\" # " + repeated(".", 100000) + "\n" + "b = [" +
                          repeated("1.5, ", 5000) + "1.5]\n"),
            "");
}

}  // namespace
