#pragma once
// "test_sync_tool": lets tests of parallel tool calls make calls meet. A
// call sleeps `sleep_before_ms`, waits at the barrier named `barrier.id`
// until `participants` calls have arrived (at most `timeout_ms`, default
// 1000), sleeps `sleep_after_ms`, and answers "ok".
//
// Barriers live in one table for the process, shared by every session: the
// first call naming an id makes its barrier, the call that opens it (the
// last to arrive) removes it again if the table still holds that same
// barrier, so an id can be used again, with another count too. Waiters that
// timed out still count as arrived; their barrier stays in the table. The
// table's lock is held only to look up, add or remove, never while waiting
// or sleeping, and waiting blocks no thread.
//
// Errors are answers to the model: "test_sync_tool handler received
// unsupported payload", "failed to parse function arguments: " and the
// reader's error in its debug form, "barrier participants must be greater
// than zero", "barrier timeout must be greater than zero" (both before the
// table is touched), "barrier ID already registered with N participants",
// "test_sync_tool barrier wait timed out" (the "after" sleep is skipped).

#include <cstdint>
#include <optional>
#include <string>

#include "ordano/records/record_rules.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

struct BarrierArgs {
  std::string id;
  std::uint64_t participants = 0;
  std::uint64_t timeout_ms = 1000;
  QUENLOR_RECORD(BarrierArgs,
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(participants, "participants"),
                 QUENLOR_FIELD(timeout_ms, "timeout_ms").with_default())
  bool operator==(const BarrierArgs&) const = default;
};

struct TestSyncArgs {
  std::optional<std::uint64_t> sleep_before_ms;
  std::optional<std::uint64_t> sleep_after_ms;
  std::optional<BarrierArgs> barrier;
  QUENLOR_RECORD(TestSyncArgs,
                 QUENLOR_FIELD(sleep_before_ms, "sleep_before_ms"),
                 QUENLOR_FIELD(sleep_after_ms, "sleep_after_ms"),
                 QUENLOR_FIELD(barrier, "barrier"))
  bool operator==(const TestSyncArgs&) const = default;
};

// Nothing when the barrier opened in time, else the message.
boost::asio::awaitable<std::optional<std::string>> wait_on_barrier(BarrierArgs args);

// Whether the table holds an entry for `id` (for tests).
bool barrier_registered(const std::string& id);

class TestSyncHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

}  // namespace ordano
