// fake-bridge: a scriptable bridge on 127.0.0.1 for checks by hand and for
// the command-line tests (the script format is in fake_bridge.h).
//
//   fake-bridge --script FILE [--pub-port N] [--cmd-port N] [--log FILE]
//
// Prints {"pub_port":P,"cmd_port":C} once both sockets are bound (ports 0 or
// absent: ephemeral), then serves until SIGTERM or SIGINT. Exit status: 0
// after a signal, 1 when the bridge cannot start, 2 for a bad command line.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_bridge/fake_bridge.h"

namespace {

int usage(const std::string& problem) {
  std::cerr << "fake-bridge: " << problem
            << "\nusage: fake-bridge --script FILE [--pub-port N] [--cmd-port N] [--log FILE]\n";
  return 2;
}

std::optional<std::uint16_t> port_value(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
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
      const std::optional<std::uint16_t> port = port_value(value);
      if (!port) return usage("bad port '" + value + "'");
      (flag == "--pub-port" ? pub_port : cmd_port) = *port;
    } else {
      return usage("unknown argument " + flag);
    }
  }
  if (!script_path) return usage("missing --script FILE");

  // The signals are taken by sigwait below, never by a handler; every thread
  // the bridge starts inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    std::ifstream in(*script_path, std::ios::binary);
    if (!in) {
      std::cerr << "fake-bridge: cannot read " << *script_path << "\n";
      return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    quenlor::testing::FakeBridge bridge(text.str(), pub_port, cmd_port,
                                        log_path ? std::optional<std::filesystem::path>(*log_path) : std::nullopt);
    std::cout << "{\"pub_port\":" << bridge.pub_port() << ",\"cmd_port\":" << bridge.cmd_port() << "}" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    bridge.stop();
  } catch (const std::exception& error) {
    std::cerr << "fake-bridge: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
