// Tree values: equality, deep copies, names of enumerations, JSON form.
#include <gtest/gtest.h>

#include <cmath>

#include "tree_text.h"
#include "zir/parser/parser.h"
#include "zir/parser/syntax_tree_json.h"

namespace zir {
namespace {

// Parses one expression and moves the tree out of the local result. The text has to be a valid
// expression: the check records a failure but does not leave the function.
Expression parsed(const char* text) {
  ExpressionParseResult result = parse_expression(text);
  EXPECT_TRUE(result.ok()) << text;
  return std::move(*result.expression);
}

// Builds a literal without the parser, so a test can choose the stored alternative itself and use
// values such as NaN.
Expression literal(Literal value) { return Expression{Location{}, Expression::Literal{std::move(value)}}; }

// Calls compare equal across letter case because the parser stores their names in upper case.
// Variable names keep their case, so Foo and foo differ.
TEST(ExpressionEquality, IsStructuralAndIgnoresLocations) {
  EXPECT_EQ(parsed("a + f(b, 2)"), parsed("\n\n   a+F(b,2)"));
  EXPECT_FALSE(parsed("Foo") == parsed("foo"));
  EXPECT_FALSE(parsed("a + b") == parsed("a - b"));
  EXPECT_FALSE(parsed("f(a)") == parsed("f(a, b)"));
  EXPECT_FALSE(parsed("o.m(1)") == parsed("o.n(1)"));
  EXPECT_FALSE(parsed("x") == parsed("1")) << "different kinds never compare equal";
  // Index 0 of the literal holds integers and index 1 doubles. The alternative is part of the
  // value, so the integer 1 and the double 1.0 are different literals.
  EXPECT_FALSE(literal(Literal(std::in_place_index<0>, 1)) == literal(Literal(std::in_place_index<1>, 1.0)));
  // Doubles compare by the usual floating-point rules: the two zeros are equal, and NaN differs
  // even from itself.
  EXPECT_EQ(literal(Literal(std::in_place_index<1>, 0.0)), literal(Literal(std::in_place_index<1>, -0.0)));
  EXPECT_FALSE(literal(Literal(std::in_place_index<1>, NAN)) == literal(Literal(std::in_place_index<1>, NAN)));
  EXPECT_EQ(literal(NullLiteral{}), literal(NullLiteral{}));
  const Expression names{Location{}, Expression::NameList{{"a", "b"}}};
  EXPECT_EQ(names, names.clone());
  EXPECT_FALSE(names == (Expression{Location{}, Expression::NameList{{"a"}}}));
}

TEST(DeepCopy, CopiesEveryNodeAndLocationIncludingTheFile) {
  ParseResult result = parse_statements("while (a) { x = f(y)[1]; }\nswitch (k) { case 1: z; }");
  ASSERT_TRUE(result.ok());
  // tree_text prints line and column but no file, so the file name is set by hand here and
  // compared on its own below.
  result.statements[0].location.file = "script.zir";
  const StatementList copy = clone(result.statements);
  EXPECT_EQ(test::tree_text(copy, true), test::tree_text(result.statements, true));
  EXPECT_EQ(copy[0].location.file, "script.zir");
  // The while loop is stored as a For, with empty blocks standing in for init and update. The copy
  // must have these too, since they are read without a null check.
  const auto& loop = *copy[0].as<Statement::For>();
  EXPECT_TRUE(loop.init->is<Statement::Block>());
  EXPECT_TRUE(loop.update->is<Statement::Block>());
  // Equal text could also come from two trees sharing their nodes. Different addresses for the
  // body show that the copy owns its own.
  EXPECT_NE(loop.body.get(), result.statements[0].as<Statement::For>()->body.get());
}

TEST(Names, EnumerationsHaveTheirVariantNames) {
  EXPECT_EQ(to_string(ReservedVariable::GraphZOrder), "GraphZOrder");
  EXPECT_EQ(to_string(ReservedVariable::Null), "Null");
  EXPECT_EQ(operator_name(Operator::BitOrAssign), "BitOrAssign");
  EXPECT_EQ(binary_operator_spelling(Operator::And), "AND");
  EXPECT_EQ(binary_operator_spelling(Operator::BitXor), "^");
  // An operator that is not binary gives "?" as its spelling, and in the same way Assign gives a
  // strength of 0, below Or with 1.
  EXPECT_EQ(binary_operator_spelling(Operator::Negate), "?");
  EXPECT_EQ(binary_operator_strength(Operator::Power), 8);
  EXPECT_EQ(binary_operator_strength(Operator::Or), 1);
  EXPECT_EQ(binary_operator_strength(Operator::Assign), 0);
  EXPECT_TRUE(is_assignment_operator(Operator::Assign));
  EXPECT_FALSE(is_assignment_operator(Operator::PostDecrement));
  EXPECT_EQ(to_string(VariableScope::Local), "Local");
  EXPECT_EQ(to_string(StatementType::MultiAssignment), "MultiAssignment");
  EXPECT_EQ(to_string(ExpressionType::PropertyAccess), "PropertyAccess");
}

TEST(TreeJson, VariantsMembersAndNumbers) {
  // 1e999 is too large for a double and becomes infinity, which JSON cannot express, so null is
  // expected for it. 1.0 has to keep its fraction, or the text would look like that of an integer.
  const ParseResult result = parse_statements("x = 1.0 + 2.5e-3 + 1e999 + \"q\\\"\" + Null; break;");
  ASSERT_TRUE(result.ok());
  const std::string json = to_json(result.statements, JsonLayout::Compact);
  EXPECT_NE(json.find(R"({"Literal":{"Double":1.0}})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"Literal":{"Double":0.0025}})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"Literal":{"Double":null}})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"Literal":{"String":"q\""}})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"Literal":"Null"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("kind":"Break")"), std::string::npos) << json;
  // The start of the text pins the order of the members, location before kind and target first;
  // the "operator" check below shows that it closes the assignment.
  EXPECT_EQ(json.rfind(R"([{"location":{"line":1,"column":1,"file":null},"kind":{"Assignment":{"target":)", 0), 0u)
      << json;
  EXPECT_NE(json.find(R"(,"operator":"Assign"}})"), std::string::npos) << json;
}

TEST(TreeJson, PrettyLayout) {
  const ParseResult result = parse_statements("if (a) return;");
  ASSERT_TRUE(result.ok());
  // Pretty is the default layout. A location stays on one line in it, an empty list is written []
  // and a missing else branch is null rather than left out.
  EXPECT_EQ(to_json(result.statements),
            "[\n"
            "  {\n"
            "    \"location\": {\"line\": 1, \"column\": 1, \"file\": null},\n"
            "    \"kind\": {\n"
            "      \"If\": {\n"
            "        \"condition\": {\n"
            "          \"location\": {\"line\": 1, \"column\": 5, \"file\": null},\n"
            "          \"kind\": {\n"
            "            \"Identifier\": \"a\"\n"
            "          }\n"
            "        },\n"
            "        \"then_branch\": {\n"
            "          \"location\": {\"line\": 1, \"column\": 8, \"file\": null},\n"
            "          \"kind\": {\n"
            "            \"Return\": []\n"
            "          }\n"
            "        },\n"
            "        \"else_branch\": null\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "]");
}

TEST(TreeJson, EscapesControlCharactersAndBadBytes) {
  const Expression e{Location{1, 1, "a\"b"}, Expression::Identifier{std::string("x\x01\xFFy")}};
  EXPECT_EQ(to_json(e, JsonLayout::Compact),
            R"({"location":{"line":1,"column":1,"file":"a\"b"},"kind":{"Identifier":"x\u0001\ufffdy"}})");
}

}  // namespace
}  // namespace zir
