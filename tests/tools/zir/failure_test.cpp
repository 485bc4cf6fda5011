// Whatever goes wrong inside a subcommand, the tool ends with a clear
// message and exit code 3, never an abort.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
