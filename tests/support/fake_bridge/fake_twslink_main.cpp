// fake-twslink: a fake twslink with twslink's command line and launch-token
// rule (fake_sidecar.h), for the application's TWS bridge control tests.
//
//   fake-twslink HOST TWS_PORT PUB_PORT CMD_PORT   (the token on descriptor 3)
//
// Exit status: 0 after SIGTERM or SIGINT, 1 without a token or when the
// bridge cannot start, 2 for a bad command line, or the script's "exit".
#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_bridge/fake_sidecar.h"

namespace {

bool port_of(const char* text, std::uint16_t& port) {
  const std::string value(text);
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (error != std::errc() || end != value.data() + value.size() || parsed == 0 || parsed > 65535) return false;
  port = static_cast<std::uint16_t>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  quenlor::testing::FakeSidecarOptions options;
  options.bridge = "tws";
  if (argc != 5 || !port_of(argv[3], options.pub_port) || !port_of(argv[4], options.cmd_port)) {
    std::fputs("usage: fake-twslink HOST TWS_PORT PUB_PORT CMD_PORT\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  return quenlor::testing::run_fake_sidecar(options);
}
