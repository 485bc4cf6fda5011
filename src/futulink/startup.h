#pragma once
// futulink's process spine: the command line, the start-up sequence and the
// wait for the stop signal.
//
//   futulink [--host H] [--opend-port N] [--pub-port N] [--cmd-port N]
//            [--max-attempts N] [--bind ADDR] [--request-timeout-ms N]
//
// The launch token comes on file descriptor 3 (one line of at least 32
// bytes; common/bridge_intake/launch_token.h). Start-up, in this order:
// the OpenD connection (at most max_attempts attempts, 1 s apart), the
// command channel and publish queue, the ZeroMQ service (service.h), the
// shared client, the subscription registry, the state files under
// ~/.quenlor/runtime with their lock (futu_state.h), the brackets rebuilt
// from the broker's orders, then the push supervisor, the command loop, the
// timed scheduler and the push loop; then info "futulink started:
// opend={host:port} pub_port={p} cmd_port={c}".
//
// Exit status: 0 after SIGINT or SIGTERM (info "shutdown requested") or
// --help; 1 after "Error: {text}" on standard error (no token, OpenD not
// reached, a socket that cannot be bound, state files that cannot be
// opened); 2 after a usage error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace futulink {

struct Args {
  std::string host = "127.0.0.1";
  std::uint16_t opend_port = 11111;
  std::uint16_t pub_port = 8003;
  std::uint16_t cmd_port = 8004;
  std::uint32_t max_attempts = 5;
  std::string bind = "127.0.0.1";
  std::chrono::milliseconds request_timeout{15000};
};

struct HelpAsked {};
struct UsageError {
  std::string text;
};

std::variant<Args, HelpAsked, UsageError> parse_args(int argc, const char* const* argv);

std::string help_text();
std::string usage_text();

// The whole program after the command line: the exit status.
int run_futulink(const Args& args, std::string launch_token);

// main: logging, the command line, the token, run_futulink.
int futulink_main(int argc, char** argv);

}  // namespace futulink
