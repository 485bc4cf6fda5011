/*
 * Connects the dashboard commands to the stores. A bound command goes through OnBlockingPool,
 * which packs the call with a plain function and awaits it on the runtime's blocking pool; that
 * function unpacks the arguments, calls the store and shapes the JSON answer. Store errors are not
 * caught here, so they pass to whoever runs the command. A separate factory builds the line
 * handler of the developer tool for strategy reports, which works on a given folder and key
 * instead of a signed-in user.
 */
#include "app/dashboard_store/store_commands.h"

#include <functional>
#include <set>

#include "app/dashboard_store/dashboard_history.h"
#include "app/dashboard_store/dashboard_store.h"
#include "app/dashboard_store/strategy_reports.h"
#include "app/secure/secure_storage.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "common/codec/utf8.h"

namespace quenlor::app {
namespace store_detail {

using codec::JsonValue;

using StoreBody = JsonValue (*)(const CommandContext& call);

// The file side of a store command, as the blocking pool runs it (a named
// type: g++ 12 mishandles lambdas kept in a coroutine's frame).
struct StoreCall {
  StoreBody body;
  // Held by value, so the pool's work doesn't refer back to the coroutine's parameter.
  CommandContext call;
  JsonValue operator()() const { return body(call); }
};

struct OnBlockingPool {
  StoreBody body;
  boost::asio::awaitable<JsonValue> operator()(CommandContext call) const {
    StoreCall work{body, call};
    co_return co_await call.app().runtime().blocking().run(std::move(work));
  }
};

}  // namespace store_detail

namespace {

using codec::JsonValue;
using store_detail::OnBlockingPool;

JsonValue dashboard_read(const CommandContext& call) {
  auto document = read_dashboards_json(call.app());
  // Only a missing document becomes the empty one; a read failure throws before this line.
  return document ? std::move(*document) : empty_dashboards();
}

JsonValue dashboard_write(const CommandContext& call) {
  write_dashboards_json(call.app(), call.arg<JsonValue>("data"));
  return nullptr;
}

JsonValue history_read(const CommandContext& call) {
  const auto id = call.arg<std::string>("dashboardId");
  JsonValue snapshots = read_dashboard_history(call.app(), id);
  JsonValue out = JsonValue::object();
  // The store trims the id itself, so the answer carries the same trimmed form: " d1 " comes back
  // as "d1".
  out["dashboard_id"] = std::string(codec::trim_unicode_white_space(id));
  out["snapshots"] = std::move(snapshots);
  return out;
}

JsonValue history_append(const CommandContext& call) {
  const auto id = call.arg<std::string>("dashboardId");
  const auto snapshot = call.arg<JsonValue>("snapshot");
  // A call without a run id is passed on as an empty string.
  const auto run_id = call.optional_arg<std::string>("sourceRunId").value_or("");
  const AppendOutcome outcome = append_dashboard_history(call.app(), id, snapshot, run_id);
  JsonValue out = JsonValue::object();
  // Taken from the outcome rather than from the argument, so the view sees the id the store used.
  out["dashboard_id"] = outcome.dashboard_id;
  out["snapshot_count"] = outcome.snapshot_count;
  out["skipped"] = outcome.skipped;
  return out;
}

JsonValue history_clear(const CommandContext& call) {
  clear_dashboard_history(call.app(), call.arg<std::string>("dashboardId"));
  return nullptr;
}

JsonValue history_dates(const CommandContext& call) {
  JsonValue out = JsonValue::array();
  for (auto& date : dashboard_history_dates(call.app(), call.arg<std::string>("dashboardId"))) {
    out.push_back(std::move(date));
  }
  return out;
}

}  // namespace

// Options are read as name and value pairs in any order, and a repeated option keeps its last
// value.
std::function<JsonValue(const JsonValue&)> strategy_report_dev_op(const std::vector<std::string>& args) {
  std::filesystem::path base;
  std::shared_ptr<const MasterKey> key;
  // Stops before a name without a value. With "--base", "d", "--key" the pass at 0 sets the base,
  // the one at 2 fails 3 < 3, and the odd count is then refused with the usage text.
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--base") {
      base = args[i + 1];
    } else if (args[i] == "--key") {
      key = parse_key_hex(args[i + 1]);
    } else {
      throw AppError("unknown option " + args[i]);
    }
  }
  if (args.size() % 2 != 0 || base.empty() || !key) {
    throw AppError("usage: quenlor dev strategy-report --base DIR --key HEX");
  }
  // Captures copies of the path and the shared key, so the handler can outlive `args` and serve
  // many lines.
  return [base, key](const JsonValue& line) -> JsonValue {
    const auto op = dev_line_member<std::string>(line, "op");
    JsonValue out = JsonValue::object();
    if (op == "save") {
      save_report_at(base, *key, dev_line_member<StrategyReportSnapshot>(line, "snapshot"));
      out["ok"] = true;
      return out;
    }
    if (op == "load") {
      return codec::to_json_value(read_report_at(base, *key, dev_line_member<std::string>(line, "reportId"),
                                                 dev_line_member<StrategyReportScope>(line, "scope")));
    }
    if (op == "purge") {
      const auto listed = dev_line_member<std::vector<std::string>>(line, "workspaces");
      // An empty "workspaces" list keeps nothing: every report that this key can read is deleted.
      out["deleted"] = purge_reports_at(base, *key, std::set<std::string, std::less<>>(listed.begin(), listed.end()));
      return out;
    }
    throw AppError("unknown op " + op);
  };
}

// The names bound here are the ones the view calls, so renaming one breaks its callers.
void install_dashboard_store(CommandRegistry& commands) {
  commands.bind("dashboard_read", AsyncBody(OnBlockingPool{dashboard_read}));
  commands.bind("dashboard_write", AsyncBody(OnBlockingPool{dashboard_write}));
  commands.bind("dashboard_history_read", AsyncBody(OnBlockingPool{history_read}));
  commands.bind("dashboard_history_append", AsyncBody(OnBlockingPool{history_append}));
  commands.bind("dashboard_history_clear", AsyncBody(OnBlockingPool{history_clear}));
  commands.bind("dashboard_history_dates", AsyncBody(OnBlockingPool{history_dates}));
}

}  // namespace quenlor::app
