// The execution handler killed at each of its durable steps: `zir live run`
// against a durable simulated broker, killed by SIGKILL at a crash point,
// then run again to the end. Nothing is lost and nothing is sent twice: no
// order tag twice in the book, every working order naming an intent among
// that intent's broker ids, the runs file readable after every kill, and,
// where the point lets the run converge, the same orders as a run never
// killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "zir/broker/order_tag.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
#include "zir/live_state/run_state_store.h"

namespace {

namespace fs = std::filesystem;

struct Ended {
  bool killed = false;
  int code = -1;
};

// One `zir live run` of the matrix's run in `dir`, with QUENLOR_CRASH_AT.
Ended run_once(const fs::path& dir, const std::string& crash_at) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("QUENLOR_SYMBOL_INDEX_FILE", QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json", 1);
    if (!crash_at.empty()) ::setenv("QUENLOR_CRASH_AT", crash_at.c_str(), 1);
    const int out = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const std::string runs = (dir / "runs.json").string();
    const std::string book = (dir / "book.json").string();
    const char* argv[] = {ZIR_TOOL, "live", "run", "-e", "Buy = C > O; Sell = C < O;", "--data",
                          QUENLOR_SOURCE_DIR "/data/market", "--tickers", "ACME", "--from", "2022-01-03", "--to",
                          "2022-02-28", "--run-id", "crash-r1", "--mode", "sim", "--live", "--book", book.c_str(),
                          "--fill", "open", "--runs-file", runs.c_str(), nullptr};
    ::execv(ZIR_TOOL, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Ended ended;
  ended.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("frontier_crash_" + std::to_string(::getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  zir::SimBook book;
  book.account = "DU1";
  book.cash = 100000;
  book.currency = "USD";
  zir::DurableSimBroker::create(dir / "book.json", book);
  return dir;
}

using OrderKey = std::tuple<std::string, int, double, int, int>;  // tag, side, qty, type, status

std::vector<OrderKey> orders_of(const fs::path& dir) {
  std::vector<OrderKey> keys;
  for (const zir::SimBookOrder& entry : zir::DurableSimBroker(dir / "book.json").book().orders) {
    keys.emplace_back(entry.order.order_ref.value_or(""), static_cast<int>(entry.request.side), entry.request.qty,
                      static_cast<int>(entry.request.order_type), static_cast<int>(entry.order.status));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

void check_invariants(const fs::path& dir, const std::string& point) {
  const zir::LiveRunStateStore store(dir / "runs.json");
  const auto run = store.read_run("crash-r1");  // (7) the runs file reads
  ASSERT_TRUE(run && run->execution_runtime) << point;
  const zir::SimBook book = zir::DurableSimBroker(dir / "book.json").book();
  std::set<std::string> tags;
  for (const zir::SimBookOrder& entry : book.orders) {
    ASSERT_TRUE(entry.order.order_ref) << point;
    EXPECT_TRUE(tags.insert(*entry.order.order_ref).second) << point << ": sent twice " << *entry.order.order_ref;
    const auto tag = zir::parse_order_tag(*entry.order.order_ref);
    if (!tag || !tag->id.starts_with("intent-") || !zir::is_working_status(entry.order.status)) continue;
    const auto intent = run->execution_runtime->intents.find(tag->id);
    ASSERT_NE(intent, run->execution_runtime->intents.end()) << point;
    const auto& ids = intent->second.broker_order_ids;
    EXPECT_NE(std::find(ids.begin(), ids.end(), entry.order.order_id), ids.end()) << point;
  }
  // (2) each execution of the book once in the trades.
  std::map<std::string, int> seen;
  for (const auto& trade : run->trades) {
    if (trade.execution_id) ++seen[*trade.execution_id];
  }
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << point << ": trade " << id;
}

TEST(FrontierCrash, KilledAtEachDurableStepNothingIsLostOrSentTwice) {
  const fs::path reference = fresh_dir("reference");
  ASSERT_EQ(run_once(reference, "").code, 0);
  const std::vector<OrderKey> expected = orders_of(reference);
  ASSERT_FALSE(expected.empty());

  // Orders without intent here: one killed before its send is sent by the
  // frontier run again, so every point converges.
  const std::vector<std::string> converging = {"frontier.after_preflight", "frontier.after_registration",
                                               "dispatch.before_send", "dispatch.after_send", "dispatch.after_id_checkpoint",
                                               "ack.after_join", "frontier.before_record"};
  for (const std::string& point : converging) {
    for (const int hit : {1, 3}) {
      const std::string name = point + ":" + std::to_string(hit);
      const fs::path dir = fresh_dir(name);
      const Ended killed = run_once(dir, name);
      if (!killed.killed) {
        EXPECT_EQ(killed.code, 0) << name;  // the run passes the point fewer times
        continue;
      }
      check_invariants(dir, name);
      ASSERT_EQ(run_once(dir, "").code, 0) << name;
      check_invariants(dir, name);
      EXPECT_EQ(orders_of(dir), expected) << name;
      fs::remove_all(dir);
    }
  }
  fs::remove_all(reference);
}

}  // namespace
