/*
 * Binds the replay commands to bodies that read their arguments from the call and answer with
 * JSON. The dataset bodies share one path: gather the replay root and the arguments into a small
 * functor, move it to the blocking pool, and await the JSON it produces there. The capability
 * query awaits its response builder instead, and the market-data status is answered synchronously.
 * No state is kept here between calls.
 */
#include "app/live/replay/replay_commands.h"

#include <boost/asio/use_awaitable.hpp>

#include "app/live/replay/capabilities.h"
#include "app/live/replay/dataset_store.h"
#include "app/live/replay/replay_start.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"

namespace quenlor::app {
namespace replay_commands_detail {

// The store's file operations, as the blocking pool runs them (named types:
// a coroutine frame holds them).
struct ListDatasets {
  std::filesystem::path root;
  // Reading the store and building the JSON both happen inside the call operator, so the coroutine
  // receives a finished value. The functor owns its path and needs nothing from the call while it
  // runs.
  codec::JsonValue operator()() const { return codec::to_json_value(list_replay_datasets(root)); }
};

struct GetDataset {
  std::filesystem::path root;
  std::string dataset_id;
  codec::JsonValue operator()() const { return codec::to_json_value(get_replay_dataset(root, dataset_id)); }
};

struct PrepareDataset {
  std::filesystem::path root;
  ReplayDatasetManifest manifest;
  codec::JsonValue operator()() const { return to_json(prepare_replay_dataset(root, manifest)); }
};

struct DeleteDataset {
  std::filesystem::path root;
  std::string dataset_id;
  std::string confirm_dataset_id;
  codec::JsonValue operator()() const {
    return to_json(delete_replay_dataset(root, dataset_id, confirm_dataset_id));
  }
};

}  // namespace replay_commands_detail

namespace {

using namespace replay_commands_detail;
using codec::JsonValue;

boost::asio::awaitable<JsonValue> capabilities(CommandContext call) {
  (void)call.state<AppState>("state");  // the bridges' state, read by the body
  auto provider = call.arg<std::string>("provider");
  auto tickers = call.optional_arg<std::vector<std::string>>("tickers");
  auto venue = call.optional_arg<std::string>("venue");
  // A text, which changes nothing; anything else is refused like any
  // argument of the wrong type.
  (void)call.optional_arg<std::string>("sessionPolicy");
  // Every argument has been read by now, so one of the wrong type ends the call before any
  // capability work starts. Absent tickers or venue travel on as empty optionals.
  const ReplayCapabilitiesResponse response =
      co_await build_capabilities_response(call.app(), std::move(provider), std::move(tickers), std::move(venue));
  co_return to_json(response);
}

boost::asio::awaitable<JsonValue> list(CommandContext call) {
  ListDatasets run{app_replay_root(call.app())};
  co_return co_await call.app().runtime().blocking().run(std::move(run));
}

boost::asio::awaitable<JsonValue> get(CommandContext call) {
  GetDataset run{app_replay_root(call.app()), call.arg<std::string>("datasetId")};
  co_return co_await call.app().runtime().blocking().run(std::move(run));
}

boost::asio::awaitable<JsonValue> prepare(CommandContext call) {
  // Only the manifest inside the request goes to the pool; this body does not validate it.
  PrepareDataset run{app_replay_root(call.app()), call.arg<ReplayDatasetPrepareRequest>("request").manifest};
  co_return co_await call.app().runtime().blocking().run(std::move(run));
}

boost::asio::awaitable<JsonValue> remove(CommandContext call) {
  // Braces evaluate left to right and fill DeleteDataset in member order. Both ids are strings, so
  // swapping them would still compile; they are handed on as received, without being compared
  // here.
  DeleteDataset run{app_replay_root(call.app()), call.arg<std::string>("datasetId"),
                    call.arg<std::string>("confirmDatasetId")};
  co_return co_await call.app().runtime().blocking().run(std::move(run));
}

JsonValue market_data_status(CommandContext&) { return execution_market_data_status(); }

}  // namespace

void install_replay_commands(CommandRegistry& commands) {
  commands.bind("execution_market_data_status", SyncBody(market_data_status));
  commands.bind("replay_capabilities", AsyncBody(capabilities));
  commands.bind("replay_dataset_list", AsyncBody(list));
  commands.bind("replay_dataset_get", AsyncBody(get));
  commands.bind("replay_dataset_prepare", AsyncBody(prepare));
  commands.bind("replay_dataset_delete", AsyncBody(remove));
  // The start command has its own installer, so this one call completes the set.
  install_live_replay_start(commands);
}

}  // namespace quenlor::app
