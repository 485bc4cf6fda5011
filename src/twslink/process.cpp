/*
 * Runs the bridge process from start-up to exit status. The entry point puts timestamping buffers
 * under the standard streams, blocks the stop signals, parses the arguments and takes the launch
 * token, then drives one bridge object through the connection loop. A watcher thread turns a
 * signal into a raised stop flag and a wake-up of the bridge; the loop tests that flag between
 * messages and its pauses end early on it. The signals have to be blocked before any thread
 * starts, and the stream buffers put back before the stamping ones go out of scope.
 */
#include "twslink/process.h"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <climits>
#include <iostream>
#include <optional>
#include <thread>

#include "common/bridge_intake/launch_token.h"
#include "twslink/timestamp_prefix_buf.h"

namespace twslink {

// Saturates just past the int range, so callers can still tell a huge number from a valid one:
// "99999999999" gives 2147483648, and " -12ab" gives -12.
long long leading_integer(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
    // The value is at most INT_MAX before each step, so multiplying by ten cannot overflow a long
    // long.
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      break;
    }
  }
  return negative ? -value : value;
}

namespace {

int port_or(const std::vector<std::string>& args, std::size_t index, int fallback) {
  if (args.size() <= index) return fallback;
  const long long value = leading_integer(args[index]);
  return value < 1 || value > 65535 ? fallback : static_cast<int>(value);
}

}  // namespace

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments out;
  if (!args.empty()) out.host = args[0];
  out.twsPort = port_or(args, 1, 7496);
  out.publishPort = port_or(args, 2, 8001);
  out.commandPort = port_or(args, 3, 8002);
  if (args.size() > 4) out.connectOptions = args[4];
  if (args.size() > 5) {
    const long long id = leading_integer(args[5]);
    // The cap comes before the cast: 2147483648, the saturated reading, becomes 2147483647 instead
    // of wrapping.
    out.clientId = id < 0 ? 0 : static_cast<int>(std::min<long long>(id, INT_MAX));
  }
  // An empty seventh argument counts as not given, so the loopback default stays.
  if (args.size() > 6 && !args[6].empty()) {
    out.bindAddress = args[6];
    out.bindAddressGiven = true;
  }
  return out;
}

void StopFlag::raise() {
  {
    // The flag changes under the mutex that sleep_for waits with. Without it, the change and its
    // notification could fall between the sleeper's test and its wait, and the sleep would run its
    // full length.
    std::lock_guard held(mutex_);
    raised_.store(true);
  }
  changed_.notify_all();
}

bool StopFlag::sleep_for(std::chrono::milliseconds pause) {
  std::unique_lock held(mutex_);
  return !changed_.wait_for(held, pause, [this] { return raised_.load(); });
}

std::chrono::seconds pause_after_attempt(int attempt) {
  long long seconds = 5;
  // Attempt 4 doubles three times, 5 to 40. Doubling stops once past 60, so a large attempt number
  // cannot overflow.
  for (int i = 1; i < attempt && seconds <= 60; ++i) seconds *= 2;
  return std::chrono::seconds(std::min<long long>(seconds, 60));
}

namespace {

void write_line(std::ostream& out, const std::string& text) {
  // Text and line feed go out in one write, which the stamping buffer handles under a single hold
  // of its lock, so another thread's output cannot land inside the line.
  const std::string whole = text + "\n";
  out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out.flush();
}

}  // namespace

int run_connection_loop(IBTWS& bridge, const Arguments& args, StopFlag& stop, const LoopHooks& hooks) {
  std::ostream& out = hooks.out != nullptr ? *hooks.out : std::cout;
  std::ostream& err = hooks.err != nullptr ? *hooks.err : std::cerr;
  int attempt = 0;
  while (!stop.raised()) {
    ++attempt;
    write_line(out, "Attemp " + std::to_string(attempt) + " of " + std::to_string(kAttemptsPerSeries));
    if (!args.connectOptions.empty()) bridge.setConnectOptions(args.connectOptions);
    bridge.connect(args.host, args.twsPort, args.publishPort, args.commandPort, args.clientId);
    if (bridge.isConnected()) {
      // A successful connection clears the count, so after a loss the next pass is attempt 1
      // again, with no pause before it.
      attempt = 0;
      while (bridge.isConnected() && !stop.raised()) bridge.processMessages();
      if (stop.raised()) break;
      write_line(out, "Disconnected from TWS; attempting to reconnect");
      continue;
    }
    if (attempt >= kAttemptsPerSeries) {
      write_line(err, "Giving up after " + std::to_string(kAttemptsPerSeries) + " failed connection attempts");
      return 1;
    }
    const std::chrono::seconds pause = pause_after_attempt(attempt);
    write_line(out, "Sleeping " + std::to_string(pause.count()) + " seconds before next attempt");
    // A false result, from the hook or from the flag, means stop was requested and leads to status
    // 0.
    const bool slept = hooks.pause ? hooks.pause(pause) : stop.sleep_for(pause);
    if (!slept) break;
  }
  return 0;
}

int twslink_main(int argc, char** argv) {
  std::streambuf* const stdoutBuffer = std::cout.rdbuf();
  std::streambuf* const stderrBuffer = std::cerr.rdbuf();
  int status = 0;
  {
    TimestampPrefixBuf stampedOut(stdoutBuffer);
    TimestampPrefixBuf stampedErr(stderrBuffer);
    std::cout.rdbuf(&stampedOut);
    std::cerr.rdbuf(&stampedErr);

    // The stop signals are taken by one thread with sigwait, so that no
    // handler runs inside the loop; every thread started after this blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const Arguments args = parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (args.bindAddressGiven && args.bindAddress != "127.0.0.1" && args.bindAddress != "localhost") {
      write_line(std::cerr, "Warning: the bridge's sockets listen on " + args.bindAddress +
                                ", not only on this machine's loopback address");
    }
    // Whoever started the bridge hands it the launch token on descriptor 3;
    // without one the money-moving commands could never be taken, and a
    // bridge started by mistake that way is better refused at once.
    std::optional<std::string> token = quenlor::bridge_intake::read_launch_token();
    if (!token) {
      write_line(std::cerr, "Error: " + std::string(quenlor::bridge_intake::kLaunchTokenMissing));
      // This early return leaves the scope of the stamping buffers, so the streams must be pointed
      // back first, as on the normal path.
      std::cout.rdbuf(stdoutBuffer);
      std::cerr.rdbuf(stderrBuffer);
      return 1;
    }
    BridgeOptions options;
    options.bind_address = args.bindAddress;
    options.launch_token = std::move(token);
    StopFlag stop;
    {
      IBTWS bridge(std::move(options));
      std::thread watcher([&] {
        int received = 0;
        sigwait(&signals, &received);
        // The flag is raised before the wake-up, so the loop finds it set once processMessages
        // returns.
        stop.raise();
        bridge.wake();
      });
      status = run_connection_loop(bridge, args, stop, {});
      // After giving up, the watcher is still waiting for a signal; this one is aimed at it so
      // that the join can finish. The join must come before the bridge and flag it refers to are
      // destroyed.
      if (!stop.raised()) pthread_kill(watcher.native_handle(), SIGTERM);
      watcher.join();
    }
    std::cout.rdbuf(stdoutBuffer);
    std::cerr.rdbuf(stderrBuffer);
  }
  return status;
}

}  // namespace twslink
