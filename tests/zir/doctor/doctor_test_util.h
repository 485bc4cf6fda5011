/*
 * Turns script text into statements or a report, and findings into rule names. A script that does
 * not parse is recorded as a test failure, not thrown.
 */
#pragma once
// Helpers shared by the doctor tests.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zir/doctor/doctor.h"
#include "zir/parser/parser.h"

namespace zir::doctor::testing {

inline StatementList parse_or_fail(std::string_view text) {
  ParseResult parsed = parse_statements(text);
  EXPECT_TRUE(parsed.ok()) << (parsed.failure ? parsed.failure->text() : std::string()) << "\n" << text;
  // EXPECT does not stop the test, so this also returns whatever statements a failed parse left.
  return std::move(parsed.statements);
}

inline DoctorReport report_of(std::string_view text, const DoctorOptions& options = {}) {
  DoctorResult result = run_doctor(text, "test", options);
  // ADD_FAILURE does not leave the function, hence the empty report for the caller to go on with.
  if (auto* error = std::get_if<ZirError>(&result)) {
    ADD_FAILURE() << error->text() << "\n" << text;
    return {};
  }
  return std::get<DoctorReport>(std::move(result));
}

inline std::vector<std::string> rules_of(const std::vector<DoctorFinding>& findings) {
  std::vector<std::string> rules;
  for (const DoctorFinding& finding : findings) rules.push_back(finding.rule);
  return rules;
}

}  // namespace zir::doctor::testing
