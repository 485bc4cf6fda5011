// fake-bridge: a scriptable bridge on 127.0.0.1 for checks by hand and for
// the command-line tests (the script format is in fake_bridge.h).
//
//   fake-bridge --script FILE [--pub-port N] [--cmd-port N] [--log FILE]
//
// Prints {"pub_port":P,"cmd_port":C} once both sockets are bound (ports 0 or
// absent: ephemeral), then serves until SIGTERM or SIGINT. Exit status: 0
// after a signal, 1 when the bridge cannot start, 2 for a bad command line.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_bridge/fake_bridge.h"
#include "support/fake_program.h"

namespace {

int usage(const std::string& problem) {
  std::cerr << "fake-bridge: " << problem
            << "\nusage: fake-bridge --script FILE [--pub-port N] [--cmd-port N] [--log FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> script_path;
  std::optional<std::string> log_path;
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) return usage("missing value after " + flag);
    const std::string& value = args[++i];
    if (flag == "--script") {
      script_path = value;
    } else if (flag == "--log") {
      log_path = value;
    } else if (flag == "--pub-port" || flag == "--cmd-port") {
      const std::optional<std::uint16_t> port = test_support::port_value(value);
      if (!port) return usage("bad port '" + value + "'");
      (flag == "--pub-port" ? pub_port : cmd_port) = *port;
    } else {
      return usage("unknown argument " + flag);
    }
  }
  if (!script_path) return usage("missing --script FILE");

  // Every thread the bridge starts inherits the blocked signals.
  test_support::StopSignals stop_signals;
  try {
    const std::optional<std::string> text = test_support::read_script(*script_path);
    if (!text) {
      std::cerr << "fake-bridge: cannot read " << *script_path << "\n";
      return 1;
    }
    quenlor::testing::FakeBridge bridge(*text, pub_port, cmd_port,
                                        log_path ? std::optional<std::filesystem::path>(*log_path) : std::nullopt);
    std::cout << "{\"pub_port\":" << bridge.pub_port() << ",\"cmd_port\":" << bridge.cmd_port() << "}" << std::endl;
    stop_signals.wait();
    bridge.stop();
  } catch (const std::exception& error) {
    std::cerr << "fake-bridge: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
