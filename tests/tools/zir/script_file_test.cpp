// Every subcommand that reads a script reads only a regular file, and only
// up to the script size limit, and says why it refuses one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace {

using zir_tool_test::ScratchDir;
using zir_tool_test::zir;

// The commands that read a script file, with the exit code each gives for a
// file it cannot read.
struct ScriptReader {
  std::vector<std::string> args_before;  // the script path comes next
  std::vector<std::string> args_after;
  int unreadable_exit;
};

const std::vector<ScriptReader>& script_readers() {
  static const std::vector<ScriptReader> readers = {
      {{"parse"}, {}, 1},
      {{"doctor"}, {}, 2},
      {{"run"}, {"--data", std::string(QUENLOR_SOURCE_DIR) + "/data/market", "--ticker", "SYM"}, 1},
  };
  return readers;
}

test_support::ToolRun read_with(const ScriptReader& reader, const std::string& path) {
  std::vector<std::string> args = reader.args_before;
  args.push_back(path);
  args.insert(args.end(), reader.args_after.begin(), reader.args_after.end());
  return zir(args);
}

TEST(ZirScriptFile, RefusesWhatIsNotARegularFileOrTooLarge) {
  const ScratchDir dir("zir_script_file");
  const std::string fifo = dir.path("pipe.zir");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: one byte over the default limit, without writing 16 MB.
  const std::string large = dir.file("large.zir", "");
  std::filesystem::resize_file(large, 16 * 1024 * 1024 + 1);

  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {dir.path(""), "it is a directory, not a regular file"},
      {"/dev/zero", "not a regular file (a device, pipe or socket)"},
      // Opening a pipe that nobody writes must not hang.
      {fifo, "not a regular file (a device, pipe or socket)"},
      {large, "the file is 16777217 bytes, above the script size limit of 16777216 bytes (QUENLOR_MAX_SCRIPT_BYTES)"},
      {dir.path("missing.zir"), "No such file or directory"},
  };
  for (const ScriptReader& reader : script_readers()) {
    for (const auto& c : cases) {
      const auto run = read_with(reader, c.path);
      EXPECT_EQ(run.exit_code, reader.unreadable_exit) << reader.args_before[0] << " " << c.path;
      EXPECT_EQ(run.err, "zir " + reader.args_before[0] + ": cannot read " + c.path + ": " + c.says + "\n");
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(ZirScriptFile, TheSizeLimitIsASetting) {
  const ScratchDir dir("zir_script_limit");
  const std::string script = "x = 1;\n";
  const std::string file = dir.file("s.zir", script);

  ::setenv("QUENLOR_MAX_SCRIPT_BYTES", std::to_string(script.size()).c_str(), 1);
  EXPECT_EQ(zir({"parse", file}).exit_code, 0);
  ::setenv("QUENLOR_MAX_SCRIPT_BYTES", std::to_string(script.size() - 1).c_str(), 1);
  auto run = zir({"parse", file});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "zir parse: cannot read " + file +
                         ": the file is 7 bytes, above the script size limit of 6 bytes (QUENLOR_MAX_SCRIPT_BYTES)\n");
  for (const char* invalid : {"0", "-5", "16MB", "1e6"}) {
    ::setenv("QUENLOR_MAX_SCRIPT_BYTES", invalid, 1);
    run = zir({"doctor", file});
    EXPECT_EQ(run.exit_code, 2) << invalid;
    EXPECT_EQ(run.err, "zir doctor: cannot read " + file +
                           ": QUENLOR_MAX_SCRIPT_BYTES must be a whole number of bytes above 0, not '" + invalid +
                           "'\n");
  }
  ::unsetenv("QUENLOR_MAX_SCRIPT_BYTES");
}

// A file whose size the kernel reports as 0 is read to its end, within the
// limit all the same.
TEST(ZirScriptFile, FilesLongerThanTheirReportedSizeStillStopAtTheLimit) {
  ::setenv("QUENLOR_MAX_SCRIPT_BYTES", "64", 1);
  const auto run = zir({"parse", "/proc/self/status"});
  ::unsetenv("QUENLOR_MAX_SCRIPT_BYTES");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "zir parse: cannot read /proc/self/status: the file is over 64 bytes, above the script size "
                     "limit of 64 bytes (QUENLOR_MAX_SCRIPT_BYTES)\n");
}

}  // namespace
