/*
 * Turns parsed command options into a callable that performs one broker request and returns the
 * JSON to print. prepare_broker_call answers the plain queries itself and hands place, bracket and
 * amend to order_call, so usage problems come back as text before a broker is involved. The
 * returned call then claims the run, resolves the ticker, validates, journals and sends, in that
 * order. The claim and the journal apply to live orders, while cancel is journaled without a
 * claim. send_journaled is the one path through which live orders and cancellations reach the
 * broker.
 */
#include "broker_subcommands.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "zir/error/interpreter_error.h"
#include "zir/live_state/cli_order_journal.h"
#include "zir/live_state/run_state_store.h"

namespace zir_tool {

// A finite number written in plain decimals.
std::optional<double> finite_number(const std::string& text) {
  // The sign and size of the number are left to the callers: "-5" is read as -5.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text, so "12x" fails although 12 was read. isfinite is needed
  // because from_chars also accepts "inf" and "nan".
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

// Holds both the options that take a value and the bare flags --live and --outside-rth; telling
// them apart is left to whoever parses the line. An option that order_from_options or NamedRun
// reads has to be listed here as well to be offered for place, bracket and amend.
const std::vector<std::string> kOrderOptions = {
    "--ticker",          "--side",         "--qty",      "--type",        "--limit",  "--stop",
    "--trail-percent",   "--trail-amount", "--tif",      "--outside-rth", "--run-id", "--role",
    "--client-order-id", "--live",         "--runs-file"};

// The match is exact and case-sensitive, so "BUY" finds nothing in a table that holds "buy". The
// value is copied out, so the result does not depend on the map.
template <class T>
std::optional<T> lookup(const std::map<std::string, T>& names, const std::string& text) {
  const auto found = names.find(text);
  return found == names.end() ? std::nullopt : std::optional<T>(found->second);
}

// The side that closes a position opened by `side`.
zir::BrokerSide closing_side(zir::BrokerSide side) {
  switch (side) {
    case zir::BrokerSide::Buy: return zir::BrokerSide::Sell;
    case zir::BrokerSide::Sell: return zir::BrokerSide::Buy;
    case zir::BrokerSide::Short: return zir::BrokerSide::Cover;
    case zir::BrokerSide::Cover: return zir::BrokerSide::Short;
  }
  // Reached only by a value outside the four enumerators; each named side has returned above.
  return zir::BrokerSide::Sell;
}

// Both the mode and the permission must be set. order_from_options sets the two together from
// --live, and this test then decides whether an order is claimed, validated and journaled or goes
// straight to the broker.
bool is_live(const zir::OrderRequest& request) {
  return request.execution_mode == zir::ExecutionMode::Live && request.allow_live;
}

// An outcome line that cannot be written leaves the entry pending, which
// holds later sends of its orders for reconciliation: the safe side. The
// call's own result still stands and is reported.
template <class Record>
void record_outcome(const std::string& entry, Record&& record) {
  // send_journaled calls this from inside its catch block, so an exception let out here would
  // replace the broker's own error that is about to be rethrown.
  try {
    record();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zir: the outcome of order journal entry %s was not recorded (it stays pending): %s\n",
                 entry.c_str(), error.what());
  }
}

// A broker call that may create, change or cancel an order: a pending line,
// durable before the call, then its outcome. Whatever the call throws that
// is not the broker's own rejection leaves the outcome unknown.
std::vector<std::string> send_journaled(const zir::CliOrderPending& pending,
                                        const std::function<std::vector<std::string>()>& send) {
  const zir::CliOrderJournal journal(zir::CliOrderJournal::default_path());
  // Must come before the send: if the pending line cannot be written and this throws, the broker
  // is never called.
  const std::string entry = journal.record_pending(pending);
  std::vector<std::string> order_ids;
  try {
    order_ids = send();
  } catch (const std::exception& error) {
    // The pointer form of dynamic_cast gives null for an exception of another type, which then
    // counts as unknown and not as rejected.
    const auto* broker_error = dynamic_cast<const zir::InterpreterError*>(&error);
    // Only the broker's explicit rejection proves that no order resulted. After an error such as a
    // lost connection the order may still stand at the broker, so it must not be recorded as
    // rejected.
    const bool rejected =
        broker_error != nullptr && broker_error->kind() == zir::InterpreterError::Kind::BrokerOrderRejected;
    record_outcome(entry, [&] {
      rejected ? journal.record_rejected(entry, error.what()) : journal.record_unknown(entry, error.what());
    });
    // Rethrows the original exception with its type intact, so the caller reports the broker's
    // failure whether or not the outcome line was written.
    throw;
  }
  record_outcome(entry, [&] { journal.record_accepted(entry, order_ids); });
  return order_ids;
}

// The run an order names with --run-id, in the runs file it is kept in.
struct NamedRun {
  // Stays empty when --run-id is absent, although the request itself then carries the run id
  // "cli". That difference is why an order without a named run claims nothing.
  std::optional<std::string> run_id;
  std::filesystem::path runs_file;

  // Copies what it needs out of the options, because the call that holds this object runs later
  // and may outlive them.
  explicit NamedRun(const ToolOptions& options)
      : run_id(options.get("--run-id") != nullptr ? std::optional<std::string>(*options.get("--run-id"))
                                                  : std::nullopt),
        runs_file(options.get("--runs-file") != nullptr ? std::filesystem::path(*options.get("--runs-file"))
                                                        : zir::LiveRunStateStore::default_path()) {}

  // A live order tagged with a stored run's id is that run's order: the run
  // adopts it when it next meets the broker. So it goes only while no other
  // process drives the run, and the claim is held until the call is done.
  std::optional<zir::LiveRunClaim> claim(const zir::OrderRequest& request) const {
    // A paper order takes no claim even when it names a run, so it does not compete with the
    // process that drives that run.
    if (!run_id || !is_live(request)) return std::nullopt;
    return zir::LiveRunClaim::take(runs_file, *run_id);
  }
};

// Needs at least one leg, since the client order id is read from the first; for a bracket that is
// the parent. The tags follow the order of the legs, one for each, so a bracket with both children
// records three.
zir::CliOrderPending pending_order(const std::string& command, JsonValue request,
                                   const std::vector<const zir::OrderRequest*>& legs) {
  zir::CliOrderPending pending{command, std::move(request), legs.front()->client_order_id, {}, false};
  for (const zir::OrderRequest* leg : legs) pending.tags.push_back(leg->order_tag());
  return pending;
}

// Builds each child as a copy of the entry and then changes only what differs. A buy of 100 with
// --tp 55 and --sl 45 gets a sell limit of 100 at 55 and a sell stop of 100 at 45. Prices are not
// compared with the entry's here.
std::variant<zir::BracketPlan, std::string> bracket_from_options(zir::OrderRequest entry, const ToolOptions& options) {
  zir::BracketPlan plan;
  // Has three outcomes: an empty optional when the option is absent, a filled one for a child, or
  // a string with the usage problem. Callers must test for the string before taking the optional.
  auto child = [&](const char* option, zir::BrokerOrderType type, zir::OrderRole role)
      -> std::variant<std::optional<zir::OrderRequest>, std::string> {
    const std::string* text = options.get(option);
    if (text == nullptr) return std::optional<zir::OrderRequest>();
    const std::optional<double> price = finite_number(*text);
    if (!price) return std::string(option) + " takes a price";
    zir::OrderRequest leg = entry;
    leg.side = closing_side(entry.side);
    leg.order_type = type;
    leg.role = role;
    // The copied prices and trail belong to the entry. Left in place, a stop-limit entry would
    // pass its limit price on to the stop child.
    leg.limit_price.reset();
    leg.stop_price.reset();
    leg.trail.reset();
    (type == zir::BrokerOrderType::Limit ? leg.limit_price : leg.stop_price) = *price;
    return std::optional<zir::OrderRequest>(std::move(leg));
  };
  auto take_profit = child("--tp", zir::BrokerOrderType::Limit, zir::OrderRole::TakeProfit);
  if (auto* problem = std::get_if<std::string>(&take_profit)) return *problem;
  auto stop_loss = child("--sl", zir::BrokerOrderType::Stop, zir::OrderRole::StopLoss);
  if (auto* problem = std::get_if<std::string>(&stop_loss)) return *problem;
  plan.take_profit = std::get<0>(std::move(take_profit));
  plan.stop_loss = std::get<0>(std::move(stop_loss));
  // Moved last, because the lambda above refers to the entry and copies it for both children.
  plan.parent = std::move(entry);
  return plan;
}

std::variant<BrokerCall, std::string> order_call(const ToolOptions& options, const TickerResolver& resolve) {
  std::variant<zir::OrderRequest, std::string> parsed = order_from_options(options);
  if (auto* problem = std::get_if<std::string>(&parsed)) return *problem;
  zir::OrderRequest request = std::get<zir::OrderRequest>(std::move(parsed));
  // The dereference relies on order_from_options, which has already returned a problem if --ticker
  // was missing.
  const std::string ticker = *options.get("--ticker");
  if (options.sub == "bracket") {
    std::variant<zir::BracketPlan, std::string> plan = bracket_from_options(std::move(request), options);
    if (auto* problem = std::get_if<std::string>(&plan)) return *problem;
    return BrokerCall([plan = std::get<zir::BracketPlan>(std::move(plan)), ticker, resolve,
                       run = NamedRun(options)](zir::Brokerage& broker) {
      // Taken before the ticker is resolved or anything is journaled, and kept in a local so that
      // the run stays claimed until the broker has answered and the outcome is recorded.
      const std::optional<zir::LiveRunClaim> claim = run.claim(plan.parent);
      // The captured plan is const inside this lambda, so the tickers are filled into a copy; the
      // stored plan stays unresolved.
      zir::BracketPlan resolved = plan;
      const zir::Ticker instrument = resolve(ticker);
      resolved.parent.ticker = instrument;
      if (resolved.take_profit) resolved.take_profit->ticker = instrument;
      if (resolved.stop_loss) resolved.stop_loss->ticker = instrument;
      if (!is_live(resolved.parent)) return JsonValue{{"order_ids", broker.place_bracket(resolved)}};
      // Comes before the journal, so an order that validation throws out leaves no pending line
      // behind.
      resolved.validate_for_broker();
      // These pointers refer into the resolved plan, which must stay in place and unchanged until
      // pending_order has read the legs.
      std::vector<const zir::OrderRequest*> legs = {&resolved.parent};
      JsonValue record = {{"parent", to_json_value(resolved.parent)}};
      if (resolved.take_profit) {
        legs.push_back(&*resolved.take_profit);
        record["take_profit"] = to_json_value(*resolved.take_profit);
      }
      if (resolved.stop_loss) {
        legs.push_back(&*resolved.stop_loss);
        record["stop_loss"] = to_json_value(*resolved.stop_loss);
      }
      zir::CliOrderPending pending = pending_order("bracket", std::move(record), legs);
      // Bracket and place create new orders and set this; amend and cancel act on an order that
      // already has an id and leave it false.
      pending.refuse_unresolved = true;
      return JsonValue{{"order_ids", send_journaled(pending, [&] { return broker.place_bracket(resolved); })}};
    });
  }
  if (options.sub == "amend") {
    // The id may be dereferenced because prepare_broker_call refuses an amend without one.
    return BrokerCall([request, ticker, resolve, id = *options.id, run = NamedRun(options)](zir::Brokerage& broker) {
      const std::optional<zir::LiveRunClaim> claim = run.claim(request);
      zir::OrderRequest resolved = request;
      resolved.ticker = resolve(ticker);
      if (!is_live(resolved)) return JsonValue{{"order_id", broker.amend_order(id, resolved)}};
      resolved.validate_for_broker();
      const zir::CliOrderPending pending =
          pending_order("amend", JsonValue{{"order_id", id}, {"order", to_json_value(resolved)}}, {&resolved});
      // send_journaled works on lists, so the single id is wrapped in a vector of one, which also
      // makes the front() below valid.
      const std::vector<std::string> ids =
          send_journaled(pending, [&] { return std::vector<std::string>{broker.amend_order(id, resolved)}; });
      return JsonValue{{"order_id", ids.front()}};
    });
  }
  // Takes every subcommand that is neither bracket nor amend, which for a name from
  // broker_subcommand_options means place.
  return BrokerCall([request, ticker, resolve, run = NamedRun(options)](zir::Brokerage& broker) {
    const std::optional<zir::LiveRunClaim> claim = run.claim(request);
    zir::OrderRequest resolved = request;
    resolved.ticker = resolve(ticker);
    if (!is_live(resolved)) return JsonValue{{"order_id", broker.place_order(resolved)}};
    resolved.validate_for_broker();
    zir::CliOrderPending pending = pending_order("place", to_json_value(resolved), {&resolved});
    pending.refuse_unresolved = true;
    const std::vector<std::string> ids =
        send_journaled(pending, [&] { return std::vector<std::string>{broker.place_order(resolved)}; });
    return JsonValue{{"order_id", ids.front()}};
  });
}

}  // namespace

// The order request of ORDER, the ticker left for the call to resolve.
std::variant<zir::OrderRequest, std::string> order_from_options(const ToolOptions& options) {
  static const std::map<std::string, zir::BrokerSide> sides = {{"buy", zir::BrokerSide::Buy},
                                                               {"sell", zir::BrokerSide::Sell},
                                                               {"short", zir::BrokerSide::Short},
                                                               {"cover", zir::BrokerSide::Cover}};
  static const std::map<std::string, zir::BrokerOrderType> types = {
      {"mkt", zir::BrokerOrderType::Market},        {"moo", zir::BrokerOrderType::MarketOnOpen},
      {"moc", zir::BrokerOrderType::MarketOnClose}, {"lmt", zir::BrokerOrderType::Limit},
      {"stp", zir::BrokerOrderType::Stop},          {"stp-lmt", zir::BrokerOrderType::StopLimit},
      {"trail", zir::BrokerOrderType::Trailing},    {"trail-lmt", zir::BrokerOrderType::TrailingLimit}};
  static const std::map<std::string, zir::OrderRole> roles = {{"entry", zir::OrderRole::Entry},
                                                              {"exit", zir::OrderRole::Exit},
                                                              {"tp", zir::OrderRole::TakeProfit},
                                                              {"sl", zir::OrderRole::StopLoss}};
  // Reports the first missing option only. Once the loop has passed, the four lookups below can be
  // dereferenced without a test.
  for (const char* required : {"--ticker", "--side", "--qty", "--type"}) {
    if (options.get(required) == nullptr) return std::string("missing ") + required;
  }
  zir::OrderRequest request;
  const std::optional<zir::BrokerSide> side = lookup(sides, *options.get("--side"));
  if (!side) return std::string("--side takes buy, sell, short or cover");
  request.side = *side;
  const std::optional<double> qty = finite_number(*options.get("--qty"));
  if (!qty) return std::string("--qty takes a number");
  request.qty = *qty;
  const std::optional<zir::BrokerOrderType> type = lookup(types, *options.get("--type"));
  if (!type) return std::string("--type takes mkt, moo, moc, lmt, stp, stp-lmt, trail or trail-lmt");
  request.order_type = *type;
  // Pairs each option with the field it fills so that both share one check. The prices are read
  // whatever --type says; this function does not match them against the order type.
  for (const auto& [option, price] : {std::pair{"--limit", &request.limit_price}, std::pair{"--stop", &request.stop_price}}) {
    if (const std::string* text = options.get(option)) {
      *price = finite_number(*text);
      if (!*price) return std::string(option) + " takes a price";
    }
  }
  const std::string* percent = options.get("--trail-percent");
  const std::string* amount = options.get("--trail-amount");
  if (percent != nullptr && amount != nullptr) return std::string("--trail-percent and --trail-amount exclude each other");
  if (percent != nullptr || amount != nullptr) {
    // At least one of the two is present here and never both, so a null percent means that the
    // amount was given.
    const std::optional<double> value = finite_number(percent != nullptr ? *percent : *amount);
    if (!value) return std::string(percent != nullptr ? "--trail-percent" : "--trail-amount") + " takes a number";
    request.trail = zir::TrailSpec{percent != nullptr ? zir::TrailKind::Percent : zir::TrailKind::Amount, *value,
                                   std::nullopt};
  }
  if (const std::string* tif = options.get("--tif")) request.time_in_force = *tif;
  request.outside_rth = options.has("--outside-rth");
  // The fallback "cli" goes only into the request; NamedRun reads the option itself and so sees no
  // run to claim.
  request.run_id = options.get("--run-id") != nullptr ? *options.get("--run-id") : std::string("cli");
  if (const std::string* role = options.get("--role")) {
    const std::optional<zir::OrderRole> parsed = lookup(roles, *role);
    if (!parsed) return std::string("--role takes entry, exit, tp or sl");
    request.role = *parsed;
  }
  if (const std::string* id = options.get("--client-order-id")) request.client_order_id = *id;
  // One flag drives both fields, so is_live holds exactly when --live was given.
  const bool live = options.has("--live");
  request.execution_mode = live ? zir::ExecutionMode::Live : zir::ExecutionMode::PaperLive;
  request.allow_live = live;
  return request;
}

// Takes its argument by value and inserts into that copy, leaving the shared list untouched. For
// bracket the 15 order options come first and --tp and --sl follow, 17 in all.
std::vector<std::string> with_order_options(std::vector<std::string> more) {
  more.insert(more.begin(), kOrderOptions.begin(), kOrderOptions.end());
  return more;
}

// An empty list means a known subcommand without options, while null means an unknown name, so
// callers must test the pointer and not the size. The pointer leads into a static table and stays
// valid between calls.
const std::vector<std::string>* broker_subcommand_options(const std::string& sub) {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"orders", {}},   {"executions", {}},
      {"holdings", {}}, {"cash", {}},
      {"snapshot", {}}, {"place", with_order_options({})},
      {"bracket", with_order_options({"--tp", "--sl"})},
      {"amend", with_order_options({})},
      {"cancel", {}},
  };
  const auto found = table.find(sub);
  return found == table.end() ? nullptr : &found->second;
}

std::variant<BrokerCall, std::string> prepare_broker_call(const ToolOptions& options, TickerResolver resolve) {
  const std::string& sub = options.sub;
  // Both uses of the id further on dereference it without a test, so this check has to come first.
  if ((sub == "amend" || sub == "cancel") && !options.id) return std::string("missing ID");
  if (sub == "orders") return BrokerCall([](zir::Brokerage& b) { return JsonValue{{"orders", to_json_value(b.get_open_orders())}}; });
  if (sub == "executions") {
    return BrokerCall([](zir::Brokerage& b) { return JsonValue{{"executions", to_json_value(b.get_executions())}}; });
  }
  if (sub == "holdings") {
    return BrokerCall([](zir::Brokerage& b) { return JsonValue{{"positions", to_json_value(b.get_account_holdings())}}; });
  }
  if (sub == "cash") return BrokerCall([](zir::Brokerage& b) { return JsonValue{{"cash", b.get_cash_balance()}}; });
  if (sub == "snapshot") return BrokerCall([](zir::Brokerage& b) { return to_json_value(b.account_snapshot()); });
  if (sub == "cancel") {
    // A cancellation is always a real call: it is journaled like an order.
    return BrokerCall([id = *options.id](zir::Brokerage& b) {
      // Only the order id is known here, so the entry has no client order id and no tags. The id
      // is returned as the list of affected orders because send_journaled records one on success.
      send_journaled(zir::CliOrderPending{"cancel", JsonValue{{"order_id", id}}, std::nullopt, {}, false}, [&] {
        b.cancel_order(id);
        return std::vector<std::string>{id};
      });
      return JsonValue{{"cancelled", id}};
    });
  }
  // Place, bracket and amend end up here, and so would an unknown name, which order_call treats as
  // place. Callers need to check the name with broker_subcommand_options first.
  return order_call(options, resolve);
}

}  // namespace zir_tool
