// Whatever goes wrong inside a subcommand, the tool ends with a clear
// message and exit code 3, never an abort.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/bounded_child.h"
#include "tool_test_support.h"

namespace {

using zir_tool_test::ScratchDir;
using zir_tool_test::zir;

TEST(ZirToolFailure, OutOfMemoryIsAClearErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator reserves more address space than the limit this test sets";
#else
  const ScratchDir dir("zir_out_of_memory");
  std::string script;
  for (int i = 0; i < 1'000'000; ++i) script += "x = 1;\n";
  const std::string file = dir.file("many.zir", script);
  // The tree of a million statements needs far more than 300 MB.
  const auto run = test_support::run_tool(
      "/bin/sh", {"-c", "ulimit -v 300000 && exec \"$0\" \"$@\"", ZIR_TOOL, "parse", file});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "zir parse: out of memory; the input is too large for this machine's memory\n");
#endif
}

// An operation line larger than the tool's memory is refused as too long
// once it passes the longest line taken; read whole first, it failed the
// input stream, which read as the end of the input: exit 0, nothing said.
TEST(ZirToolFailure, AnOperationLineLargerThanMemoryIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator reserves more address space than the limit this test sets";
#else
  const auto run = test_support::run_tool(
      "/bin/sh",
      {"-c", "head -c 600000000 /dev/zero | tr '\\0' x | (ulimit -v 500000 && exec \"$0\" live broker)", ZIR_TOOL});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.err, "zir live broker: line 1: line too long\n");
  EXPECT_TRUE(run.out.empty());
#endif
}

TEST(ZirToolFailure, ValuesPastTheMemoryLimitEndTheRunBeforeTheyExhaustTheMachine) {
  // Twenty statements that each keep 20,000 copies of the closes side by
  // side (160 MB over the 1,000 bars asked for): each alone is far below
  // the work limit; together they pass the 2 GiB memory limit in the
  // fourteenth, which ends the run while the tool has used under 2.5 GB.
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory is not the tool's";
  const ScratchDir dir("zir_memory_limit");
  std::string args = "C";
  for (int i = 1; i < 20'000; ++i) args += ", C";
  std::string script;
  for (int i = 1; i <= 20; ++i) script += "x" + std::to_string(i) + " = CONCAT(" + args + ");\n";
  const std::string file = dir.file("concat.zir", script);
  const std::string data = std::string(QUENLOR_SOURCE_DIR) + "/data/market";
  test_support::ToolRun tool;
  const test_support::BoundedRun run = test_support::run_bounded(
      [&] {
        tool = zir({"run", file, "--data", data, "--ticker", "ACME", "--from", "2020-01-01", "--to", "2023-12-31"});
        return std::to_string(tool.exit_code) + "\n" + tool.err;
      },
      {.address_space = 0, .seconds = 120});
  ASSERT_TRUE(run.finished) << run.failure;
  EXPECT_THAT(run.result, ::testing::StartsWith("1\n"));
  EXPECT_THAT(run.result, ::testing::HasSubstr("more than the memory limit of 2147483648 bytes (max_memory_bytes)"));
  EXPECT_LT(run.max_rss_bytes, std::uint64_t{2500} << 20);
}

}  // namespace
