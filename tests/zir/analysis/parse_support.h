#pragma once
// Parsing helpers for the analysis tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zir/parser/parser.h"

namespace zir::testing {

// The statements of a script that must parse.
inline StatementList parse_ok(std::string_view script) {
  ParseResult parsed = parse_statements(script);
  EXPECT_TRUE(parsed.ok()) << "script does not parse: " << script << '\n'
                           << (parsed.failure ? parsed.failure->text() : std::string());
  return std::move(parsed.statements);
}

// The expression of a script made of one expression statement ("x;").
inline Expression parse_expression(std::string_view expression) {
  std::string script(expression);
  script += ';';
  StatementList statements = parse_ok(script);
  if (statements.size() != 1 || !statements[0].is<Statement::ExpressionStatement>()) {
    ADD_FAILURE() << "not a single expression statement: " << script;
    return Expression{};
  }
  return std::move(statements[0].as<Statement::ExpressionStatement>()->expression);
}

}  // namespace zir::testing
