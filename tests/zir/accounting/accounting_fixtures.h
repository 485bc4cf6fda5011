#pragma once
// Shared by the accounting tests: the fixture symbol index (SYM and NICK in
// USD, 8801.HK in HKD, the futures ES and NQ) loaded once per process, and
// the message of a runtime failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "zir/error/interpreter_error.h"
#include "zir/instruments/reference_tables.h"

namespace zir::accounting_test {

class FixtureIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool loaded = [] {
      const std::filesystem::path path =
          std::filesystem::path(QUENLOR_SOURCE_DIR) / "tests" / "fixtures" / "paper" / "symbol_index.json";
      ::setenv("QUENLOR_SYMBOL_INDEX_FILE", path.c_str(), 1);
      return reload_local_symbol_index().replaced;
    }();
    ASSERT_TRUE(loaded);
  }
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
