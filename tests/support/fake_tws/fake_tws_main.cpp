// fake-tws: a scriptable TWS on 127.0.0.1 speaking twslink's wire, for
// checks by hand and for the command-line tests (the script format is in
// fake_tws.h).
//
//   fake-tws --script FILE [--port N] [--log FILE]
//
// Prints {"port":P} once listening (port 0 or absent: a free one), then
// serves until SIGTERM or SIGINT. Exit status: 0 after a signal, 1 when the
// fake cannot start, 2 for a bad command line.
#include <iostream>
#include <memory>

#include "support/fake_program.h"
#include "support/fake_tws/fake_tws.h"

int main(int argc, char** argv) {
  return test_support::run_fake_program(
      argc, argv, "fake-tws", "fake-tws --script FILE [--port N] [--log FILE]", {"--script", "--log"}, {"--port"},
      [](const std::string& script, const test_support::FakeArguments& args,
         const std::optional<std::filesystem::path>& log) {
        auto fake = std::make_unique<quenlor::testing::FakeTws>(script, args.port("--port"), log);
        std::cout << "{\"port\":" << fake->port() << "}" << std::endl;
        return fake;
      });
}
