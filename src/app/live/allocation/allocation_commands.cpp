/*
 * Serves the web view's three allocation commands: reading the stored document, replacing it, and
 * asking how much of a broker account is still free. The two document commands hand their file
 * work to the blocking pool and await it. The capacity command queries the broker for a fresh
 * snapshot, then applies the same capacity and reservation sums as the check in allocation.cpp,
 * but reports the figures instead of refusing.
 */
#include "app/live/allocation/allocation_commands.h"

#include <chrono>

#include "app/live/allocation/allocation.h"
#include "app/live/supervisor/broker_query.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_lookup.h"
#include "common/log/log.h"
#include "zir/broker/brokerage.h"
#include "zir/market/data_provider.h"

namespace quenlor::app {
namespace allocation_commands_detail {

using codec::JsonValue;

// A job for the blocking pool, which keeps disk access and decryption off the coroutine's thread.
// A user with nothing stored gets the empty document, so the view needs no special case.
struct ReadAllocations {
  const App* app;
  JsonValue operator()() const { return read_allocations_json(*app).value_or(empty_allocations()); }
};

struct WriteAllocations {
  const App* app;
  JsonValue document;
  void operator()() const { write_allocations_json(*app, document); }
};

boost::asio::awaitable<JsonValue> read_body(CommandContext call) {
  ReadAllocations read{&call.app()};
  co_return co_await call.app().runtime().blocking().run(std::move(read));
}

boost::asio::awaitable<JsonValue> write_body(CommandContext call) {
  JsonValue data = call.arg<JsonValue>("data");
  // The job gets its own copy, because the event below still needs the document after the job has
  // been moved away.
  WriteAllocations write{&call.app(), data};
  co_await call.app().runtime().blocking().run(std::move(write));
  // Sent after the awaited write, so listeners hear of stored data only. A refused event is just
  // logged: the document is already saved, and failing the command would say otherwise.
  if (auto refused = call.app().emit(kAllocationUpdatedEvent, data)) {
    log::warn("failed to emit live-allocation-updated: " + *refused);
  }
  co_return nullptr;
}

boost::asio::awaitable<JsonValue> capacity_body(CommandContext call) {
  auto state = call.state<AppState>("appState");
  const std::string provider_name = call.arg<std::string>("provider");
  // Missing params become an empty object, so the lookups below need no null checks.
  const JsonValue params = call.optional_arg<JsonValue>("params").value_or(JsonValue::object());
  QueryBroker broker = co_await broker_for_query(*state, provider_name, params);
  const zir::BrokerAccountSnapshot snapshot = co_await account_snapshot_within(call.app(), std::move(broker));
  const CapitalDenomination denomination = CapitalDenomination::from_ds_cfg(params);
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  const AllocationCapacity capacity = allocation_capacity(snapshot, denomination, now);
  std::string exclude;
  const JsonValue* excluded = codec::json_member(params, "excludeRunId");
  // The second spelling is tried only when the first is not found. Any value but a string leaves
  // the id empty, and then no particular run is left out.
  if (excluded == nullptr) excluded = codec::json_member(params, "exclude_run_id");
  if (excluded != nullptr && excluded->is_string()) exclude = excluded->get<std::string>();
  std::optional<std::string> account = query_trade_account(params);
  const auto reservations = co_await live_reservations(exclude, provider_name, std::move(account));
  const double reserved =
      sum_live_allocations(reservations, denomination, capacity.account_currency, snapshot.fx_rates, now);
  JsonValue out = to_json(capacity);
  out["already_allocated"] = reserved;
  // Held at zero when running sessions already exceed the account: 12000 reserved against 10000
  // reports 0 available, while "already_allocated" still shows the 12000.
  out["available_to_allocate"] = std::max(0.0, capacity.buying_power - reserved);
  co_return out;
}

}  // namespace allocation_commands_detail

void install_allocation_commands(CommandRegistry& commands) {
  using namespace allocation_commands_detail;
  commands.bind("allocation_read", AsyncBody(read_body));
  commands.bind("allocation_write", AsyncBody(write_body));
  commands.bind("broker_allocation_capacity", AsyncBody(capacity_body));
}

}  // namespace quenlor::app
