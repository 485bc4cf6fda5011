#pragma once
// Helpers of the tests of the tools that run strategies: the bundled sample
// data as the working folder (the CSV provider's data_dir must lie under
// it), its symbol index (so the sample stocks have a currency), the
// evaluator's functions, and a context without a resolver.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"
#include "zir/instruments/reference_tables.h"
#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/toolserver_test_support.h"

namespace tool_testing {

using quenlor::jsonrpc::Json;
using toolserver_testing::parse;
using toolserver_testing::run_to_end;

inline std::filesystem::path source_dir() { return std::filesystem::path(QUENLOR_SOURCE_DIR); }

// Runs each test from the source folder with the sample symbol index.
class SampleDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", (source_dir() / "data/reference/symbol_search_index.json").c_str(), 1);
    zir::reload_local_symbol_index();
    zir::install_function_library();
    zir::install_backtester_factory();
  }
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(source_dir());
    context_.config = &config_;
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::filesystem::path previous_;
  zir::toolserver::ServerConfig config_;
  zir::toolserver::ToolContext context_;
};

// The outermost message of a tool's failure ("" when it succeeds).
template <class F>
std::string tool_error_of(F&& call) {
  try {
    call();
  } catch (const zir::toolserver::ToolError& error) {
    return error.what();
  }
  return "";
}

}  // namespace tool_testing
