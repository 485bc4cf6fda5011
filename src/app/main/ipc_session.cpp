/*
 * Runs the application as a line-driven session shared by two threads. An input thread reads and
 * parses each line, posts it to the main thread and sleeps until that line is done; wait lines it
 * handles itself, so the main thread stays free. Answers and events are written from wherever they
 * arise and then recorded in the Session, whose one mutex and condition variable wake the waits.
 * When the input ends, the input thread settles the running calls and posts the exit sequence as
 * the main loop's last task.
 */
#include "app/main/ipc_session.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "app/logs/app_logging.h"
#include "app/logs/sidecar_log.h"
#include "app/main/startup.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/env_file.h"
#include "app/shell/main_thread.h"
#include "app/shell/process_stdio.h"
#include "app/shell/restart_hook.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/view_messages.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/jsonrpc/line_io.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace ipc_detail {

using codec::JsonValue;
using Clock = std::chrono::steady_clock;

// Bound on the events kept for waits. The 4097th pushes out the oldest, which a later wait can
// then no longer find.
constexpr std::size_t kKeptEvents = 4096;

class Output {
 public:
  explicit Output(int fd) : writer_(fd) {}
  // A failed write comes back as false instead of an exception, so callers on any path can ignore
  // a closed output or, as the event sink does, report it.
  bool line(const JsonValue& value) {
    std::string text;
    codec::JsonTextWriter writer(text);
    writer.json_value(value);
    try {
      writer_.write_line(text);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  jsonrpc::LineWriter writer_;
};

struct Recorded {
  // Position in the whole stream of events. It stays valid when older entries leave the deque,
  // which an index would not.
  std::uint64_t seq;
  std::string event;
  JsonValue payload;
};

// What the input's waits look at and the line-by-line hand-over between
// the input thread and the main thread.
struct Session {
  explicit Session(int out_fd) : out(out_fd) {}

  Output out;
  // Guards the members below it; `out` is written without holding it.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Recorded> events;
  std::uint64_t next_seq = 0;
  // The value of next_seq when the last line other than a wait was handed over. Waits look only at
  // events from here on.
  std::uint64_t mark = 0;
  // Ids in their JSON text form, so the number 1 and the text "1" stay distinct. Nothing is
  // removed, so a wait on a reused id is met by its earlier answer.
  std::set<std::string> answered;
  std::map<std::string, JsonValue> auto_replies;
  bool line_done = false;
  std::optional<int> exit_status;  // asked for by a line

  void error_line(std::size_t line, std::string_view text) {
    JsonValue value = JsonValue::object();
    value["type"] = "error";
    value["line"] = line;
    value["error"] = std::string(text);
    out.line(value);
  }
  void done() {
    {
      // The flag is set under the mutex so that the input thread cannot miss it between testing
      // its condition and going to sleep.
      std::lock_guard held(mutex);
      line_done = true;
    }
    changed.notify_all();
  }
  void answer(const JsonValue& id, bool ok, const JsonValue& value) {
    JsonValue line = JsonValue::object();
    line["type"] = ok ? "resolve" : "reject";
    line["id"] = id;
    line[ok ? "value" : "error"] = value;
    // Written before the id is recorded: a wait that returns for this id knows its line has
    // already gone to the output.
    out.line(line);
    {
      std::lock_guard held(mutex);
      answered.insert(id.dump());
    }
    changed.notify_all();
  }
};

// Made on the stack for one handler call, so a handler must not keep it. The status set by exit is
// looked at once the line is done, and a second call replaces the first.
class LineOutput final : public IpcLineOutput {
 public:
  explicit LineOutput(Session& session) : session_(session) {}
  void write(const JsonValue& line) override { session_.out.line(line); }
  void exit(int status) override {
    std::lock_guard held(session_.mutex);
    session_.exit_status = status;
  }

 private:
  Session& session_;
};

class IpcSink final : public ViewSink {
 public:
  IpcSink(App& app, std::shared_ptr<Session> session) : app_(app), session_(std::move(session)) {}

  // Writes the event, then records it for the waits, then looks for an automatic reply. An event
  // that could not be written is not recorded, and the caller gets the reason as text.
  std::optional<std::string> deliver(std::string_view event, const JsonValue& payload) override {
    JsonValue line = JsonValue::object();
    line["type"] = "event";
    line["event"] = std::string(event);
    line["payload"] = payload;
    if (!session_->out.line(line)) return std::string("the IPC output is closed");
    std::optional<JsonValue> reply;
    {
      std::lock_guard held(session_->mutex);
      session_->events.push_back({session_->next_seq++, std::string(event), payload});
      if (session_->events.size() > kKeptEvents) session_->events.pop_front();
      const auto rule = session_->auto_replies.find(std::string(event));
      // The payload names the event to send back. With the rule "ask" -> {"ok":true}, an event
      // "ask" with payload "r1" makes the view emit "r1" with {"ok":true}; a payload that is not
      // text triggers nothing.
      if (rule != session_->auto_replies.end() && payload.is_string()) reply = rule->second;
    }
    session_->changed.notify_all();
    if (reply) {
      // The view answers later, as a page does: not inside this emit.
      std::string name = payload.get<std::string>();
      std::string text = reply->dump();
      App& app = app_;
      boost::asio::post(app.runtime().executor(), [&app, name = std::move(name), text = std::move(text)] {
        app.deliver_view_event(name, text);
      });
    }
    return std::nullopt;
  }

 private:
  App& app_;
  std::shared_ptr<Session> session_;
};

// An absent, empty or non-object match accepts any payload. Otherwise {"a":1} accepts
// {"a":1,"b":2} but not {"a":2}. Only the top level is partial: a nested object has to be equal as
// a whole.
bool payload_matches(const JsonValue& payload, const JsonValue& match) {
  if (!match.is_object() || match.empty()) return true;
  if (!payload.is_object()) return false;
  for (const auto& [key, value] : match.items()) {
    const auto found = payload.find(key);
    if (found == payload.end() || *found != value) return false;
  }
  return true;
}

// The session's state, held by the input thread and the tasks it posts.
struct Runner {
  App& app;
  std::shared_ptr<Session> session;
  const IpcOptions& options;

  // Starts the call and returns; the answer may come long after the line is done, while later
  // lines are being read. The reply therefore holds its own share of the session and copies of the
  // id and the exit options.
  void invoke(std::size_t n, const JsonValue& line, std::shared_ptr<const codec::Content> args_source) {
    (void)n;
    const JsonValue* id_member = view_member(line, "id");
    const JsonValue id = id_member ? *id_member : JsonValue(nullptr);
    auto shared = session;
    auto restart = app.try_state<RestartHook>();
    Call call;
    call.command = view_text_member(line, "cmd");
    call.window = view_member(line, "window") ? view_text_member(line, "window") : "main";
    call.from_app = options.as_app;
    App* app_ptr = &app;
    const ExitOptions exit = options.exit;
    call.reply = Reply([shared, id, restart, app_ptr, exit](bool ok, const JsonValue& value) {
      shared->answer(id, ok, value);
      // A restart the call asked for (an installed update) runs once its
      // reply is out, after the exit sequence (jobs stopped, bridges
      // killed, logs flushed); the new program reads on from the same input.
      if (!restart) return;
      if (auto run = restart->take()) {
        // Posted to the main thread because run_exit_sequence blocks on the runtime, and the reply
        // may be running on one of the runtime's own threads.
        app_ptr->main_thread().post([app_ptr, exit, run = std::move(run)] {
          run_exit_sequence(*app_ptr, exit);
          run();
        });
      }
    });
    const JsonValue* args = view_member(line, "args");
    if (args != nullptr && !args->is_null() && !args->is_object()) {
      // Refused through the reply and not as an error line, so the id counts as answered and a
      // wait on it returns. Missing or null arguments are accepted and become an empty object.
      call.reply.reject_text("the arguments of a call must be a JSON object");
      return;
    }
    call.args = std::make_shared<const JsonValue>(args && args->is_object() ? *args : JsonValue::object());
    call.args_source = std::move(args_source);
    app.dispatcher().dispatch_or_reject(std::move(call));
  }

  void emit(const JsonValue& line) {
    const std::string event = view_text_member(line, "event");
    const JsonValue* payload = view_member(line, "payload");
    app.deliver_view_event(event, payload ? payload->dump() : std::string("null"));
  }

  void log_line(const JsonValue& line) {
    const JsonValue* level_value = view_member(line, "level");
    // No level means info; a level that is given but not known is thrown, and handle turns it into
    // an error line.
    const auto level = level_value ? view_log_level(*level_value) : std::optional<log::Level>(log::Level::info);
    if (!level) throw AppError("unknown log level " + (level_value ? level_value->dump() : std::string()));
    kWebviewLog.write(*level, view_text_member(line, "message"));
  }

  void auto_reply(const JsonValue& line) {
    const std::string event = view_text_member(line, "event");
    const JsonValue* payload = view_member(line, "payload");
    std::lock_guard held(session->mutex);
    if (payload == nullptr || payload->is_null()) {
      session->auto_replies.erase(event);
    } else {
      session->auto_replies[event] = *payload;
    }
  }

  // Answers on the runtime; the line is done once the answer is written.
  void dev(const JsonValue& line) {
    const std::string op = view_text_member(line, "op");
    auto shared = session;
    // Writes the answer and then releases the input thread. Each path through this operation has
    // to end in exactly one call of it, because handle leaves the line open.
    const auto write = [shared](bool ok, const JsonValue& value) {
      JsonValue out = JsonValue::object();
      out["type"] = "dev";
      out[ok ? "value" : "error"] = value;
      shared->out.line(out);
      shared->done();
    };
#ifdef QUENLOR_DEV_COMMANDS
    const auto found = app.services().dev_ops.find(op);
    if (found == app.services().dev_ops.end()) {
      write(false, "unknown developer operation " + op);
      return;
    }
    boost::asio::co_spawn(app.runtime().task_executor(), found->second(app, line),
                          [write](std::exception_ptr failure, JsonValue value) {
                            if (failure) {
                              write(false, rejection_of(failure));
                            } else {
                              write(true, value);
                            }
                          });
#else
    write(false, std::string("developer operations are not built into this program"));
#endif
  }

  // Handles one line on the main thread; false when the line is done only
  // when its answer comes (a developer operation).
  bool handle(std::size_t n, const JsonValue& line, std::shared_ptr<const codec::Content> args_source = nullptr) {
    try {
      const std::string type = view_text_member(line, "type");
      if (type == "invoke") {
        invoke(n, line, std::move(args_source));
      } else if (type == "emit") {
        emit(line);
      } else if (type == "log") {
        log_line(line);
      } else if (type == "auto_reply") {
        auto_reply(line);
      } else if (type == "dev") {
        dev(line);
        // The line ends when the operation's answer is written. An exception thrown before that
        // skips this return, and the line is closed as usual after its error.
        return false;
      } else if (const auto added = app.services().ipc_lines.find(type); added != app.services().ipc_lines.end()) {
        LineOutput output(*session);
        added->second(app, line, output);
      } else {
        session->error_line(n, "unknown line type " + type);
      }
    } catch (const std::exception& e) {
      session->error_line(n, e.what());
    } catch (...) {
      session->error_line(n, "the line failed");
    }
    return true;
  }

  // Waits on the input thread; false when the wait timed out (the error
  // line is written).
  bool wait(std::size_t n, const JsonValue& line) {
    std::chrono::milliseconds limit = options.default_wait;
    // Only a number held as unsigned replaces the default, so -5, 1.5 or "100" leave it in place.
    // With 0 the condition is still tested once before the wait gives up.
    if (const JsonValue* timeout = view_member(line, "timeoutMs"); timeout && timeout->is_number_unsigned()) {
      limit = std::chrono::milliseconds(timeout->get<std::uint64_t>());
    }
    const auto deadline = Clock::now() + limit;
    std::unique_lock held(session->mutex);
    // A wait that has both "reply" and "event" waits for the reply alone.
    if (const JsonValue* reply = view_member(line, "reply")) {
      const std::string key = reply->dump();
      if (session->changed.wait_until(held, deadline, [&] { return session->answered.contains(key); })) return true;
      // Unlocked before writing, so a slow output does not hold up threads that need the mutex to
      // record events or answers.
      held.unlock();
      session->error_line(n, "timed out waiting for reply " + reply->dump());
      return false;
    }
    std::string event;
    try {
      event = view_text_member(line, "event");
    } catch (const std::exception& e) {
      held.unlock();
      session->error_line(n, e.what());
      // An event name that cannot be read costs only an error line; just a timeout returns false
      // and ends the session.
      return true;
    }
    const JsonValue* match_member = view_member(line, "match");
    const JsonValue match = match_member ? *match_member : JsonValue::object();
    // With five events recorded before the line, the mark is 5: event 5, sent while the line ran,
    // counts and event 4 does not. Wait lines do not move the mark, so several in a row can find
    // their events in any order.
    const std::uint64_t mark = session->mark;
    const auto seen = [&] {
      for (const Recorded& r : session->events) {
        if (r.seq >= mark && r.event == event && payload_matches(r.payload, match)) return true;
      }
      return false;
    };
    if (session->changed.wait_until(held, deadline, seen)) return true;
    held.unlock();
    session->error_line(n, "timed out waiting for " + event);
    return false;
  }
};

// One input line as a JSON value, and the members of its "args" object as
// the text has them (a repeated key kept twice) when it has one; failures
// end with " at line <l> column <c>" as read_json_text words them.
codec::JsonValue read_line_value(std::string_view text, std::shared_ptr<const codec::Content>& args_source) {
  codec::JsonTextReader reader(text);
  codec::Content content = reader.read_value();
  // Refuses text after the first value, as in "{} {}".
  reader.expect_end();
  // Converted before the loop below, which moves the arguments out of the content.
  codec::JsonValue line = codec::content_to_json_value(content, false);
  if (content.kind() == codec::Content::Kind::Object) {
    // The last "args" is the one the JSON value keeps.
    auto& members = content.as_object();
    // Searched from the end: for {"args":{"a":1},"args":{"b":2}} the source is {"b":2}. When the
    // last "args" is not an object the search stops all the same and the source stays null.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      if (it->key != "args") continue;
      if (it->value.kind() == codec::Content::Kind::Object) {
        args_source = std::make_shared<const codec::Content>(std::move(it->value));
      }
      break;
    }
  }
  return line;
}

// The input thread: one line at a time; the exit status once the input ends.
int read_input(Runner& runner) {
  Session& session = *runner.session;
  jsonrpc::LineReader reader(runner.options.in_fd, runner.options.max_line_bytes);
  std::string text;
  std::size_t n = 0;
  for (;;) {
    const auto status = reader.next(text);
    if (status == jsonrpc::LineReader::Status::end) return 0;
    if (status == jsonrpc::LineReader::Status::failed) {
      log::error("reading the IPC input failed: " + reader.error());
      // A read failure ends the session like the end of the input, with status 0; only the log
      // tells them apart.
      return 0;
    }
    // Counted before the checks, so oversized and blank lines keep their numbers and error lines
    // point at the right place in the input.
    ++n;
    if (status == jsonrpc::LineReader::Status::oversized) {
      session.error_line(n, "line of " + std::to_string(reader.dropped_length()) + " bytes is longer than " +
                                std::to_string(runner.options.max_line_bytes) + " bytes");
      continue;
    }
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    codec::JsonValue line;
    std::shared_ptr<const codec::Content> args_source;
    try {
      line = read_line_value(text, args_source);
    } catch (const codec::CodecError& e) {
      session.error_line(n, e.what());
      continue;
    }
    if (!line.is_object()) {
      session.error_line(n, "a line must be a JSON object");
      continue;
    }
    const JsonValue* type = view_member(line, "type");
    if (type != nullptr && type->is_string() && type->get<std::string>() == "wait") {
      if (!runner.wait(n, line)) return 3;
      continue;
    }
    {
      std::lock_guard held(session.mutex);
      // Set before the line is posted. Afterwards, the main thread might already have finished it:
      // resetting line_done then would leave this thread asleep for good, and events the line
      // caused would fall before the mark.
      session.mark = session.next_seq;
      session.line_done = false;
    }
    runner.app.main_thread().post([&runner, n, line = std::move(line), args_source = std::move(args_source)] {
      if (runner.handle(n, line, args_source)) runner.session->done();
    });
    std::unique_lock held(session.mutex);
    // Keeps lines strictly in turn. An invoke is done once dispatched, a developer operation once
    // answered.
    session.changed.wait(held, [&] { return session.line_done; });
    if (session.exit_status) return *session.exit_status;
  }
}

}  // namespace ipc_detail

int run_ipc_session(const IpcOptions& options, std::shared_ptr<const AppServices> services,
                    std::shared_ptr<const CommandRegistry> commands) {
  using namespace ipc_detail;
  // Has to precede any output: writing to a pipe whose reader has gone then fails with an error,
  // which Output turns into false, and does not kill the process.
  jsonrpc::ignore_broken_pipe_signal();
  raise_open_file_limit();
  if (options.file_logging) init_release_file_logging();
  if (options.load_env_file) load_application_env_file();

  App::Options app_options;
  try {
    app_options.folders = options.folders ? *options.folders : resolve_app_folders();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  app_options.runtime_threads = options.runtime_threads;
  App app(std::move(app_options), std::move(services), std::move(commands));
  auto session = std::make_shared<Session>(options.out_fd);
  // The sink and the managed objects are in place before set-up runs, so events sent during
  // start-up reach the output, possibly ahead of the "ready" line.
  app.set_view_sink(std::make_shared<IpcSink>(app, session));
  app.manage(std::make_shared<RestartHook>());
  app.manage(std::make_shared<ProcessStdio>(ProcessStdio{options.in_fd == 0 || options.out_fd == 1}));

  if (!run_setup_or_report(app, options.exit.flush_timeout)) return 1;
  {
    JsonValue ready = JsonValue::object();
    ready["type"] = "ready";
    session->out.line(ready);
  }

  // Holds references to the app and the options and is itself captured by reference in posted
  // tasks; the join below keeps all three alive for as long as the input thread runs.
  Runner runner{app, session, options};
  // Written by the input thread and returned only after the join, which makes the value visible
  // here.
  int status = 0;
  std::thread input([&] {
    status = read_input(runner);
    // The end of the input or an exit asked for: the calls still running
    // get their time (none after a failed wait), then the exit runs on the
    // main thread.
    app.dispatcher().settle(status == 3 ? std::chrono::milliseconds(0) : options.exit_grace,
                            "application is exiting");
    // Queued after the calls have settled, during which the main loop keeps serving them. Quitting
    // from inside this task lets run() return only when the exit sequence is over.
    app.main_thread().post([&] {
      run_exit_sequence(app, options.exit);
      app.main_thread().quit();
    });
  });
  app.main_thread().run();
  input.join();
  return status;
}

}  // namespace quenlor::app
