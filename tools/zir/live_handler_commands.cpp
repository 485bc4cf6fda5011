// zir live recover RUN (--book B | --endpoint HOST:PUB:CMD --live) [--at TIME] [--runs-file F]
// zir live allocate RUN CAPITAL [--book B | --endpoint HOST:PUB:CMD --live] [--runs-file F]
//
// A stored run's execution handler, rebuilt from the live runs file (the
// record's settings, a risk gate with its capital, its checkpoint), meeting
// its broker: a simulated broker's book file (--book) or the TWS bridge
// (--endpoint, which needs --live as zir live run does: the stored record
// does not tell a run of the simulated broker from one of a real account,
// and both commands send orders, amendments and cancellations).
//
//   recover   the pre-flight recovery a live run's frontier starts with:
//             open orders adopted by tag, duplicate protective orders
//             cancelled, intents left dispatching settled, queued
//             cancellations sent again, stop revisions left unacknowledged
//             settled, settled wind-down orders dropped,
//             the broker's executions booked and positions closed outside
//             the run absorbed (as of --at, default now), filled brackets
//             activated and their protection brought in line; the checkpoint is stored
//             (forced) and {"intents":[changed],"fills":[...],
//             "cancelled":[order ids],"pending_wind_down":[keys]} printed.
//             A paper run has no broker to recover from.
//   allocate  the allocation change: {"orders":[...],"notes":[...]}; on
//             success the new capital and the checkpoint are stored. Paper
//             runs need no broker. A live run's every cut is journaled in
//             the developer order journal (zir-cli-orders.jsonl) before it
//             is sent: "pending", then "accepted", "rejected" or
//             "unknown". A cut the broker does not list whose tag has a
//             pending or unknown entry is held for reconciliation, never
//             sent again; a journal that cannot be written sends nothing.
//
// Errors: "zir live NAME: message", exit 1; usage problems exit 2.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "command_words.h"
#include "error_line.h"
#include "live_commands.h"
#include "live_stored_run.h"
#include "tws_run_broker.h"
#include "tws_source.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_execution/frontier_checkpoint.h"
#include "zir/live_execution/live_broker_side.h"
#include "zir/live_execution/live_frontier.h"
#include "zir/live_execution/live_execution_handler.h"
#include "zir/live_execution/sim/durable_sim_broker.h"
#include "zir/live_state/cli_order_journal.h"
#include "zir/live_state/run_state_store.h"

namespace zir_tool {
namespace {

std::optional<std::string> option(const CommandWords& words, const std::string& name) {
  const auto it = words.options.find(name);
  if (it == words.options.end()) return std::nullopt;
  return it->second;
}

// The failure line of a command: an InterpreterError's runtime message
// alone, anything else by its text.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The broker the options name, or null when they name none; the bridge
// answers for the run's account.
std::shared_ptr<const zir::Brokerage> broker_of(const CommandWords& words, const zir::LiveExecutionConfig& run) {
  if (const auto book = option(words, "book")) return std::make_shared<zir::DurableSimBroker>(*book);
  if (const auto endpoint = option(words, "endpoint")) {
    return tws_run_broker(make_tws_provider(TwsSourceArgs{*endpoint, {}, run.account}), run.tickers);
  }
  return nullptr;
}

zir::LiveRunStateStore store_of(const CommandWords& words) {
  return zir::LiveRunStateStore(runs_file_or_default(option(words, "runs-file")));
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

struct RecoverReport {
  std::vector<zir::LiveOrderIntent> intents;
  std::vector<zir::LiveFillRecord> fills;
  std::vector<std::string> cancelled;
  std::vector<std::string> pending_wind_down;
  QUENLOR_RECORD(RecoverReport, QUENLOR_FIELD(intents, "intents"), QUENLOR_FIELD(fills, "fills"),
                 QUENLOR_FIELD(cancelled, "cancelled"), QUENLOR_FIELD(pending_wind_down, "pending_wind_down"))
};

struct AllocateReport {
  std::vector<std::string> orders;
  std::vector<std::string> notes;
  QUENLOR_RECORD(AllocateReport, QUENLOR_FIELD(orders, "orders"), QUENLOR_FIELD(notes, "notes"))
};

int recover(const CommandWords& words) {
  const zir::LiveRunStateStore store = store_of(words);
  const std::string& run_id = words.positional[0];
  // Held until what was done is stored: a second process on the run would
  // store its own copy over these write-ahead records.
  const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), run_id);
  zir::LiveExecutionHandler handler = load_stored_run_handler(store, run_id).handler;
  if (!handler.broker_live()) throw CommandFailure("live run " + run_id + " is a paper run");
  const std::shared_ptr<const zir::Brokerage> broker = broker_of(words, handler.config);
  const std::map<std::string, zir::LiveOrderIntent> before = handler.intents;
  std::set<std::string> queued;
  for (const auto& [id, orders] : handler.pending_intent_cancellations) queued.insert(orders.begin(), orders.end());

  const std::optional<std::string> at = option(words, "at");
  const zir::UtcDateTime closes_at = at ? *zir::parse_rfc3339(*at) : zir::utc_clock_now();
  const zir::BrokerAccountSnapshot snapshot = broker->account_snapshot();
  check_run_account(run_id, handler.config.account, snapshot.account);
  std::optional<std::vector<zir::BrokerExecution>> executions;
  if (broker->supports_execution_reconciliation()) executions = broker->get_executions();
  handler.adopt_open_orders(snapshot);
  zir::cancel_surplus_protectives(handler, *broker);
  handler.recover_dispatching_intents(*broker, executions);
  handler.retry_pending_intent_cancellations(*broker);
  // A stop move interrupted before its confirmation (a frontier's or one
  // made by hand) is found at the broker, confirmed or carried out again.
  zir::recover_unacknowledged_stop_revisions(handler, *broker, zir::stored_checkpoint_callback(store, run_id));

  RecoverReport report;
  zir::BrokerExecutionUpdate update;
  update.fills = std::move(handler.pending_fills);
  handler.pending_fills.clear();
  if (!handler.pending_wind_down.empty()) zir::resolve_pending_wind_down(handler, snapshot);
  if (executions) {
    const zir::ExecutionIngest ingest = zir::ingest_live_executions(handler, *executions);
    std::set<std::string> touched = ingest.touched_tickers;
    update.fills.insert(update.fills.end(), ingest.fills.begin(), ingest.fills.end());
    const zir::ExternalCloses closes =
        zir::absorb_external_closes(handler, *executions, snapshot.positions, closes_at);
    touched.insert(closes.touched_tickers.begin(), closes.touched_tickers.end());
    update.fills.insert(update.fills.end(), closes.fills.begin(), closes.fills.end());
    if (!touched.empty()) {
      zir::activate_filled_brackets(handler, touched);
      zir::reconcile_cached_tickers(handler, *broker, touched);
    }
  }
  for (const zir::LiveFillRecord& fill : update.fills) update.tickers.insert(fill.ticker.to_string());
  report.fills = update.fills;
  std::set<std::string> still_queued;
  for (const auto& [id, orders] : handler.pending_intent_cancellations) still_queued.insert(orders.begin(), orders.end());
  for (const std::string& order_id : queued) {
    if (!still_queued.contains(order_id)) report.cancelled.push_back(order_id);
  }
  for (const auto& [id, intent] : handler.intents) {
    const auto old = before.find(id);
    if (old == before.end() || !(old->second == intent)) report.intents.push_back(intent);
  }
  for (const auto& [key, request] : handler.pending_wind_down) report.pending_wind_down.push_back(key);
  if (!store.write_execution_runtime(run_id, handler.runtime_state(), zir::CheckpointWrite::Forced, &update)) {
    throw CommandFailure(zir::run_missing_text(run_id));
  }
  store.compact();  // a clean end: the runs file alone holds the run
  print_line(quenlor::codec::to_json_text(report));
  return 0;
}

// An outcome line that cannot be written leaves the cut's entry pending,
// which holds the cut on a repeat: the safe side. The send's own result
// still stands and is reported.
template <class Write>
void record_cut_outcome(const std::string& entry, Write&& write) {
  try {
    write();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zir: the outcome of order journal entry %s was not recorded (it stays pending): %s\n",
                 entry.c_str(), error.what());
  }
}

// The journal around each live allocation cut; entries by cut tag.
struct CutJournal {
  zir::CliOrderJournal journal{zir::CliOrderJournal::default_path()};
  std::map<std::string, std::string> entries;

  zir::LiveExecutionHandler::AllocationCutJournal hooks() {
    zir::LiveExecutionHandler::AllocationCutJournal hooks;
    hooks.before_place = [this](const zir::OrderRequest& cut) {
      const zir::CliOrderPending pending{"allocate", quenlor::codec::to_json_value(cut), cut.client_order_id,
                                         {cut.order_tag()}, true};
      const std::optional<std::string> entry = journal.record_pending_unless_unresolved(pending);
      if (entry) entries[cut.order_tag()] = *entry;
      return entry.has_value();
    };
    hooks.placed = [this](const zir::OrderRequest& cut, const std::string& order_id) {
      const std::string& entry = entries.at(cut.order_tag());
      record_cut_outcome(entry, [&] { journal.record_accepted(entry, {order_id}); });
    };
    // Only the broker's own refusal is known not to have made an order.
    hooks.failed = [this](const zir::OrderRequest& cut, const std::exception& error) {
      const std::string& entry = entries.at(cut.order_tag());
      const auto* broker_error = dynamic_cast<const zir::InterpreterError*>(&error);
      const bool rejected =
          broker_error != nullptr && broker_error->kind() == zir::InterpreterError::Kind::BrokerOrderRejected;
      record_cut_outcome(entry, [&] {
        rejected ? journal.record_rejected(entry, error.what()) : journal.record_unknown(entry, error.what());
      });
    };
    return hooks;
  }
};

int allocate(const CommandWords& words) {
  const zir::LiveRunStateStore store = store_of(words);
  const std::string& run_id = words.positional[0];
  const std::string& capital_text = words.positional[1];
  double capital = 0;
  const auto [end, error] = std::from_chars(capital_text.data(), capital_text.data() + capital_text.size(), capital);
  if (capital_text.empty() || error != std::errc() || end != capital_text.data() + capital_text.size()) {
    throw CommandFailure("CAPITAL must be a number, not " + capital_text);
  }
  const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), run_id);
  zir::LiveExecutionHandler handler = load_stored_run_handler(store, run_id).handler;
  const std::shared_ptr<const zir::Brokerage> broker = broker_of(words, handler.config);
  if (handler.broker_live() && broker == nullptr) {
    throw CommandFailure("live run " + run_id + " needs its broker: --book B or --endpoint HOST:PUB:CMD");
  }
  // The cuts are sized from the positions the broker lists.
  if (handler.broker_live()) check_run_account(run_id, handler.config.account, broker->account_snapshot().account);
  CutJournal journal;
  const zir::LiveExecutionHandler::AllocationCutJournal hooks = journal.hooks();
  const zir::LiveExecutionHandler::AllocationChange change =
      handler.apply_allocation_change(broker.get(), capital, handler.broker_live() ? &hooks : nullptr);
  if (!store.record_allocation_change(run_id, capital) ||
      !store.write_execution_runtime(run_id, handler.runtime_state(), zir::CheckpointWrite::Forced)) {
    throw CommandFailure(zir::run_missing_text(run_id));
  }
  store.compact();
  print_line(quenlor::codec::to_json_text(AllocateReport{change.orders, change.notes}));
  return 0;
}

int run_handler_command(const std::string& name, const std::vector<std::string>& args, std::size_t positional,
                        std::span<const std::string_view> valued, const char* usage,
                        int (*body)(const CommandWords&)) {
  static constexpr std::string_view kFlags[] = {"live"};
  std::string problem;
  const std::optional<CommandWords> words = read_command_words(args, kFlags, valued, problem);
  const auto usage_error = [&](const std::string& text) {
    if (!text.empty()) print_error_line("live " + name, text);
    std::fputs(usage, stderr);
    return 2;
  };
  if (!words) return usage_error(problem);
  if (words->positional.size() != positional) return usage_error("");
  if (words->options.contains("book") && words->options.contains("endpoint")) {
    return usage_error("--book and --endpoint do not go together");
  }
  if (const auto endpoint = option(*words, "endpoint"); endpoint && !valid_tws_endpoint_text(*endpoint)) {
    return usage_error("--endpoint takes HOST:PUB:CMD");
  }
  if (words->options.contains("endpoint") && !words->options.contains("live")) {
    print_error_line("live " + name, "live orders need --live");
    return 1;
  }
  try {
    return body(*words);
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    print_error_line("live " + name, runtime != nullptr ? runtime->message : error.text());
  } catch (const std::exception& error) {
    print_error_line("live " + name, error.what());
  }
  return 1;
}

}  // namespace

int run_live_recover_command(const std::vector<std::string>& args) {
  static constexpr const char* kUsage =
      "usage: zir live recover RUN (--book B | --endpoint HOST:PUB:CMD --live) [--at TIME] [--runs-file F]\n";
  static constexpr std::string_view kValued[] = {"book", "endpoint", "at", "runs-file"};
  return run_handler_command("recover", args, 1, kValued, kUsage,
                             [](const CommandWords& words) {
                               if (!words.options.contains("book") && !words.options.contains("endpoint")) {
                                 throw CommandFailure("a broker is needed: --book B or --endpoint HOST:PUB:CMD");
                               }
                               if (const auto at = option(words, "at"); at && !zir::parse_rfc3339(*at)) {
                                 throw CommandFailure("--at takes an RFC 3339 time, not " + *at);
                               }
                               return recover(words);
                             });
}

int run_live_allocate_command(const std::vector<std::string>& args) {
  static constexpr const char* kUsage =
      "usage: zir live allocate RUN CAPITAL [--book B | --endpoint HOST:PUB:CMD --live] [--runs-file F]\n";
  static constexpr std::string_view kValued[] = {"book", "endpoint", "runs-file"};
  return run_handler_command("allocate", args, 2, kValued, kUsage, allocate);
}

}  // namespace zir_tool
