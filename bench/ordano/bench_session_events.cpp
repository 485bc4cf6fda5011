// A turn's stream of events through the session: 100,000 agent message
// deltas (delivered, never recorded) and 10,000 command output deltas of
// 8 KiB (delivered and recorded) sent with Session::send_event, the
// session recording through its JSON-lines recorder and a reader taking
// every event off the queue; beside the plain job of writing the same
// events as JSON lines to a file and syncing it. BM_SessionEventsOverBaseline
// runs both in turn and reports "ratio" (session time / baseline time); the
// goal is at most 2.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "common/codec/record.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/session/session.h"
#include "ordano/tools/handlers/command_handlers.h"
#include "side_by_side.h"

namespace session_events_bench {

namespace asio = boost::asio;

// These two must stay at ten to one, because turn_events places an output delta at each eleventh
// position: 110,000 / 11 = 10,000.
constexpr int kTextDeltas = 100'000;
constexpr int kOutputDeltas = 10'000;

std::vector<ordano::EventMsg> turn_events() {
  std::vector<ordano::EventMsg> events;
  events.reserve(kTextDeltas + kOutputDeltas);
  std::string chunk(8192, '\0');
  // Fills the 8,192 bytes with a to z over and over, so the output is printable text.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
  for (int i = 0; i < kTextDeltas + kOutputDeltas; ++i) {
    // Ten message deltas, then one output delta: i = 10, 21, 32 and so on. The call id changes
    // every 1,000 positions, from call-0 up to call-109 at i = 109,999.
    if (i % 11 == 10) {
      events.push_back(ordano::EventMsg{ordano::ExecCommandOutputDeltaEvent{
          "call-" + std::to_string(i / 1000), ordano::ExecOutputStream::Stdout, {chunk}}});
    } else {
      events.push_back(ordano::EventMsg{ordano::AgentMessageDeltaEvent{"tok" + std::to_string(i % 97) + " "}});
    }
  }
  return events;
}

// Runs an io_context on its own thread and owns a scratch directory for the sessions and the
// baseline file. Declaration order matters: work is made from io, so io has to come first.
struct Harness {
  std::filesystem::path dir;
  asio::io_context io{1};
  // Without this guard io.run() would return as soon as it found nothing to do, and coroutines
  // spawned later would not run.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<quenlor::async::BlockingPool> pool = std::make_shared<quenlor::async::BlockingPool>(2);
  std::thread runner;

  Harness() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string and not a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "session-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    // Started in the constructor's body, when the members the thread uses already exist.
    runner = std::thread([this] { io.run(); });
  }
  ~Harness() {
    // The thread has to end before the members go: destroying a joinable std::thread terminates
    // the process, and io must outlive its run(). The directory is removed after the join, and the
    // error_code overload keeps a failed removal from throwing out of the destructor.
    work.reset();
    io.stop();
    runner.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // A new recording session; its events are taken by `events`.
  std::shared_ptr<ordano::Session> session(ordano::UnboundedQueue<ordano::Event>::Receiver& events) {
    ordano::ConfigOverrides overrides;
    overrides.cwd = dir;
    auto config = std::make_shared<const ordano::Config>(
        ordano::ConfigBuilder().ordano_home(dir).harness_overrides(std::move(overrides)).build());
    auto auth = ordano::AuthManager::shared(dir, false, config->cli_auth_credentials_store_mode);
    auto models = std::make_shared<ordano::ModelsManager>(auth);
    auto [tx, rx] = ordano::make_unbounded_queue<ordano::Event>();
    // The queue's two ends part here: the receiver goes to the caller and the sender moves into
    // the session's parts below.
    events = std::move(rx);
    ordano::SessionConfiguration configuration;
    configuration.provider = config->model_provider;
    configuration.model = "zuz-5.1-ordano-max";
    configuration.cwd = dir;
    configuration.original_config = config;
    ordano::Session::Parts parts{std::move(configuration), config, auth, models, std::move(tx),
                                 ordano::AgentRuntime{io.get_executor(), pool, std::nullopt}, ordano::Policy{},
                                 true, ordano::with_command_handlers()};
    // A named lambda, because the coroutine reaches parts through the lambda's captures; a
    // temporary would be gone before the coroutine ran on the other thread.
    auto creating = [&]() -> asio::awaitable<std::shared_ptr<ordano::Session>> {
      co_return ordano::Session::create(std::move(parts), ordano::InitialHistory{},
                                        ordano::SessionSource{ordano::SessionSource::Exec{}});
    };
    // Blocks until the runner thread has created the session, which also keeps the captured locals
    // alive for the coroutine. Calling this from the runner thread would deadlock, since that
    // thread would wait for itself. An exception from creation is rethrown by get().
    return asio::co_spawn(io, creating(), asio::use_future).get();
  }
};

void BM_SessionEventsOverBaseline(benchmark::State& state) {
  // Built once and reused, so both sides send the same events and neither rebuilds them in its
  // rounds.
  static const std::vector<ordano::EventMsg> events = turn_events();
  Harness harness;
  ordano_bench::SideBySide pair;
  pair.records = [&]() -> std::size_t {
    ordano::UnboundedQueue<ordano::Event>::Receiver received;
    // Each round opens a new session, so creating it is part of this side's work.
    auto session = harness.session(received);
    ordano::ToolTurn turn;
    // The same id that the baseline puts into its Event.
    turn.sub_id = "0";
    std::size_t taken = 0;
    std::vector<ordano::Event> batch;
    for (const auto& event : events) {
      session->send_event(turn, event);
      if ((taken & 1023) == 0) {
        batch.clear();
        received.drain_into(batch, SIZE_MAX);
        taken += batch.size();
      }
    }
    auto flushing = [session]() -> asio::awaitable<void> { co_await session->flush_rollout(); };
    // The flush runs on the runner thread while this one waits, as the baseline waits for its
    // fsync.
    asio::co_spawn(harness.io, flushing(), asio::use_future).get();
    // Takes what is still queued. The loop ends on a count and does not match events to those
    // sent, so an event the session itself queued would count too.
    while (taken < events.size()) {
      batch.clear();
      received.drain_into(batch, SIZE_MAX);
      taken += batch.size();
    }
    return taken;
  };
  pair.baseline = [&]() -> std::size_t {
    const auto path = harness.dir / "baseline.jsonl";
    // O_TRUNC empties the file left by the previous round, so each round writes from the start.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string out;
    std::size_t written = 0;
    for (const auto& event : events) {
      out += quenlor::codec::to_json_text(ordano::Event{"0", event});
      out += '\n';
      // Lines collect until the buffer passes 65,536 bytes and then go out in one write, which
      // saves a system call per event. What remains below that limit is written after the loop.
      if (out.size() > (1 << 16)) {
        written += static_cast<std::size_t>(::write(fd, out.data(), out.size()));
        out.clear();
      }
    }
    written += static_cast<std::size_t>(::write(fd, out.data(), out.size()));
    ::fsync(fd);
    ::close(fd);
    return written;
  };
  // The lambdas hold references to harness, which therefore has to stay in scope until this call
  // returns.
  ordano_bench::time_side_by_side(state, {pair});
}
BENCHMARK(BM_SessionEventsOverBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace session_events_bench
