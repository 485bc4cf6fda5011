/*
 * Turns the command line into Args, then brings the bridge up and keeps it running until a result
 * is known. run_futulink starts a pool of threads on one io_context, where start_up runs as a
 * coroutine, while the calling thread blocks in Outcome::wait. A failed start-up step or a stop
 * signal sets the Outcome, and the first to do so decides the exit status. What must live longer
 * than the coroutine is moved into Running, which run_futulink destroys only after the pool has
 * been joined.
 */
#include "futulink/startup.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "common/bridge_intake/launch_token.h"
#include "common/log/log_setup.h"
#include "futulink/cmd/loop.h"
#include "futulink/connection.h"
#include "futulink/engine_tasks.h"
#include "futulink/futu_state.h"
#include "futulink/push/push_loop.h"
#include "futulink/service.h"
#include "futulink/supervisor.h"

namespace futulink {

namespace asio = boost::asio;

namespace {

// The whole text must be digits that fit T. For a 16-bit port "65535" passes, while "", "-1",
// "+1", "80a" and "65536" give nullopt.
template <class T>
std::optional<T> unsigned_value(std::string_view text) {
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Option {
  std::string_view name;
  std::string_view value_name;
  std::string_view help;
};

// parse_args looks options up here, and help_text prints them in this order. A new entry also
// needs its own branch in parse_args: names not handled there fall through to the port branch,
// where the value would be checked as a port and stored nowhere.
constexpr Option kOptions[] = {
    {"--host", "HOST", "Futu OpenD host [default: 127.0.0.1]"},
    {"--opend-port", "OPEND_PORT", "Futu OpenD port [default: 11111]"},
    {"--pub-port", "PUB_PORT", "ZMQ PUB port [default: 8003]"},
    {"--cmd-port", "CMD_PORT", "ZMQ REP (command) port [default: 8004]"},
    {"--max-attempts", "MAX_ATTEMPTS", "Max reconnection attempts [default: 5]"},
    {"--bind", "ADDR", "Address both ZMQ sockets bind to [default: 127.0.0.1]"},
    {"--request-timeout-ms", "MS", "Time-out of each OpenD request [default: 15000]"},
};

}  // namespace

std::string usage_text() {
  return "Usage: futulink [--host HOST] [--opend-port OPEND_PORT] [--pub-port PUB_PORT] [--cmd-port CMD_PORT] "
         "[--max-attempts MAX_ATTEMPTS] [--bind ADDR] [--request-timeout-ms MS]";
}

std::string help_text() {
  std::string text = "futulink: the bridge between Quenlor and a Futu OpenD gateway\n\n" + usage_text() +
                     "\n\nThe launch token (one line of at least 32 bytes) is read from file descriptor 3.\n\n"
                     "Options:\n";
  for (const Option& option : kOptions) {
    std::string head = "  " + std::string(option.name) + " <" + std::string(option.value_name) + ">";
    // Pads the left column to 40 characters, or to two spaces past a longer name. "  --host
    // <HOST>" has 15 characters, so 25 spaces follow it.
    head.resize(std::max<std::size_t>(head.size() + 2, 40), ' ');
    text += head + std::string(option.help) + "\n";
  }
  text += "  -h, --help                            Print help\n";
  return text;
}

// Reads from left to right and returns at the first help request or error, so "--help" wins over a
// bad argument only when it comes first. An option given twice keeps its last value.
std::variant<Args, HelpAsked, UsageError> parse_args(int argc, const char* const* argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--help" || word == "-h") return HelpAsked{};
    std::string_view value;
    bool inline_value = false;
    // Splits at the first '=' only: "--host=a=b" gives the value "a=b". "--host=" gives an empty
    // value and does not take the next argument in its place.
    if (const std::size_t equals = word.find('='); word.starts_with("--") && equals != std::string_view::npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
      inline_value = true;
    }
    const Option* option = nullptr;
    for (const Option& known : kOptions) {
      if (known.name == word) option = &known;
    }
    if (option == nullptr) return UsageError{"unexpected argument '" + std::string(argv[i]) + "' found"};
    if (!inline_value) {
      if (i + 1 >= argc) {
        return UsageError{"a value is required for '" + std::string(word) + " <" + std::string(option->value_name) +
                          ">' but none was supplied"};
      }
      // The next argument is taken whatever it looks like, so "--host --bind" sets the host to
      // "--bind".
      value = argv[++i];
    }
    const auto invalid = [&](std::string_view why) {
      return UsageError{"invalid value '" + std::string(value) + "' for '" + std::string(word) + " <" +
                        std::string(option->value_name) + ">': " + std::string(why)};
    };
    if (word == "--host") {
      args.host = std::string(value);
    } else if (word == "--bind") {
      if (value.empty()) return invalid("an address is required");
      args.bind = std::string(value);
    } else if (word == "--max-attempts") {
      const auto number = unsigned_value<std::uint32_t>(value);
      if (!number) return invalid("not a number from 0 to 4294967295");
      args.max_attempts = *number;
    } else if (word == "--request-timeout-ms") {
      const auto number = unsigned_value<std::uint32_t>(value);
      // Zero is refused for the time-out, though --max-attempts above accepts it.
      if (!number || *number == 0) return invalid("not a number of milliseconds from 1 to 4294967295");
      args.request_timeout = std::chrono::milliseconds(*number);
    } else {
      // The three port options share this branch. Port 0 is accepted; for the two ZeroMQ ports it
      // lets the system choose.
      const auto port = unsigned_value<std::uint16_t>(value);
      if (!port) return invalid("not a port from 0 to 65535");
      if (word == "--opend-port") args.opend_port = *port;
      if (word == "--pub-port") args.pub_port = *port;
      if (word == "--cmd-port") args.cmd_port = *port;
    }
  }
  return args;
}

namespace {

// What outlives the start-up sequence: the service's thread and the lock on
// the state files.
struct Running {
  std::unique_ptr<ZmqService> service;
  std::optional<quenlor::process::FileLock> state_lock;
};

// The exit status and the text of a fatal error, once.
class Outcome {
 public:
  // May be called from several pool threads, for example when a signal arrives while start-up
  // fails. Later calls are ignored, since setting a promise twice throws.
  void set(int code, std::string error = {}) {
    std::lock_guard held(mutex_);
    if (set_) return;
    set_ = true;
    promise_.set_value({code, std::move(error)});
  }
  // Blocks until set() has been called. The future gives up its value once, so this may be called
  // only once.
  std::pair<int, std::string> wait() { return future_.get(); }

 private:
  std::mutex mutex_;
  bool set_ = false;
  std::promise<std::pair<int, std::string>> promise_;
  // Must stay below promise_: members are initialised in declaration order, and this one is taken
  // from the promise.
  std::future<std::pair<int, std::string>> future_ = promise_.get_future();
};

// The reference parameters are not copied into the coroutine, so the caller must keep them alive
// until no worker can resume it. Failures go to `outcome`; success leaves it unset, and the
// process runs on until a signal comes.
asio::awaitable<void> start_up(const Args& args, std::string token, Running& running, Outcome& outcome) {
  const auto executor = co_await asio::this_coro::executor;
  const futu_opend::ClientOptions client_options{.request_timeout = args.request_timeout};
  const OpendAddress address{args.host, args.opend_port};
  auto connected = co_await connect_with_retries(address, args.max_attempts, client_options);
  if (!connected) {
    outcome.set(1, connected.error());
    co_return;
  }
  Connection connection = std::move(connected).value();

  auto [command_sender, command_receiver] = quenlor::async::make_channel<std::string>(kCommandChannelCapacity);
  auto publish_queue = std::make_shared<PublishQueue>();
  // Made before the service thread starts, because that thread ends as soon as it finds the queue
  // finished, which is the case when no sender is left.
  const PublishSender publisher(publish_queue);
  // Requests are answered from here on, though the command loop starts further down. Commands
  // accepted in between wait in the channel.
  auto service = spawn_zmq_thread(ServiceConfig{args.bind, args.pub_port, args.cmd_port, std::move(token)},
                                  std::move(command_sender), publish_queue);
  if (!service) {
    outcome.set(1, service.error());
    co_return;
  }
  running.service = std::move(service).value();

  auto client = std::make_shared<SharedClient>(connection.client);
  auto subscriptions = std::make_shared<Guarded<SubRegistry>>(SubRegistry{});
  FutuResult<FutuState> state = open_futu_state();
  if (!state) {
    outcome.set(1, state.error());
    co_return;
  }
  // Moved out of the coroutine's locals, which vanish when start-up returns, so that the lock is
  // held for as long as the tasks may write state.
  running.state_lock.emplace(std::move(state.value().lock));
  auto brackets = std::make_shared<Guarded<LiveBracketRegistry>>(std::move(state.value().brackets));
  auto timed = std::make_shared<Guarded<TimedOrderRegistry>>(std::move(state.value().timed));
  {
    // The brackets are rebuilt before any task that uses the registries is started, so none of
    // them sees the state from before the rebuild.
    auto shared = co_await client->lock.read();
    co_await rehydrate_brackets_from_client(publisher, client->client, brackets, timed);
  }
  // The supervisor writes to this channel and the push loop reads from it. A reconnection replaces
  // only the supervisor's source, so the push loop keeps the same channel throughout.
  auto [forward, forwarded] = futu_opend::make_push_channel(kForwardedQuotePushes);
  spawn_push_supervisor(executor, SupervisorParts{.publisher = publisher,
                                                  .address = address,
                                                  .pushes = std::move(connection.pushes),
                                                  .forward = std::move(forward),
                                                  .subscriptions = subscriptions,
                                                  .brackets = brackets,
                                                  .timed = timed,
                                                  .client = client,
                                                  .client_options = client_options});
  // Each task has its own strand: its own steps never overlap, but different tasks do run in
  // parallel, which is why the registries and the client they share carry locks.
  asio::co_spawn(asio::make_strand(executor),
                 cmd::run_cmd_loop(cmd::CmdLoopParts{publisher, std::move(command_receiver), client, subscriptions,
                                                     brackets, timed}),
                 asio::detached);
  spawn_timed_scheduler(executor, publisher, timed, brackets, client);
  asio::co_spawn(asio::make_strand(executor),
                 push::run_push_loop(push::PushLoopParts{publisher, std::move(forwarded), client, brackets, timed}),
                 asio::detached);
  quenlor::log::info("futulink started: opend=" + address.text() + " pub_port=" +
                     std::to_string(running.service->pub_port()) + " cmd_port=" +
                     std::to_string(running.service->cmd_port()));
}

}  // namespace

int run_futulink(const Args& args, std::string launch_token) {
  asio::io_context io;
  Outcome outcome;
  // Declared after `io` and so destroyed before it. The workers have been joined by then, and the
  // service's destructor stops its thread.
  Running running;
  asio::signal_set stop(io, SIGINT, SIGTERM);
  // Armed before start-up begins, so a signal during the connection attempts already ends the
  // program with status 0. The pending wait also counts as work, which keeps io.run() from
  // returning while nothing else is queued.
  stop.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    quenlor::log::info("shutdown requested");
    outcome.set(0);
  });
  // `failure` is set only when start_up threw. Failures it reported itself have already reached
  // `outcome`, and the coroutine then returns normally.
  asio::co_spawn(asio::make_strand(io), start_up(args, std::move(launch_token), running, outcome),
                 [&](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& error) {
                     outcome.set(1, error.what());
                   } catch (...) {
                     outcome.set(1, "start-up failed");
                   }
                 });
  // hardware_concurrency() may return 0 when the number is unknown; the result is then 2, and with
  // 8 cores it is 8.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    workers.emplace_back([&io] {
      // After an exception io.run() may be entered again without a restart, so the thread goes on
      // serving the other tasks. A normal return means the context was stopped or has no work
      // left.
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& error) {
          // A task's fault ends that task, never the process.
          quenlor::log::error(std::string("futulink task failed: ") + error.what());
        }
      }
    });
  }
  auto [code, error] = outcome.wait();
  // A signal sets no text, so a requested shutdown prints nothing here.
  if (!error.empty()) {
    const std::string line = "Error: " + error + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // Stopping makes each run() return without finishing queued work. The joins must come before
  // this function returns, because handlers refer to its locals.
  io.stop();
  for (std::thread& worker : workers) worker.join();
  return code;
}

int futulink_main(int argc, char** argv) {
  // A reader that went away must not end the bridge with SIGPIPE: writes
  // to it fail instead.
  ::signal(SIGPIPE, SIG_IGN);
  quenlor::log::setup({.default_level = quenlor::log::Level::info,
                       .output = quenlor::log::Output::standard_output,
                       .local_time = true});
  auto parsed = parse_args(argc, argv);
  if (std::holds_alternative<HelpAsked>(parsed)) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    std::fprintf(stderr, "error: %s\n\n%s\n\nFor more information, try '--help'.\n", usage->text.c_str(),
                 usage_text().c_str());
    return 2;
  }
  // Read only after help and usage errors have returned, so those work without a token on the
  // descriptor.
  std::optional<std::string> token = quenlor::bridge_intake::read_launch_token();
  if (!token) {
    std::fprintf(stderr, "Error: %s\n", std::string(quenlor::bridge_intake::kLaunchTokenMissing).c_str());
    return 1;
  }
  return run_futulink(std::get<Args>(parsed), std::move(*token));
}

}  // namespace futulink
