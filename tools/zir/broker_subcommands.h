#pragma once
// The parsed options of a bridge client's command (zir tws, zir futu), and
// the broker subcommands every broker client answers the same way through
// the Brokerage interface, the records in their JSON forms:
//   orders                                {"orders":[...]}      (working orders)
//   executions                            {"executions":[...]}
//   holdings                              {"positions":[...]}
//   cash                                  {"cash":N}
//   snapshot                              the account snapshot
//   place ORDER                           {"order_id":ID}
//   bracket ORDER [--tp P] [--sl P]       {"order_ids":[...]}
//   amend ID ORDER                        {"order_id":ID}
//   cancel ID                             {"cancelled":ID}
// ORDER: --ticker T --side buy|sell|short|cover --qty N
//        --type mkt|moo|moc|lmt|stp|stp-lmt|trail|trail-lmt [--limit P] [--stop P]
//        [--trail-percent X | --trail-amount X] [--tif TIF] [--outside-rth]
//        [--run-id R [--runs-file F]] [--role entry|exit|tp|sl] [--client-order-id ID] [--live]
// The run id is "cli" and the role entry unless given. Without --live the
// request is a paper one, which the broker's guard refuses before anything
// is sent: a live order needs the word. A live order of a run named with
// --run-id claims that run in F (default ~/.quenlor/runtime/zir-live-runs.json)
// for the whole call, so a run another process drives is refused ("live run
// R is in use by another process") before anything is journaled or sent. A bracket's children close the
// entry (a buy's sell, a short's cover) with its quantity, run, client id,
// time in force and mode; --tp is a limit child, --sl a stop child.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/broker/brokerage.h"

namespace zir_tool {

struct ToolOptions {
  std::string sub;
  std::optional<std::string> id;  // the order id of amend, cancel, await-ack, as given
  std::map<std::string, std::string> values;
  std::set<std::string> flags;  // the options without a value that were given

  const std::string* get(const std::string& name) const {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
  }
  bool has(const std::string& flag) const { return flags.contains(flag); }
};

// The options of ORDER, and `more` after them.
std::vector<std::string> with_order_options(std::vector<std::string> more);

// A finite number written in plain decimals.
std::optional<double> finite_number(const std::string& text);

// The order request of ORDER (its ticker left for the caller to resolve), or
// the usage problem of its options.
std::variant<zir::OrderRequest, std::string> order_from_options(const ToolOptions& options);

// The options one of the subcommands above takes, nothing when SUB is not
// one of them.
const std::vector<std::string>* broker_subcommand_options(const std::string& sub);

// One broker call, made once the broker stands; it returns the JSON object to
// print. Tickers are resolved by the call.
using BrokerCall = std::function<quenlor::codec::JsonValue(zir::Brokerage&)>;
using TickerResolver = std::function<zir::Ticker(const std::string&)>;

// The call of one of the subcommands above, or the usage problem of its
// options: every check that needs no broker is made here.
std::variant<BrokerCall, std::string> prepare_broker_call(const ToolOptions& options, TickerResolver resolve);

}  // namespace zir_tool
