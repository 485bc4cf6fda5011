// The recall of a chat history: get_last_n_messages with n = 50 on one
// session of a store of 20 sessions of 30,000 items each (one message in
// 250 items, so the history's windows widen twice before they hold 50),
// beside the plain code for the same answer: one indexed find of that
// session's items sorted by sequence, each decoded once, and one
// conversion. Goal: "ratio" at most 1.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/async/run_blocking.h"
#include "ordano/rollout/session_store.h"
#include "support/time_over_baseline.h"
#include "vesko/memory/recall/recall_memory.h"

namespace {

// Builds a throwaway session store, then times the same recall through RecallMemory and through a
// direct query of the document store. Fixture fills the database with the output of item() under
// the ids made by id(), and removes its folder at the end. The benchmark opens a RecallMemory on
// the same path, so both sides read the same rows, and hands the two lambdas to
// time_over_baseline.
constexpr int kSessions = 20;
constexpr std::size_t kItems = 30'000;
// Messages sit at sequences 0, 250, ... 29,750, so a session holds 30,000 / 250 = 120 of them. The
// newest 50 reach back to sequence 29,750 - 49 * 250 = 17,500.
constexpr std::size_t kMessageEvery = 250;
constexpr std::size_t kWanted = 50;

vesko::RecallId id(int n) {
  // 36 characters of UUID text and the terminator; the 12-digit zero-padded field holds any int.
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return vesko::RecallId::from_string(text);
}

ordano::RolloutItem item(std::size_t i) {
  if (i % kMessageEvery == 0) {
    // Messages alternate by their own index: item 0 is a user message, 250 an agent message, 500 a
    // user message again.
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

struct Fixture {
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("vesko-recall-bench-" + std::to_string(::getpid()));
  std::filesystem::path db_path = folder / "sessions.db";
  std::shared_ptr<quenlor::docstore::DocumentStore> db;

  Fixture() {
    db = ordano::open_sessions_db(db_path);
    for (int s = 1; s <= kSessions; ++s) {
      std::vector<quenlor::codec::BsonDocument> batch;
      for (std::size_t i = 0; i < kItems; ++i) {
        // Every item carries the same timestamp, so only the sequence i tells their order.
        vesko::RolloutItemDocument d{std::nullopt, id(s).to_string(), item(i), "2025-03-05T10:00:00.000Z", i};
        batch.push_back(vesko::rollout_item_to_bson(d));
        // Nothing flushes a partial batch after the loop, so kItems must stay a multiple of 1000
        // or a session loses its last items.
        if (batch.size() == 1000) {
          db->insert_many(ordano::kRolloutItemsCollection, batch);
          batch.clear();
        }
      }
    }
  }
  ~Fixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void BM_RecallLastMessages(benchmark::State& state) {
  Fixture fixture;
  // Declared after the fixture, so it is destroyed first, before the folder is removed.
  vesko::RecallMemory memory(fixture.db_path);
  const vesko::RecallId session = id(kSessions / 2);
  const auto ours = [&] {
    auto recalled = quenlor::async::run_blocking(memory.get_last_n_messages(id(100), id(200), session, kWanted, std::nullopt));
    // A failed or short recall marks the run as an error, so no ratio is reported for less work
    // than was asked.
    if (!recalled.ok() || recalled.value().messages.size() < kWanted) state.SkipWithError("too few messages");
    return recalled.ok() ? recalled.value().messages.size() : 0;
  };
  const auto baseline = [&] {
    quenlor::codec::BsonDocument filter;
    filter = ordano::session_filter(session);
    quenlor::docstore::FindOptions options;
    quenlor::codec::BsonDocument sort;
    // -1 sorts newest first; no limit is set, so the loop below decodes all 30,000 items of the
    // session.
    quenlor::codec::append_bson(sort, "sequence", std::int32_t{-1});
    options.sort = sort;
    auto cursor = fixture.db->find(ordano::kRolloutItemsCollection, filter, options);
    std::vector<vesko::RolloutItemDocument> documents;
    while (auto d = cursor.next()) documents.push_back(vesko::read_rollout_item(*d));
    vesko::sort_rollout_items_desc(documents);
    return vesko::rollout_docs_to_messages(documents, kWanted).size();
  };
  bench_support::time_over_baseline(state, ours, baseline);
}
// A fixed iteration count spares the library's trial runs, each of which would fill the
// 600,000-item store again.
BENCHMARK(BM_RecallLastMessages)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
