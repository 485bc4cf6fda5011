// A run killed in the middle of a stop-loss revision: before the action is
// sent the checkpoint already names it (and the broker holds nothing), after
// it is sent the checkpoint holds the broker's id, and a restarted run finds
// the order at the broker under the pending revision instead of sending it
// again. The run is this test program itself, started again with a crash
// point armed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/codec/record.h"
#include "common/crash/crash_point.h"
#include "common/file_io.h"
#include "live_execution_test_support.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/sim/durable_sim_broker.h"

namespace {

using namespace lexec_test;

constexpr const char* kDirVariable = "QUENLOR_TEST_STOP_CRASH_DIR";

std::string self_path() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// The killed run: long 100 AAPL with a 10 % stop, reconciled for Monday's
// session, every checkpoint written to checkpoint.json.
TEST_F(HandlerTest, StopRevisionRunToKill) {
  const char* dir = std::getenv(kDirVariable);
  if (dir == nullptr) GTEST_SKIP() << "started by StopRevisionsSurviveAKill";
  auto handler = broker_live_handler();
  handler.cached_protectives["AAPL"] = {
      kAapl, {zir::StopSpec{zir::StopType::StopTypeLoss, zir::StopMode::StopModePercent, 10, false}}};
  zir::ingest_live_executions(handler, std::vector{execution_for("e1", kAapl, zir::BrokerSide::Buy, 100, 50)});
  const zir::DurableSimBroker broker(std::filesystem::path(dir) / "book.json");
  const std::filesystem::path stored = std::filesystem::path(dir) / "checkpoint.json";
  const std::vector<std::string> keys = {"AAPL"};
  zir::reconcile_cached_tickers_with_checkpoint(
      handler, broker, keys, FrontierBuilder::session(17),
      [&](const zir::LiveExecutionRuntimeState& state) {
        quenlor::files::replace_file_atomically(stored, quenlor::codec::to_json_text(state));
      });
  FAIL() << "the crash point did not end the run";
}

TEST_F(HandlerTest, StopRevisionsSurviveAKill) {
  if (!quenlor::crash::compiled_in()) GTEST_SKIP() << "this build carries no crash points";
  for (const std::string point : {"stop.after_revision_write", "stop.after_realize"}) {
    SCOPED_TRACE(point);
    test_support::TempFolder dir;
    zir::SimBook book;
    book.account = "DU1";
    book.positions.push_back(position_for(kAapl, 100));
    zir::DurableSimBroker::create(dir / "book.json", book);
    const test_support::ToolRun run =
        test_support::run_tool("/usr/bin/env", {"QUENLOR_CRASH_AT=" + point, std::string(kDirVariable) + "=" + dir.path().string(),
                                                self_path(), "--gtest_filter=HandlerTest.StopRevisionRunToKill"});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("crash point " + point), std::string::npos) << run.err;

    const auto state = quenlor::codec::read_json_text<zir::LiveExecutionRuntimeState>(
        quenlor::files::read_regular_file(dir / "checkpoint.json", 1 << 24));
    const zir::StopRevisionCheckpoint& revision = state.stop_revisions.at("AAPL:sl");
    EXPECT_FALSE(revision.acknowledged);
    EXPECT_EQ(revision.revision, 1u);
    ASSERT_TRUE(revision.action.has_value());
    const zir::DurableSimBroker broker(dir / "book.json");
    const std::vector<zir::BrokerOrder> open = broker.get_open_orders();

    auto restarted = broker_live_handler();
    restarted.restore_runtime_state(state);
    const auto pending = zir::pending_stop_revisions(restarted);
    ASSERT_EQ(pending.size(), 1u);
    const auto at_broker = zir::stop_revision_broker_orders(restarted, open, pending[0].first, pending[0].second);
    if (point == "stop.after_revision_write") {
      EXPECT_TRUE(open.empty());
      EXPECT_FALSE(revision.broker_order_id.has_value());
      EXPECT_TRUE(at_broker.empty());
    } else {
      ASSERT_EQ(open.size(), 1u);
      EXPECT_EQ(revision.broker_order_id, open[0].order_id);
      ASSERT_EQ(at_broker.size(), 1u);
      EXPECT_EQ(at_broker[0].order_id, open[0].order_id);
    }
  }
}

}  // namespace
