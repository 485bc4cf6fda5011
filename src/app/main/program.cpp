/*
 * Turns the command line into one run of the application and returns its exit status. quenlor_main
 * first lets the bridge scan claim or reject the arguments, then builds the shared services and
 * command registry, has install_areas fill them, and picks a mode from the first argument. The
 * headless mode goes through ipc, which reads its own flags and may open two FIFOs before it hands
 * everything to run_ipc_session. Arguments that fit no mode end in the usage text.
 */
#include "app/main/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridge/bridge.h"
#include "app/live/supervisor/live_cli.h"
#include "app/main/desktop.h"
#include "app/main/dev_commands.h"
#include "app/main/ipc_session.h"
#include "app/shell/commands.h"
#include "app/shell/services.h"
#include "app/shell/window/desktop_toolkit.h"
#include "common/codec/json_text_writer.h"

namespace quenlor::app {
namespace program_detail {

// Joins the subcommand names with a comma and a space, so two names a and b print as (a, b), and
// returns the status so that callers can return the call itself.
int usage(const DevSubcommands& dev) {
  std::string names;
  for (const auto& name : dev.names()) names += (names.empty() ? "" : ", ") + name;
  std::fprintf(stderr,
               "usage: quenlor ipc [--list-commands] [--as-app] [--ipc-in PATH --ipc-out PATH]\n"
               "       quenlor dev SUBCOMMAND   (%s)\n"
               "       quenlor live swing resolve | splits ...   (app/live/supervisor/live_cli.h)\n"
               "       quenlor                  (no arguments: the application in its window)\n",
               names.c_str());
  return 2;
}

int list_commands(const CommandRegistry& commands) {
  for (const ListedCommand& row : commands.listing()) {
    std::string line;
    codec::JsonTextWriter writer(line);
    writer.begin_object();
    writer.key("name");
    writer.string(row.name);
    writer.key("runsOn");
    writer.string(row.runs_on == RunsOn::main ? "main" : "runtime");
    writer.key("bound");
    writer.boolean(row.bound);
    writer.key("developer");
    writer.boolean(row.developer);
    writer.end_object();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  std::fflush(stdout);
  return 0;
}

// Opens the two FIFOs of --ipc-in and --ipc-out at once, whatever order the
// peer opens its ends in; a side still waiting after `limit` is released by
// opening its other end here.
std::optional<std::pair<int, int>> open_ipc_pair(const std::string& in, const std::string& out,
                                                 std::chrono::milliseconds limit) {
  // Opening a FIFO blocks until its other end is opened, so each open waits on a thread of its
  // own; done one after the other, a peer that opens them in the reverse order would leave both
  // sides blocked.
  auto in_fd = std::async(std::launch::async, [in] { return ::open(in.c_str(), O_RDONLY | O_CLOEXEC); });
  auto out_fd = std::async(std::launch::async, [out] { return ::open(out.c_str(), O_WRONLY | O_CLOEXEC); });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const bool in_ready = in_fd.wait_until(deadline) == std::future_status::ready;
  // Both waits share one deadline: if the input took 50 of 60 seconds, the output has 10 left.
  const bool out_ready = out_fd.wait_until(deadline) == std::future_status::ready;
  if (!in_ready) {
    // The thread blocked in its open already counts as a reader, so this non-blocking open for
    // writing succeeds and wakes it; otherwise get() below would go on waiting for a peer.
    const int release = ::open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) ::close(release);
  }
  if (!out_ready) {
    // A non-blocking open for reading needs no writer, and it wakes the thread blocked in its open
    // for writing.
    const int release = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (release >= 0) ::close(release);
  }
  const int a = in_fd.get();
  const int b = out_fd.get();
  // An open released above also yields a valid descriptor, but with no peer behind it, so
  // readiness is tested as well as the number; whatever did open in a failed pair is closed below.
  if (in_ready && out_ready && a >= 0 && b >= 0) return std::pair{a, b};
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return std::nullopt;
}

int ipc(const std::vector<std::string>& args, std::shared_ptr<AppServices> services,
        std::shared_ptr<CommandRegistry> commands, const DevSubcommands& dev) {
  IpcOptions options;
  bool list = false;
  std::optional<std::string> in_path;
  std::optional<std::string> out_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--list-commands") {
      list = true;
    } else if (a == "--as-app") {
      options.as_app = true;
    } else if ((a == "--ipc-in" || a == "--ipc-out") && i + 1 < args.size()) {
      (a == "--ipc-in" ? in_path : out_path) = args[++i];
    } else {
      return usage(dev);
    }
  }
  // Checked before the listing, so --list-commands with just one of the two paths still prints the
  // usage.
  if (in_path.has_value() != out_path.has_value()) return usage(dev);
  if (list) return list_commands(*commands);
  if (in_path) {
    const auto fds = open_ipc_pair(*in_path, *out_path, std::chrono::seconds(60));
    if (!fds) {
      std::fprintf(stderr, "cannot open the IPC files %s and %s: %s\n", in_path->c_str(), out_path->c_str(),
                   std::strerror(errno));
      return 1;
    }
    options.in_fd = fds->first;
    options.out_fd = fds->second;
  }
  return run_ipc_session(options, std::move(services), std::move(commands));
}

}  // namespace program_detail

int quenlor_main(int argc, char** argv, DesktopToolkit* toolkit) {
  // Bridge mode is decided before anything of the application is built:
  // the bridge touches neither the log files nor the environment file.
  const bridge::CliScan scan = bridge::from_args(std::vector<std::string>(argv, argv + argc));
  if (const auto* failed = std::get_if<bridge::CliParseError>(&scan)) {
    std::fprintf(stderr, "Failed to parse CLI args: %s\n", failed->text.c_str());
    return 1;
  }
  if (const auto* config = std::get_if<bridge::BridgeCliConfig>(&scan)) return bridge::bridge_main(*config);
  auto services = std::make_shared<AppServices>();
  auto commands = std::make_shared<CommandRegistry>();
  DevSubcommands dev;
  install_areas(*services, *commands, dev);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    if (toolkit == nullptr) return program_detail::usage(dev);
    toolkit->install(*services, *commands);
    return run_desktop(*toolkit, std::move(services), std::move(commands));
  }
  if (args[0] == "ipc") {
    return program_detail::ipc(std::vector<std::string>(args.begin() + 1, args.end()), services, commands, dev);
  }
  if (args[0] == "live") return run_live_cli(std::vector<std::string>(args.begin() + 1, args.end()));
  // Extra arguments need a subcommand that takes them: "dev x" has size 2 and runs if x is known,
  // while "dev x y" has size 3 and also needs takes_args; otherwise it falls through to the usage.
  if (args[0] == "dev" && args.size() >= 2 && dev.has(args[1]) && (args.size() == 2 || dev.takes_args(args[1]))) {
    return dev.run(args[1], 0, 1, std::vector<std::string>(args.begin() + 2, args.end()));
  }
  return program_detail::usage(dev);
}

}  // namespace quenlor::app
