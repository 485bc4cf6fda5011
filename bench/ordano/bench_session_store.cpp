// 100,000 item documents recorded into the session database in batches of
// 10 through the document-store recorder (the items' BSON, the numbering,
// the session document's update after each batch, the recorder's lock and
// its coroutine calls), beside the plain code a good engineer would write
// for the same storage: RocksDB puts of the same BSON documents under the
// same keys, with the same write options, in a database of its own. Each
// side times its writes alone: the recorder's start-up (the git details,
// the session document) and the opening and closing of the databases are
// left out. Goal: "ratio" at most 1.5.
#include <benchmark/benchmark.h>
#include <bson/bson.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <rocksdb/db.h>
#include <rocksdb/options.h>

#include "common/async/blocking_pool.h"
#include "common/docstore/docstore.h"
#include "ordano/rollout/kevro_recorder.h"
#include "ordano/rollout/session_store.h"

namespace {

constexpr std::size_t kItems = 100'000;
constexpr std::size_t kBatch = 10;

std::filesystem::path scratch(const std::string& name) {
  static std::atomic<int> counter{0};
  return std::filesystem::temp_directory_path() /
         ("ordano-store-bench-" + std::to_string(::getpid()) + "-" + name + "-" + std::to_string(counter++));
}

ordano::RolloutItem item(std::size_t i) {
  // An agent message of a typical length.
  return ordano::RolloutItem{ordano::EventMsg{ordano::AgentMessageEvent{
      "Step " + std::to_string(i) + ": ran the tests, 42 passed; the build of the trading engine is clean now."}}};
}

const std::vector<ordano::RolloutItem>& items() {
  static const std::vector<ordano::RolloutItem> all = [] {
    std::vector<ordano::RolloutItem> out;
    out.reserve(kItems);
    for (std::size_t i = 0; i < kItems; ++i) out.push_back(item(i));
    return out;
  }();
  return all;
}

using Clock = std::chrono::steady_clock;

// Seconds taken by the recording alone: the recorder is made and its
// start-up (git details, the session document) waited for beforehand.
double record_through_the_recorder() {
  const auto home = scratch("home");
  ordano::Config config;
  config.ordano_home = home;
  config.cwd = home;  // not a repository: no git details
  config.use_kevro_sessions = true;
  // The loop outlives the recorder, whose start-up on the pool wakes it.
  boost::asio::io_context context;
  quenlor::async::BlockingPool pool(1);
  auto recorder =
      ordano::KevroRolloutRecorder::create(config, {ordano::ConversationId::new_id(), std::nullopt, {}}, pool);
  double seconds = 0;
  auto done = boost::asio::co_spawn(
      context,
      [recorder, &seconds]() -> boost::asio::awaitable<void> {
        auto starting = recorder.flush();
        co_await std::move(starting);
        const auto t0 = Clock::now();
        const auto& all = items();
        for (std::size_t i = 0; i < all.size(); i += kBatch) {
          std::vector<ordano::RolloutItem> batch(all.begin() + static_cast<std::ptrdiff_t>(i),
                                                 all.begin() + static_cast<std::ptrdiff_t>(i + kBatch));
          auto recording = recorder.record_items(std::move(batch));
          co_await std::move(recording);
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        auto stopping = recorder.shutdown();
        co_await std::move(stopping);
      },
      boost::asio::use_future);
  context.run();
  done.get();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return seconds;
}

// The item documents as the store keeps them: "_id" first, then the
// recorder's keys; and their keys.
struct Prepared {
  std::vector<std::string> keys;
  std::vector<quenlor::codec::BsonDocument> documents;
};

const Prepared& prepared() {
  static const Prepared p = [] {
    Prepared out;
    const auto session = ordano::ConversationId::new_id();
    const auto& all = items();
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto body = ordano::rollout_item_document_to_bson({std::nullopt, session, all[i], "2025-03-05T14:07:09.005Z", i});
      bson_oid_t oid;
      bson_oid_init(&oid, nullptr);
      bson_t doc;
      bson_init(&doc);
      bson_append_oid(&doc, "_id", 3, &oid);
      bson_concat(&doc, body.get());
      out.documents.push_back(quenlor::codec::BsonDocument::from_bytes(bson_get_data(&doc), doc.len));
      bson_destroy(&doc);
      out.keys.push_back(quenlor::docstore::DocumentStore::document_key("rollout_items", oid.bytes));
    }
    return out;
  }();
  return p;
}

// Seconds taken by the puts alone: the database is opened before and
// closed after.
double raw_rocksdb_puts() {
  const auto dir = scratch("raw");
  const Prepared& p = prepared();
  rocksdb::Options options;
  options.create_if_missing = true;
  rocksdb::DB* raw = nullptr;
  if (!rocksdb::DB::Open(options, dir.native(), &raw).ok()) std::abort();
  std::unique_ptr<rocksdb::DB> db(raw);
  const rocksdb::WriteOptions write;
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < p.keys.size(); ++i) {
    const auto& d = p.documents[i];
    if (!db->Put(write, p.keys[i], rocksdb::Slice(reinterpret_cast<const char*>(d.data()), d.size())).ok()) std::abort();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  db.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return seconds;
}

// The two sides in turn, the first alternating (as time_over_baseline
// does), each timing only its writes.
void BM_RecordItemsInBatchesOfTen(benchmark::State& state) {
  prepared();
  double ours = 0, baseline = 0;
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      ours += record_through_the_recorder();
      baseline += raw_rocksdb_puts();
    } else {
      baseline += raw_rocksdb_puts();
      ours += record_through_the_recorder();
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["baseline_ms"] = 1e3 * baseline / n;
  state.counters["ratio"] = ours / baseline;
}
BENCHMARK(BM_RecordItemsInBatchesOfTen)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
