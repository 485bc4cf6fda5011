/*
 * Keeps the developer subcommands by name and runs one of them over a pair of file descriptors. A
 * subcommand is either a single run that returns its own status, a text filter answering line by
 * line, or a set of JSON ops working on a small App made for the run. In the JSON form, answers
 * and the events the App emits go through one line writer, so they appear interleaved on the same
 * output. After the input ends, the run waits a limited time for activity still open.
 */
#include "app/main/dev_commands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/logs/redaction.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/folders.h"
#include "app/shell/sidecar_ports.h"
#include "app/shell/view_messages.h"
#include "app/status/tws_health.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/jsonrpc/line_io.h"

namespace quenlor::app {
namespace dev_detail {

using codec::JsonValue;

// The value is encoded outside the try, so an encoding error still reaches the caller, while a
// failed write is dropped.
void write(jsonrpc::LineWriter& out, const JsonValue& value) {
  std::string text;
  codec::JsonTextWriter writer(text);
  writer.json_value(value);
  try {
    out.write_line(text);
  } catch (const std::exception&) {
    // A closed output ends nothing here; the input's end does.
  }
}

// The events of the piece under test, and its activity pulses still open.
class PrintingSink final : public ViewSink {
 public:
  explicit PrintingSink(jsonrpc::LineWriter& out) : out_(out) {}

  // The event is printed before the pulse count changes, so once wait_for_pulses sees the count at
  // zero, the line of the last "end" has been written.
  std::optional<std::string> deliver(std::string_view event, const JsonValue& payload) override {
    JsonValue line = JsonValue::object();
    line["emitted"] = std::string(event);
    line["payload"] = payload;
    write(out_, line);
    const std::string_view suffix = ":activity";
    // The size test comes first to keep the substr offset from wrapping below zero. "tws:activity"
    // has 12 characters and the suffix 9, so substr(3) is compared; ":activity" alone does not
    // count.
    if (event.size() > suffix.size() && event.substr(event.size() - suffix.size()) == suffix &&
        payload.is_object() && payload.contains("stage")) {
      std::lock_guard held(mutex_);
      // One counter serves all activity events, whatever their names. Stages "begin", "progress",
      // "end" take it from 0 to 1, 1 and 0.
      open_ += payload["stage"] == "begin" ? 1 : payload["stage"] == "end" ? -1 : 0;
      changed_.notify_all();
    }
    return std::nullopt;
  }

  void wait_for_pulses(std::chrono::milliseconds limit) {
    std::unique_lock held(mutex_);
    // The condition is tested before waiting, so with nothing open this returns at once. Using <=
    // 0 also lets an "end" without its "begin" pass, and reaching the limit is not reported.
    changed_.wait_for(held, limit, [this] { return open_ <= 0; });
  }

 private:
  // Borrowed: run declares its LineWriter before the App and the sink, so the writer outlives
  // both.
  jsonrpc::LineWriter& out_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long open_ = 0;
};

JsonValue error_value(std::string_view text) {
  JsonValue value = JsonValue::object();
  value["error"] = std::string(text);
  return value;
}

// The reference points into `line` and is valid only as long as that is. A member that is present
// but null counts as found; its type is the caller's to check.
const JsonValue& required(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end()) throw AppError(std::string("missing field `") + key + "`");
  return *found;
}

DevOps tws_health_ops(App& app) {
  struct Monitor {
    TwsHealth health;
    std::uint64_t epoch = 0;
  };
  // Shared with the op, so the health state and the epoch last from one input line to the next.
  auto monitor = std::make_shared<Monitor>();
  DevOps ops;
  ops.op = [&app, monitor](const JsonValue& line) -> JsonValue {
    const std::string op = view_text_member(line, "op");
    JsonValue out = JsonValue::object();
    if (op == "start") {
      // The epoch is kept because later "line" ops hand it to process_ibtws_line; before the first
      // "start" they pass 0.
      monitor->epoch = monitor->health.start();
      out["epoch"] = monitor->epoch;
    } else if (op == "stop") {
      const JsonValue& epoch = required(line, "epoch");
      if (!epoch.is_number_unsigned()) throw AppError("`epoch` must be an unsigned integer");
      // Uses the epoch given in the request, not the stored one, so a test can also send an
      // outdated epoch.
      out["stopped"] = monitor->health.stop(epoch.get<std::uint64_t>());
    } else if (op == "line") {
      process_ibtws_line(app, monitor->health, monitor->epoch, view_text_member(line, "text"));
    } else if (op == "snapshot") {
      // All fields are taken from this one snapshot, so they describe the same moment.
      const TwsHealthSnapshot snapshot = monitor->health.snapshot();
      const TwsStatus status = snapshot.status();
      out["state"] = std::string(tws_bridge_state_name(snapshot.state));
      out["epoch"] = snapshot.epoch;
      out["status"] = status.status;
      out["detail"] = status.detail ? JsonValue(*status.detail) : JsonValue(nullptr);
      out["historical_available"] = snapshot.historical_available();
    } else if (op == "futu_activity") {
      const auto kind = futu_publish_activity_kind(view_text_member(line, "text"));
      out["activity"] = kind ? JsonValue(*kind) : JsonValue(nullptr);
    } else {
      throw AppError("unknown op " + op);
    }
    return out;
  };
  return ops;
}

}  // namespace dev_detail

// Registering a name again replaces the earlier entry of the same kind. The kinds have separate
// maps, so a name used in two of them stays in both, and run's lookup order decides which one is
// started.
void DevSubcommands::add_ops(std::string name, DevOpsFactory factory) { ops_[std::move(name)] = std::move(factory); }

void DevSubcommands::add_ops_with_args(std::string name, DevOpsWithArgsFactory factory) {
  args_ops_[std::move(name)] = std::move(factory);
}

void DevSubcommands::add_text(std::string name, DevTextLine handler) { text_[std::move(name)] = std::move(handler); }

void DevSubcommands::add_once(std::string name, DevOnce handler) { once_[std::move(name)] = std::move(handler); }

void DevSubcommands::add_once_with_args(std::string name, DevOnceWithArgs handler) {
  once_args_[std::move(name)] = std::move(handler);
}

bool DevSubcommands::has(std::string_view name) const {
  return ops_.contains(name) || args_ops_.contains(name) || text_.contains(name) || once_.contains(name) ||
         once_args_.contains(name);
}

bool DevSubcommands::takes_args(std::string_view name) const {
  return args_ops_.contains(name) || once_args_.contains(name);
}

// Sorted across the five maps, not grouped by kind; a name registered under two kinds would be
// listed twice.
std::vector<std::string> DevSubcommands::names() const {
  std::vector<std::string> out;
  for (const auto& [name, f] : ops_) out.push_back(name);
  for (const auto& [name, f] : args_ops_) out.push_back(name);
  for (const auto& [name, f] : text_) out.push_back(name);
  for (const auto& [name, f] : once_) out.push_back(name);
  for (const auto& [name, f] : once_args_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

// Looks the name up as a single run, then a single run with arguments, then a text filter, then
// JSON ops. Returns the handler's status for single runs, 0 when the input ends or fails, and 2
// for an unknown name or when a factory taking arguments throws.
int DevSubcommands::run(std::string_view name, int in_fd, int out_fd, const std::vector<std::string>& args) const {
  using namespace dev_detail;
  jsonrpc::ignore_broken_pipe_signal();
  if (const auto found = once_.find(name); found != once_.end()) return found->second(out_fd);
  if (const auto found = once_args_.find(name); found != once_args_.end()) return found->second(out_fd, args);
  jsonrpc::LineWriter out(out_fd);
  // The limit is 16 * 2^20 = 16777216 bytes, the 16 MiB named in the error text below; change both
  // together.
  jsonrpc::LineReader reader(in_fd, 16u << 20);
  std::string text;
  if (const auto found = text_.find(name); found != text_.end()) {
    for (;;) {
      const auto status = reader.next(text);
      if (status == jsonrpc::LineReader::Status::end || status == jsonrpc::LineReader::Status::failed) return 0;
      // An oversized line gets no answer here, so a text filter may write fewer lines than it
      // read.
      if (status == jsonrpc::LineReader::Status::oversized) continue;
      try {
        out.write_line(found->second(text));
      } catch (const std::exception&) {
        return 0;
      }
    }
  }
  const auto found = ops_.find(name);
  const auto with_args = args_ops_.find(name);
  if (found == ops_.end() && with_args == args_ops_.end()) return 2;
  AppFolders folders;
  try {
    folders = resolve_app_folders();
  } catch (const std::exception&) {
    // Without resolvable folders the run falls back to the temporary directory instead of failing.
    folders = {std::filesystem::temp_directory_path(), std::filesystem::temp_directory_path()};
  }
  // The App gets neither services nor a command table, so ops must not count on them.
  App app({.folders = folders, .runtime_threads = 2, .blocking_threads = 1}, nullptr, nullptr);
  auto sink = std::make_shared<PrintingSink>(out);
  // Set before the factory runs, so events emitted while the ops are being made are printed too.
  app.set_view_sink(sink);
  DevOps ops;
  if (found != ops_.end()) {
    ops = found->second(app);
  } else {
    try {
      ops = with_args->second(app, args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 2;
    }
  }
  for (;;) {
    const auto status = reader.next(text);
    if (status == jsonrpc::LineReader::Status::end || status == jsonrpc::LineReader::Status::failed) break;
    if (status == jsonrpc::LineReader::Status::oversized) {
      write(out, error_value("the line is longer than 16 MiB"));
      continue;
    }
    // Blank lines get no answer; "\r" is included so that an empty line ending in CRLF counts as
    // blank.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    JsonValue answer;
    try {
      const JsonValue line = codec::read_json_text<JsonValue>(text);
      if (!line.is_object()) throw AppError("a line must be a JSON object");
      answer = ops.op(line);
    } catch (const std::exception& e) {
      // A bad line or a failing op becomes an {"error": ...} answer and the loop goes on, so later
      // answers stay in step with the input.
      answer = error_value(e.what());
    }
    write(out, answer);
  }
  // Runs before the wait, so activity begun by this last step is waited for as well, up to 5
  // seconds.
  if (ops.at_end) ops.at_end();
  sink->wait_for_pulses(std::chrono::seconds(5));
  return 0;
}

void add_shell_dev_subcommands(DevSubcommands& dev) {
  dev.add_text("redact", [](std::string_view line) { return redact_application_line(line); });
  dev.add_ops("tws-health", dev_detail::tws_health_ops);
  dev.add_once("bridge-ports", [](int out_fd) {
    // On failure the reason goes to standard error with status 1 and nothing is written to the
    // output.
    const auto ports = pick_distinct_bridge_ports();
    if (!ports) {
      std::fprintf(stderr, "%s\n", ports.error().c_str());
      return 1;
    }
    codec::JsonValue line = codec::JsonValue::object();
    line["pub"] = ports->pub;
    line["cmd"] = ports->cmd;
    jsonrpc::LineWriter out(out_fd);
    dev_detail::write(out, line);
    return 0;
  });
}

}  // namespace quenlor::app
