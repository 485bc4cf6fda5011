// fake-bridge: a scriptable bridge on 127.0.0.1 for checks by hand and for
// the command-line tests (the script format is in fake_bridge.h).
//
//   fake-bridge --script FILE [--pub-port N] [--cmd-port N] [--log FILE]
//
// Prints {"pub_port":P,"cmd_port":C} once both sockets are bound (ports 0 or
// absent: ephemeral), then serves until SIGTERM or SIGINT. Exit status: 0
// after a signal, 1 when the bridge cannot start, 2 for a bad command line.
#include <iostream>
#include <memory>

#include "support/fake_bridge/fake_bridge.h"
#include "support/fake_program.h"

int main(int argc, char** argv) {
  return test_support::run_fake_program(
      argc, argv, "fake-bridge", "fake-bridge --script FILE [--pub-port N] [--cmd-port N] [--log FILE]",
      {"--script", "--log"}, {"--pub-port", "--cmd-port"},
      [](const std::string& script, const test_support::FakeArguments& args,
         const std::optional<std::filesystem::path>& log) {
        auto bridge =
            std::make_unique<quenlor::testing::FakeBridge>(script, args.port("--pub-port"), args.port("--cmd-port"), log);
        std::cout << "{\"pub_port\":" << bridge->pub_port() << ",\"cmd_port\":" << bridge->cmd_port() << "}"
                  << std::endl;
        return bridge;
      });
}
