// The engine program itself: its versions, what it links, and how it ends.
#include <gtest/gtest.h>

#include "common/process/process.h"
#include "sqlengine/frame.h"
#include "sql_test_support.h"

namespace {

namespace process = quenlor::process;

// Runs the built engine program as a process of its own, without the store's client in between.
// run_output collects what a shell command prints, for the version line and the list of linked
// libraries. exit_code_with_input writes raw bytes to the program's standard input, closes it and
// returns the exit code, which tells a normal end from a refused start or bad input.
std::string run_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The engine with `input` on its standard input: its exit code.
int exit_code_with_input(const std::string& input, std::vector<std::string> args = {}) {
  process::SpawnRequest request;
  request.program = QUENLOR_SQLCIPHER_PROGRAM;
  request.args = std::move(args);
  request.stdin_stream = process::Stdio::pipe();
  request.stdout_stream = process::Stdio::null();
  request.stderr_stream = process::Stdio::null();
  process::Child child = process::spawn(request);
  {
    // The inner block closes the write end before the wait; otherwise an engine waiting for more
    // input would never see its end.
    process::UniqueFd in = child.take_stdin();
    if (!input.empty()) [[maybe_unused]] auto written = ::write(in.get(), input.data(), input.size());
  }
  const auto status = child.wait_until(process::Clock::now() + std::chrono::seconds(10));
  // An engine still running after 10 seconds is killed, and -1 matches none of the codes the tests
  // expect.
  if (!status) {
    child.kill_group(SIGKILL);
    return -1;
  }
  return process::exit_code_of(*status);
}

TEST(EngineProgram, PrintsBothVersionsAndLinksNoSystemSqlite) {
  EXPECT_EQ(run_output(std::string(QUENLOR_SQLCIPHER_PROGRAM) + " --version"),
            "quenlor-sqlcipher: SQLite 3.15.2, SQLCipher 3.4.1\n");
  const std::string libraries = run_output("ldd " + std::string(QUENLOR_SQLCIPHER_PROGRAM));
  EXPECT_NE(libraries.find("libsqlcipher"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libsqlite3"), std::string::npos) << libraries;
}

TEST(EngineProgram, EndsAtTheEndOfItsInputAndOnABrokenFrame) {
  const std::string request = R"({"id":1,"op":"close","pool":9})";
  EXPECT_EQ(exit_code_with_input(quenlor::sqlengine::encode_frame(request)), 0);
  // Taken as a four-byte length in either byte order, this announces about 2 GiB or more, and no
  // body follows.
  std::string oversized = "\x7f\xff\xff\xff";
  EXPECT_EQ(exit_code_with_input(oversized), 2);
  // Started by someone other than the parent it names, it does not run.
  EXPECT_EQ(exit_code_with_input("", {"--parent-pid", "1"}), 1);
  EXPECT_EQ(exit_code_with_input("", {"--bogus"}), 2);
}

}  // namespace
