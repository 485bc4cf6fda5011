// ordano driver: one agent conversation driven by JSON lines.
//
//   ordano driver [--cwd DIR] [-c KEY=TOML_VALUE]... [--resume FILE|SESSION_ID | --fork FILE]
//
// --resume takes a recording file, or the id of a session the document store
// (sessions.db, with use_kevro_sessions) holds: a value that is no file but
// reads as a session id is one. Each is read from the configured store, and
// one the configured store does not keep is refused before anything starts.
//
// The configuration is built as `ordano config show` builds it. Standard
// input: submissions, {"id":"s1","op":{...}} (a missing id is the next of
// "0", "1", ...), and {"wait_for":"KIND","timeout_ms":N}, which reads no
// further input until an event of that kind has been printed since the last
// submission before it was sent, or since the start when none was (N:
// 60000 when left out): an event that comes before the wait line is read
// still ends the wait. Standard output: one event line
// {"id":...,"msg":{...}} per event, flushed at once. A line that does not
// read gives one "error" event (id "") and the driver goes on.
//
// A "send_mcp_notification" line goes to the conversation's notification
// channel, not its submission queue, so that its outcome is known: the
// next line is read once the server was notified, and a failure is one
// "error" event under the line's id ("unsupported operation: unknown MCP
// server 'x'"); success prints nothing.
//
// Exit codes: 0 after "shutdown_complete", or when the events end after the
// input closed; 1 when the conversation cannot start (its text on stderr);
// 2 usage; 3 a wait that timed out ("ordano driver: timed out waiting for
// KIND").
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/config/toml_value.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/records/rollout.h"
#include "ordano/rollout/unified_recorder.h"
#include "ordano/session/agent_errors.h"
#include "ordano/session/driver_lines.h"
#include "ordano/session/ordano.h"
#include "ordano/tools/handlers/command_handlers.h"
#include "ordano/tools/handlers/web_handler.h"
#include "ordano/tools/handlers/mcp_handler.h"
#include "ordano/tools/handlers/file_handlers.h"
#include "working_folder.h"

namespace ordano_tool {
namespace {

namespace asio = boost::asio;

// The longest the driver waits, once the session is done, for work still
// under way to end (a snapshot's git is bounded well below it).
constexpr std::chrono::seconds kDrainLimit{90};

int driver_usage() {
  std::fputs("usage: ordano driver [--cwd DIR] [-c KEY=TOML_VALUE]... [--resume FILE|SESSION_ID | --fork FILE]\n",
             stderr);
  return 2;
}

std::optional<std::pair<std::string, ordano::TomlValue>> driver_override(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  std::string key = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  try {
    return std::make_pair(std::move(key), ordano::parse_toml_value(value));
  } catch (const ordano::TomlParseError&) {
    return std::make_pair(std::move(key), ordano::TomlValue(value));
  }
}

// What has been printed, for the waits of `wait_for` lines: the events
// numbered from 1 in the order they were printed, and the number of the last
// of each kind.
class PrintedKinds {
 public:
  // Prints the event and counts it in one step. A script may write its next
  // submission as soon as it reads the event; were the count left until
  // after the line was out, that submission could be read first, and a wait
  // after it would take this event for one that came after it.
  void print(const ordano::Event& event) {
    std::string line = quenlor::codec::to_json_text(event);
    line += '\n';
    std::lock_guard held(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    last_[std::string(event.msg.tag())] = ++total_;
    changed_.notify_all();
  }
  void ended() {
    std::lock_guard held(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // How many events have been printed.
  std::uint64_t total() {
    std::lock_guard held(mutex_);
    return total_;
  }
  // True once an event of `kind` was printed after the first `after`
  // events; false on time-out or when the events ended without one.
  bool wait_printed_after(const std::string& kind, std::uint64_t after, std::chrono::milliseconds timeout) {
    std::unique_lock held(mutex_);
    changed_.wait_for(held, timeout, [&] { return last_[kind] > after || ended_; });
    return last_[kind] > after;
  }
  bool is_ended() {
    std::lock_guard held(mutex_);
    return ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t total_ = 0;
  std::map<std::string, std::uint64_t> last_;
  bool ended_ = false;
};

// Lines of standard input (LineSplitter's limit and forms). Polls, so that
// the driver can stop reading once the session has shut down.
class LineReader {
 public:
  struct Line {
    enum class Kind { Text, TooLong, End, Idle } kind = Kind::End;
    std::string text;
  };
  explicit LineReader(std::size_t max) : lines_(max) {}

  Line next(std::chrono::milliseconds idle) {
    for (;;) {
      if (auto line = lines_.next()) return {line->too_long ? Line::Kind::TooLong : Line::Kind::Text, std::move(line->text)};
      if (eof_) return {};
      pollfd fd{0, POLLIN, 0};
      const int ready = ::poll(&fd, 1, static_cast<int>(idle.count()));
      if (ready == 0) return {Line::Kind::Idle, {}};
      if (ready < 0 && errno == EINTR) continue;
      char chunk[65536];
      const ssize_t got = ready < 0 ? -1 : ::read(0, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        eof_ = true;
        lines_.finish();
        continue;
      }
      lines_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
  }

 private:
  ordano::LineSplitter lines_;
  bool eof_ = false;
};

struct DriverOptions {
  ordano::ConfigOverrides overrides;
  ordano::CliOverrides cli;
  std::optional<ordano::ResumeTarget> resume;
  std::string resume_text;  // as given, for errors
  std::optional<std::filesystem::path> fork;
};

// A file when there is one of that name, else a session id when the text
// reads as one, else the file (whose absence is then the error).
ordano::ResumeTarget resume_target(const std::string& value) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(value, error);
  if (std::filesystem::exists(path, error)) return path;
  try {
    return ordano::ConversationId::from_string(value);
  } catch (const std::invalid_argument&) {
    return path;
  }
}

int drive(DriverOptions options) {
  std::optional<ordano::Config> config;
  try {
    config = ordano::ConfigBuilder().cli_overrides(std::move(options.cli)).harness_overrides(std::move(options.overrides)).build();
  } catch (const ordano::ConfigError& e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  ordano::InitialHistory history;
  try {
    if (options.resume) {
      history.value = ordano::UnifiedRolloutRecorder::get_rollout_history(*config, *options.resume);
    } else if (options.fork) {
      auto items = ordano::UnifiedRolloutRecorder::get_rollout_history(*config, *options.fork).items;
      std::erase_if(items, [](const ordano::RolloutItem& item) {
        return std::holds_alternative<ordano::SessionMetaLine>(item.value);
      });
      history.value = ordano::InitialHistory::FromItems{std::move(items)};
    }
  } catch (const std::exception& e) {
    // Named with its flag: the reader's text alone does not say which file.
    const std::string flag = options.resume ? "--resume " + options.resume_text : "--fork " + options.fork->string();
    print_error_line("driver", flag + ": " + e.what());
    return 1;
  }

  asio::io_context io(1);
  auto work = asio::make_work_guard(io);
  auto pool = std::make_shared<quenlor::async::BlockingPool>(4);
  std::thread runner([&io] { io.run(); });
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);

  ordano::SpawnOptions spawn_options;
  spawn_options.runtime.executor = io.get_executor();
  spawn_options.runtime.blocking = pool;
  if (!error) spawn_options.runtime.self_exe = self;
  // Every tool the session may offer answers: commands, files, the web and
  // the tool servers.
  spawn_options.handlers =
      ordano::with_mcp_handlers(ordano::with_web_handlers(ordano::with_file_handlers(ordano::with_command_handlers())));
  auto auth = ordano::AuthManager::shared(config->ordano_home, true, config->cli_auth_credentials_store_mode);
  auto models = std::make_shared<ordano::ModelsManager>(auth);

  // What still runs once the session is done (a turn's snapshot, its git
  // on the blocking pool) is let end on the runtime first (at most
  // kDrainLimit), so that what waits for it unwinds there instead of being
  // left behind with a runtime that is gone; a call still on the pool then
  // ends before the runtime its answer would go to does.
  auto finish = [&](int code, bool drain = true) {
    work.reset();
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (drain && !io.stopped() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    io.stop();
    runner.join();
    pool->join();
    return code;
  };

  // The session is built on the runtime's thread, where all its work runs; a
  // failure comes back as its text, so no exception crosses threads.
  using Spawned = std::variant<std::shared_ptr<ordano::Ordano>, std::string>;
  auto spawning = [&]() -> asio::awaitable<Spawned> {
    try {
      co_return ordano::Ordano::spawn(*config, auth, models, std::move(history),
                                      ordano::SessionSource{ordano::SessionSource::Exec{}}, spawn_options)
          .ordano;
    } catch (const ordano::OrdanoErr& e) {
      co_return e.display();
    } catch (const std::exception& e) {
      co_return std::string(e.what());
    }
  };
  Spawned spawned = asio::co_spawn(io, spawning(), asio::use_future).get();
  if (auto* failure = std::get_if<std::string>(&spawned)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return finish(1);
  }
  std::shared_ptr<ordano::Ordano> ordano = std::get<0>(std::move(spawned));

  PrintedKinds printed;
  std::atomic<bool> shut_down{false};
  auto printer = [&, handle = ordano]() -> asio::awaitable<void> {
    for (;;) {
      std::optional<ordano::Event> event;
      try {
        auto next = handle->next_event();
        event = co_await std::move(next);
      } catch (const ordano::OrdanoErr&) {
        break;
      }
      printed.print(*event);
      const bool done = std::holds_alternative<ordano::ShutdownComplete>(event->msg.value);
      if (done) {
        shut_down.store(true);
        break;
      }
    }
    printed.ended();
  };
  auto printing = asio::co_spawn(io, printer(), asio::use_future);

  ordano::SubmissionIds ids;
  LineReader reader(ordano::kMaxDriverLineBytes);
  int code = 0;
  auto bad_line = [&](const std::string& text) {
    ordano::Event event{"", ordano::EventMsg{ordano::ErrorEvent{
                                text, ordano::OrdanoErrorInfo{ordano::OrdanoErrorInfo::BadRequest{}}}}};
    // Printed by the runtime's thread, in its place among the session's events.
    asio::post(io, [&printed, event = std::move(event)] { printed.print(event); });
  };
  // The events printed before the last submission was sent.
  std::uint64_t printed_before_sent = 0;
  bool input_open = true;
  while (input_open && !shut_down.load()) {
    auto line = reader.next(std::chrono::milliseconds(50));
    using Kind = LineReader::Line::Kind;
    if (line.kind == Kind::Idle) {
      if (printed.is_ended()) break;
      continue;
    }
    if (line.kind == Kind::End) {
      input_open = false;
      break;
    }
    if (line.kind == Kind::TooLong) {
      bad_line("line longer than " + std::to_string(ordano::kMaxDriverLineBytes) + " bytes");
      continue;
    }
    auto command = ordano::read_driver_command(line.text, ids);
    if (std::holds_alternative<ordano::BlankLine>(command)) continue;
    if (auto* failure = std::get_if<ordano::DriverLineFailure>(&command)) {
      bad_line(failure->message);
      continue;
    }
    if (auto* wait = std::get_if<ordano::WaitFor>(&command)) {
      // Counted from the last submission, not from this line: what the
      // submission caused may be printed before the line is read.
      if (!printed.wait_printed_after(wait->kind, printed_before_sent, wait->timeout)) {
        std::fprintf(stderr, "ordano driver: timed out waiting for %s\n", wait->kind.c_str());
        code = 3;
        break;
      }
      continue;
    }
    ordano::Submission submission = std::get<ordano::Submission>(std::move(command));
    printed_before_sent = printed.total();
    if (auto* notification = std::get_if<ordano::Op::SendMcpNotification>(&submission.op.value)) {
      auto notifying = [&printed, handle = ordano, id = submission.id,
                        op = std::move(*notification)]() mutable -> asio::awaitable<void> {
        std::optional<ordano::OrdanoErr> failure;
        try {
          auto sending = handle->send_mcp_notification(std::move(op.server), std::move(op.method), std::move(op.params));
          co_await std::move(sending);
        } catch (const ordano::OrdanoErr& e) {
          failure = e;
        }
        if (!failure) co_return;
        // On the runtime's thread, in its place among the session's events.
        printed.print(ordano::Event{id, ordano::EventMsg{ordano::to_error_event(*failure)}});
      };
      asio::co_spawn(io, notifying(), asio::use_future).get();
      continue;
    }
    auto submitting = [handle = ordano, submission = std::move(submission)]() mutable -> asio::awaitable<bool> {
      try {
        auto sending = handle->submit_with_id(std::move(submission));
        co_await std::move(sending);
        co_return true;
      } catch (const ordano::OrdanoErr&) {
        co_return false;
      }
    };
    // False: the session is gone; its last events are still printed.
    if (!asio::co_spawn(io, submitting(), asio::use_future).get()) break;
  }
  if (code == 3) {
    std::fflush(stdout);
    return finish(3, false);
  }
  // The input is done with: let the loop end once it has taken what is queued.
  asio::post(io, [handle = ordano] { handle->close_submissions(); });
  ordano.reset();
  printing.wait();
  return finish(code);
}

}  // namespace

int run_driver_command(const std::vector<std::string>& args) {
  DriverOptions options;
  std::error_code error;
  options.overrides.cwd = std::filesystem::current_path(error);
  std::set<std::string> seen;
  // Each refusal names its reason on the first line, before the usage.
  const auto refused = [](const std::string& why) {
    print_error_line("driver", why);
    return driver_usage();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (flag != "--cwd" && flag != "-c" && flag != "--resume" && flag != "--fork") {
      return refused("unknown flag '" + flag + "'");
    }
    if (i + 1 >= args.size()) return refused(flag + " needs a value");
    if (flag != "-c" && !first_time("driver", seen, flag)) return driver_usage();
    const std::string& value = args[++i];
    if (flag == "--cwd") {
      options.overrides.cwd = working_folder("driver", value);
      if (!options.overrides.cwd) return 1;
    } else if (flag == "-c") {
      auto pair = driver_override(value);
      if (!pair) return refused("-c: '" + value + "' is not KEY=TOML_VALUE");
      options.cli.push_back(std::move(*pair));
    } else if (options.fork || options.resume) {
      return refused("--resume and --fork exclude each other");
    } else if (flag == "--resume") {
      options.resume = resume_target(value);
      const auto* path = std::get_if<std::filesystem::path>(&*options.resume);
      options.resume_text = path ? path->string() : value;
    } else {
      options.fork = std::filesystem::absolute(value, error);
    }
  }
  return drive(std::move(options));
}

}  // namespace ordano_tool
