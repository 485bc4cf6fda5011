#pragma once
// `quenlor dev SUB`: developer subcommands that drive one piece of the
// application from outside, a line in and a line out.
//
// Most take JSON lines {"op": OP, ...} and answer each with one JSON line,
// the operation's value or {"error": T}; the events the piece emits on the
// way come out as {"emitted": E, "payload": P} lines, and before the
// program ends it waits (at most 5 s) for the activity pulses still
// running to end. Some take plain text lines (`dev redact`). The end of
// the input ends the program with 0; an unknown subcommand is a usage
// error (2).
//
// The shell's subcommands:
//   redact       each line as the application log writes it, redacted
//   tws-health   {"op":"start"} -> {"epoch"}; {"op":"stop","epoch"} ->
//                {"stopped"}; {"op":"line","text"} -> {} (one twslink
//                output line, as the bridge monitor of the last start
//                handles it); {"op":"snapshot"} -> {"state","epoch",
//                "status","detail","historical_available"};
//                {"op":"futu_activity","text"} -> {"activity"}
//   bridge-ports one line {"pub":P,"cmd":Q}, two distinct local ports for a
//                broker bridge's sockets, without reading input; exit 1
//                with the error text on standard error when there are none
// Other areas add theirs (DevSubcommands::add_ops, add_ops_with_args for one
// that takes options after its name, add_text, add_once and
// add_once_with_args): script-runs, chart-payload, strategy-report, schedule
// and bridge-commands (app/charts/script_runs_dev.h, app/charts/chart_commands.h,
// app/dashboard_store/store_commands.h, app/schedule/commands.h,
// app/bridges/bridge_commands_dev.h).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class App;

struct DevOps {
  // One operation line in, its value out; throwing answers {"error": what}.
  std::function<codec::JsonValue(const codec::JsonValue& line)> op;
  std::function<void()> at_end;
};
using DevOpsFactory = std::function<DevOps(App& app)>;
// One that takes the options after its name; throwing refuses them (the
// text on standard error, exit 2).
using DevOpsWithArgsFactory = std::function<DevOps(App& app, const std::vector<std::string>& args)>;
using DevTextLine = std::function<std::string(std::string_view line)>;
// A subcommand that reads no input: writes to `out_fd`, returns the exit
// status; the second form takes the options after its name.
using DevOnce = std::function<int(int out_fd)>;
using DevOnceWithArgs = std::function<int(int out_fd, const std::vector<std::string>& args)>;

class DevSubcommands {
 public:
  void add_ops(std::string name, DevOpsFactory factory);
  void add_ops_with_args(std::string name, DevOpsWithArgsFactory factory);
  void add_text(std::string name, DevTextLine handler);
  void add_once(std::string name, DevOnce handler);
  void add_once_with_args(std::string name, DevOnceWithArgs handler);
  bool has(std::string_view name) const;
  bool takes_args(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs a subcommand over the lines of `in_fd`; its exit status (2 when
  // there is none of that name).
  int run(std::string_view name, int in_fd, int out_fd, const std::vector<std::string>& args = {}) const;

 private:
  std::map<std::string, DevOpsFactory, std::less<>> ops_;
  std::map<std::string, DevOpsWithArgsFactory, std::less<>> args_ops_;
  std::map<std::string, DevTextLine, std::less<>> text_;
  std::map<std::string, DevOnce, std::less<>> once_;
  std::map<std::string, DevOnceWithArgs, std::less<>> once_args_;
};

// redact, tws-health and bridge-ports.
void add_shell_dev_subcommands(DevSubcommands& dev);

}  // namespace quenlor::app
