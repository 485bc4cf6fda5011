#pragma once
// Shared by the accounting tests: the fixture symbol index (SYM and NICK in
// USD, 8801.HK in HKD, the futures ES and NQ) loaded once per process, and
// the message of a runtime failure.
#include <gtest/gtest.h>

#include <string>

#include "support/paper_symbol_index.h"
#include "zir/error/interpreter_error.h"

namespace zir::accounting_test {

class FixtureIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test_support::use_paper_fixture_symbol_index()); }
};

// The message of the runtime error `f` throws (the full text of any other
// interpreter error), or "(no failure)".
template <class F>
std::string failure(F&& f) {
  try {
    f();
  } catch (const InterpreterError& error) {
    if (const auto* runtime = error.get_if<InterpreterError::Runtime>()) return runtime->message;
    return error.text();
  }
  return "(no failure)";
}

}  // namespace zir::accounting_test
