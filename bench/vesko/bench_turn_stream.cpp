// One agent turn's attempt over 100,000 "agent_message_content_delta"
// events (and the closing task_complete) from an in-memory conversation:
// each event recorded with the interrupt controller, handed to
// handle_turn_event with a bridge that counts what it is given, and folded
// into the turn's output; beside the plain loop that copies each event into
// a vector and appends its delta to a text. "ratio" is the attempt's time
// over the loop's (goal: at most 2).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/async/run_blocking.h"
#include "support/time_over_baseline.h"
#include "vesko/agents/turn_events.h"
#include "vesko/agents/turn_stream.h"

namespace {

constexpr std::size_t kDeltas = 100000;

std::vector<ordano::Event> turn_events() {
  std::vector<ordano::Event> events;
  events.reserve(kDeltas + 1);
  for (std::size_t i = 0; i < kDeltas; ++i) {
    ordano::AgentMessageContentDeltaEvent delta;
    delta.thread_id = "t";
    delta.turn_id = "0";
    delta.item_id = "msg-1";
    delta.delta = "tok" + std::to_string(i % 10) + " ";
    events.push_back(ordano::Event{"0", ordano::EventMsg{std::move(delta)}});
  }
  events.push_back(ordano::Event{"0", ordano::EventMsg{ordano::TaskCompleteEvent{}}});
  return events;
}

class MemoryPort final : public vesko::ConversationPort {
 public:
  explicit MemoryPort(std::vector<ordano::Event> events) : events_(std::move(events)) {}
  boost::asio::awaitable<std::string> submit(ordano::Op) override { co_return "0"; }
  boost::asio::awaitable<ordano::Event> next_event() override { co_return std::move(events_[next_++]); }

 private:
  std::vector<ordano::Event> events_;
  std::size_t next_ = 0;
};

struct CountingBridge final : vesko::TurnEventBridge {
  std::size_t emitted = 0;
  std::size_t bytes = 0;
  void emit(std::string_view name, quenlor::codec::JsonValue payload) override {
    ++emitted;
    bytes += name.size() + payload.size();
  }
  void set_status(vesko::AgentSessionStatus) override {}
  void activity(bool) override {}
  void track_approval(const std::string&, const std::string&) override {}
  void track_symbol(const std::string&) override {}
  void record_zir_run(vesko::ZirRunRecord) override {}
  void record_created_document(const ordano::McpToolCallEndEvent&) override {}
};

std::size_t attempt(std::vector<ordano::Event> events) {
  MemoryPort port(std::move(events));
  vesko::InterruptController controller;
  CountingBridge bridge;
  auto run = [&]() -> boost::asio::awaitable<std::size_t> {
    auto result = co_await vesko::submit_op_and_stream_interruptible(
        port, controller, ordano::Op{ordano::Op::UserInput{}}, quenlor::async::CancellationToken(),
        [&bridge](const ordano::Event& e) { vesko::handle_turn_event(e, bridge); });
    co_return result.ok() ? result.value().get_text().size() + bridge.emitted : 0;
  };
  return quenlor::async::run_blocking(run());
}

std::size_t copy_loop(std::vector<ordano::Event> events) {
  std::vector<ordano::Event> kept;
  std::string text;
  for (const auto& event : events) {
    kept.push_back(event);
    if (const auto* d = std::get_if<ordano::AgentMessageContentDeltaEvent>(&event.msg.value)) text += d->delta;
  }
  return kept.size() + text.size();
}

void BM_AttemptOverCopyLoop(benchmark::State& state) {
  bench_support::time_over_baseline_prepared(state, turn_events, attempt, turn_events, copy_loop);
}
BENCHMARK(BM_AttemptOverCopyLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
