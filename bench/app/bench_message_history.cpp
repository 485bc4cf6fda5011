// The chat view's message history: the `get_last_n_messages` command with
// n = 50 (dispatched as the view calls it, its reply the view's JSON) over
// one stored session of 30,000 rollout items holding 120 messages (one in
// 250, so the history's windows widen before they hold 50), beside the
// plain code for the same answer: one indexed find of all the session's
// items sorted by sequence, each decoded once, one conversion into messages
// and their view records. Goal: "ratio" at most 2.
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/agent/conversation.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/dispatcher.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "ordano/rollout/session_store.h"
#include "support/time_over_baseline.h"
#include "vesko/memory/recall/recall_memory.h"
#include "vesko/memory/recall/view.h"

namespace {

namespace app = quenlor::app;
using quenlor::codec::JsonValue;

// `Fixture` stores items only in full batches of 1,000, so this must stay a multiple of 1,000:
// 30,000 makes 30 inserts, and a remainder would be left out of the store.
constexpr std::size_t kItems = 30'000;
// Messages sit at sequences 0, 250, up to 29,750. The newest 50 therefore reach back to 29,750 -
// 49 * 250 = 17,500, so a reader has to cover the last 12,500 items to collect them.
constexpr std::size_t kMessageEvery = 250;  // 120 messages
constexpr std::size_t kWanted = 50;
constexpr const char* kWorkspace = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a001";
constexpr const char* kProject = "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a002";
constexpr const char* kSession = "0195f3a2-7b1c-7d4e-8f00-112233445566";

// The quotient `i / kMessageEvery` alternates the speaker: item 0 is a user message, 250 an agent
// message, 500 a user message again. Items between them are reasoning events, which a search for
// messages must pass over.
ordano::RolloutItem item(std::size_t i) {
  if (i % kMessageEvery == 0) {
    if ((i / kMessageEvery) % 2 == 0) {
      ordano::UserMessageEvent user;
      user.message = "What did the backtest of the momentum strategy return over the last year?";
      user.metadata = ordano::ContentMetadata{std::nullopt, user.message.size(), std::nullopt};
      return ordano::RolloutItem{ordano::EventMsg{std::move(user)}};
    }
    return ordano::RolloutItem{ordano::EventMsg{ordano::AgentMessageEvent{
        "The strategy returned 14.2% with a maximum drawdown of 6.1%; the Sharpe ratio was 1.3."}}};
  }
  return ordano::RolloutItem{ordano::EventMsg{
      ordano::AgentReasoningEvent{"Step " + std::to_string(i) + ": read the fills of the last session."}}};
}

// Seeds the store and starts the application over the same database file, so that both sides of
// the benchmark read identical items. Members initialise in declaration order: `db_path` needs
// `folder` before it, and the process id keeps concurrent runs apart.
struct Fixture {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-message-history-" + std::to_string(::getpid()));
  std::filesystem::path db_path = folder / "sessions.db";
  std::shared_ptr<quenlor::docstore::DocumentStore> db;
  std::shared_ptr<app::CommandRegistry> commands = std::make_shared<app::CommandRegistry>();
  std::shared_ptr<app::AppServices> services = std::make_shared<app::AppServices>();
  std::unique_ptr<app::App> application;

  Fixture() {
    db = ordano::open_sessions_db(db_path);
    std::vector<quenlor::codec::BsonDocument> batch;
    for (std::size_t i = 0; i < kItems; ++i) {
      // The items share one timestamp, so only the last field, the sequence `i`, tells their
      // order.
      vesko::RolloutItemDocument d{std::nullopt, kSession, item(i), "2025-03-05T10:00:00.000Z", i};
      batch.push_back(vesko::rollout_item_to_bson(d));
      if (batch.size() == 1000) {
        db->insert_many(ordano::kRolloutItemsCollection, batch);
        batch.clear();
      }
    }
    app::install_agent_conversations(*services, *commands);
    application = std::make_unique<app::App>(
        app::App::Options{.folders = {folder / "data", folder / "config"}, .runtime_threads = 2, .blocking_threads = 1},
        services, commands);
    auto state = std::make_shared<app::AppState>();
    // `block_on` runs the coroutine to its end within this statement. That matters because the
    // captures live in a temporary lambda that is destroyed when the statement ends. The recall
    // memory is thus in place before `manage` hands the state to the application.
    application->runtime().block_on([&]() -> boost::asio::awaitable<void> {
      *co_await state->recall_memory.lock() = std::make_shared<vesko::RecallMemory>(db_path, std::chrono::hours(1));
    }());
    application->manage(state);
  }
  ~Fixture() {
    // The application goes first, so that it no longer runs when its data and config folders are
    // deleted.
    application.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // One call as the view makes it; the reply's value.
  JsonValue call(const JsonValue& args) {
    // The reply callback holds a reference to this local promise. Waiting on the future below
    // keeps the promise alive until the value has arrived, and makes the asynchronous dispatch a
    // blocking call that can be timed.
    std::promise<JsonValue> answer;
    app::Call request;
    request.command = "get_last_n_messages";
    request.args = std::make_shared<const JsonValue>(args);
    // The bool is ignored and the value is passed on whatever it says; `ours` recognises a failed
    // call by its missing or short "messages".
    request.reply = app::Reply([&answer](bool, const JsonValue& value) { answer.set_value(value); });
    application->dispatcher().dispatch_or_reject(std::move(request));
    return answer.get_future().get();
  }
};

void BM_MessageHistory(benchmark::State& state) {
  Fixture fixture;
  const JsonValue args{{"workspaceId", kWorkspace}, {"projectId", kProject}, {"n", kWanted}, {"sessionId", kSession}};
  const auto ours = [&] {
    const JsonValue reply = fixture.call(args);
    const auto found = reply.find("messages");
    if (found == reply.end() || found->size() < kWanted) state.SkipWithError("too few messages");
    return found == reply.end() ? std::size_t{0} : found->size();
  };
  const auto baseline = [&] {
    quenlor::docstore::FindOptions options;
    quenlor::codec::BsonDocument sort;
    quenlor::codec::append_bson(sort, "sequence", std::int32_t{-1});
    options.sort = sort;
    auto cursor = fixture.db->find(ordano::kRolloutItemsCollection,
                                   ordano::session_filter(ordano::ConversationId::from_string(kSession)), options);
    // All 30,000 documents are decoded and held before conversion, although the 50 wanted messages
    // lie within the newest 12,500.
    std::vector<vesko::RolloutItemDocument> documents;
    while (auto d = cursor.next()) documents.push_back(vesko::read_rollout_item(*d));
    vesko::sort_rollout_items_desc(documents);
    vesko::RecalledMessages recalled;
    recalled.session_id = ordano::ConversationId::from_string(kSession);
    recalled.messages = vesko::rollout_docs_to_messages(documents, kWanted);
    return vesko::messages_payload(recalled, false)["messages"].size();
  };
  bench_support::time_over_baseline(state, ours, baseline);
}
// With a fixed count the library does not search for one by calling the function again and again,
// which would build and seed a new `Fixture` at each call.
BENCHMARK(BM_MessageHistory)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
