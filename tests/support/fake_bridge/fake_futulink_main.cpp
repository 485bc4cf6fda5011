// fake-futulink: a fake futulink with futulink's command line and
// launch-token rule (fake_sidecar.h), for the application's Futu bridge
// control tests.
//
//   fake-futulink --host H --opend-port N --pub-port P --cmd-port C   (the token on descriptor 3)
//
// The flags in any order, each once; the host is only logged. Exit status:
// 0 after SIGTERM or SIGINT, 1 without a token or when the bridge cannot
// start, 2 for a bad command line, or the script's "exit".
#include <charconv>
#include <cstdio>
#include <map>
#include <string>

#include "support/fake_bridge/fake_sidecar.h"

namespace {

bool port_of(const std::string& value, std::uint16_t& port) {
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  if (error != std::errc() || end != value.data() + value.size() || parsed == 0 || parsed > 65535) return false;
  port = static_cast<std::uint16_t>(parsed);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  quenlor::testing::FakeSidecarOptions options;
  options.bridge = "futu";
  std::map<std::string, std::string> given;
  bool good = argc % 2 == 1;
  for (int i = 1; good && i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    good = (flag == "--host" || flag == "--opend-port" || flag == "--pub-port" || flag == "--cmd-port") &&
           given.emplace(flag, argv[i + 1]).second;
  }
  std::uint16_t opend = 0;
  good = good && given.contains("--pub-port") && given.contains("--cmd-port") &&
         port_of(given["--pub-port"], options.pub_port) && port_of(given["--cmd-port"], options.cmd_port) &&
         (!given.contains("--opend-port") || port_of(given["--opend-port"], opend));
  if (!good) {
    std::fputs("usage: fake-futulink --host H --opend-port N --pub-port P --cmd-port C\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  return quenlor::testing::run_fake_sidecar(options);
}
