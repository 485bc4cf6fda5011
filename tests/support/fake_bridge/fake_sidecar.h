#pragma once
// A fake bridge program with a real bridge's command line and start-up
// rules, for the application's bridge control tests: the program the
// application starts in place of twslink (fake-twslink) or futulink
// (fake-futulink).
//
// It reads the launch token from descriptor 3 as the bridges do (one
// line, at least 32 bytes; else "Error: a launch token of at least 32 bytes
// must be given on file descriptor 3" on standard error, exit 1), then
// serves a FakeBridge (fake_bridge.h) on 127.0.0.1 at the ports given, with
// that token, until SIGTERM or SIGINT (exit 0).
//
// Environment:
//   QUENLOR_FAKE_BRIDGE_SCRIPT  the script: JSON text, or the path of a file
//                               holding it; fake_bridge.h's form plus
//       "stdout": [{"at_ms": N, "line": TEXT}, ...]   lines printed N ms after start
//       "stderr": [{"at_ms": N, "line": TEXT}, ...]
//       "exit":   {"at_ms": N, "code": C}             the program ends with C
//   QUENLOR_FAKE_BRIDGE_LOG     a file: first {"argv": [the arguments],
//                               "token_bytes": N, "token_sha256": HEX} (never
//                               the token), then the bridge's command lines.

#include <cstdint>
#include <string>
#include <vector>

namespace quenlor::testing {

struct FakeSidecarOptions {
  std::string bridge;  // "tws" or "futu"
  std::uint16_t pub_port = 0;
  std::uint16_t cmd_port = 0;
  std::vector<std::string> arguments;  // as given, for the log
};

// The program's exit status.
int run_fake_sidecar(const FakeSidecarOptions& options);

}  // namespace quenlor::testing
