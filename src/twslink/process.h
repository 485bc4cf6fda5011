#pragma once
// The twslink process: its command line and the connection loop.
//
//   twslink [HOST [TWS_PORT [PUB_PORT [CMD_PORT [CONNECT_OPTIONS [CLIENT_ID [BIND_ADDRESS]]]]]]]
//
// Numbers are read by their leading digits after optional white space and a
// sign (none gives 0); a port below 1 (or above 65535) takes its default
// (7496, 8001, 8002), a negative client id becomes 0. The bind address of
// both ZeroMQ sockets is 127.0.0.1 unless given (a warning then).
//
// The loop: up to 5 attempts a series, pausing 5, 10, 20 and 40 s after the
// first four failures; while connected the message loop runs; a lost
// connection starts a new series at once. After the fifth failure of a
// series "Giving up after 5 failed connection attempts" goes to standard
// error and the loop returns 1; a stop request returns 0.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "twslink/ibtws.h"

namespace twslink {

struct Arguments {
  std::string host;
  int twsPort = 7496;
  int publishPort = 8001;
  int commandPort = 8002;
  std::string connectOptions;
  int clientId = 0;
  std::string bindAddress = "127.0.0.1";
  bool bindAddressGiven = false;
};

// The leading integer of `text` as the command line reads it.
long long leading_integer(const std::string& text);
Arguments parse_arguments(const std::vector<std::string>& args);

// What stops the process: a flag, and a sleep that ends when it is raised.
class StopFlag {
 public:
  void raise();
  bool raised() const noexcept { return raised_.load(); }
  // Sleeps `pause` unless raised first; false when raised.
  bool sleep_for(std::chrono::milliseconds pause);

 private:
  std::atomic<bool> raised_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

struct LoopHooks {
  // The pause between attempts (a test's does not sleep).
  std::function<bool(std::chrono::seconds)> pause;
  std::ostream* out = nullptr;  // std::cout when null
  std::ostream* err = nullptr;  // std::cerr when null
};

inline constexpr int kAttemptsPerSeries = 5;

// The pause after failed attempt n (1..4): 5 * 2^(n-1) s, at most 60 s.
std::chrono::seconds pause_after_attempt(int attempt);

int run_connection_loop(IBTWS& bridge, const Arguments& args, StopFlag& stop, const LoopHooks& hooks);

// The whole program (main): the launch token is read from descriptor 3
// (common/bridge_intake/launch_token.h); exit status 0 after a stop signal,
// 1 after giving up or without a token.
int twslink_main(int argc, char** argv);

}  // namespace twslink
