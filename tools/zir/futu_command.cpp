// zir futu SUB [--endpoint HOST:PUB:CMD] [--cache DIR]
//              [--futu-acc-id N --trd-market HK|US|CNSH|CNSZ|SG|JP --trd-env real|simulate] ...
// The Futu bridge client from the command line (endpoint, cache, account and
// tickers as futu_source.h says). One JSON object on standard output:
//   ping                                  {"ack":"OK"}
//   time                                  {"provider_time":T}
//   config                                {"acc_id":TEXT,"trd_market":N,"trd_env":N}
//   accounts                              {"accounts":[{"acc_id","simulated","acc_status",
//                                          "acc_role","trd_market_auth_list"}],"selected":ID|null}
//   history --ticker T --bar-size S --from T --to T [--rth] [--adjust none|split|split-dividend]
//                                         {"bars":[{"o","h","l","c","v","t"}]}
//   ticker --ticker T [--max N]           {"trades":[...]} (the newest N ticks, 1000 unless given)
//   subscribe --ticker T --bar-size S [--native] [--slices N] [--seconds S]
//                                         a line per slice, then unsubscribes
//   orders | executions | holdings | cash | snapshot, place ORDER,
//   bracket ORDER [--tp P] [--sl P], amend ID ORDER, cancel ID
//                                         as broker_subcommands.h says
//   spread --ticker T                     {"price_increment":N}
//   fire-at --ticker T --type TYPE --now T
//                                         {"edge":"Open"|"Close","fire_at_utc_ms":N}
// Exit codes: 0 done; 1 the call failed ("zir futu: " and the error's text);
// 2 usage.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge_tool_common.h"
#include "broker_subcommands.h"
#include "commands.h"
#include "error_line.h"
#include "futu_source.h"
#include "tws_source.h"
#include "zir/bridge/futu/futu_commands.h"
#include "zir/bridge/futu/futu_link.h"
#include "zir/bridge/futu/futu_order_commands.h"
#include "zir/error/interpreter_error.h"
#include "zir/replay/replay_records.h"
#include "zir/toolserver/tool_error.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;

constexpr const char* kFutuUsage =
    "usage: zir futu SUB [--endpoint HOST:PUB:CMD] [--cache DIR]\n"
    "                    [--futu-acc-id N --trd-market HK|US|CNSH|CNSZ|SG|JP --trd-env real|simulate]\n"
    "  SUB: ping | time | config | accounts\n"
    "       history --ticker T --bar-size S --from T --to T [--rth] [--adjust none|split|split-dividend]\n"
    "       ticker --ticker T [--max N]\n"
    "       subscribe --ticker T --bar-size S [--native] [--slices N] [--seconds S]\n"
    "       orders | executions | holdings | cash | snapshot\n"
    "       place ORDER | bracket ORDER [--tp P] [--sl P] | amend ID ORDER | cancel ID\n"
    "       spread --ticker T | fire-at --ticker T --type TYPE --now T\n"
    "  ORDER: --ticker T --side buy|sell|short|cover --qty N\n"
    "         --type mkt|moo|moc|lmt|stp|stp-lmt|trail|trail-lmt [--limit P] [--stop P]\n"
    "         [--trail-percent X | --trail-amount X] [--tif TIF] [--outside-rth] [--run-id R [--runs-file F]]\n"
    "         [--role entry|exit|tp|sl] [--client-order-id ID] [--live]\n"
    "  tickers: MARKET.CODE (HK.00700) or a symbol of the symbol index\n";

// Returns the exit code, so a caller can write return futu_usage(...) in one step.
// run_live_subscription also receives it as its way to report usage problems.
int futu_usage(const std::string& problem) {
  std::fprintf(stderr, "zir futu: %s\n%s", problem.c_str(), kFutuUsage);
  return 2;
}

// The options of each subcommand of its own (beyond the endpoint, cache and
// account options), and the ones it cannot do without.
struct FutuSub {
  std::vector<std::string> options;
  // Each name here must also stand in options; otherwise the parser would refuse it as unexpected
  // when given and report it missing when not.
  std::vector<std::string> required;
};

// Built once, on the first call. A subcommand added here also needs a branch in run_futu, or it
// would parse, print nothing and exit 0. Names absent from this table are looked up among the
// shared broker subcommands.
const std::map<std::string, FutuSub>& futu_subs() {
  static const std::map<std::string, FutuSub> table = {
      {"ping", {}},
      {"time", {}},
      {"config", {}},
      {"accounts", {}},
      {"history",
       {{"--ticker", "--bar-size", "--from", "--to", "--rth", "--adjust"}, {"--ticker", "--bar-size", "--from", "--to"}}},
      {"ticker", {{"--ticker", "--max"}, {"--ticker"}}},
      {"subscribe", {{"--ticker", "--bar-size", "--native", "--slices", "--seconds"}, {"--ticker", "--bar-size"}}},
      {"spread", {{"--ticker"}, {"--ticker"}}},
      {"fire-at", {{"--ticker", "--type", "--now"}, {"--ticker", "--type", "--now"}}},
  };
  return table;
}

// Options that stand alone; any other option consumes the word after it. A new flag missing from
// this list would swallow its neighbour: in "--rth --adjust split", --rth would take "--adjust" as
// its value.
bool is_futu_flag(const std::string& option) {
  return option == "--rth" || option == "--native" || option == "--outside-rth" || option == "--live";
}

// Tells whether an option belongs to the subcommand. The connection and account options go with
// each of them, even fire-at, which never connects.
bool futu_takes(const std::string& sub, const std::string& option) {
  if (option == "--endpoint" || option == "--cache" || option == "--futu-acc-id" || option == "--trd-market" ||
      option == "--trd-env") {
    return true;
  }
  const auto found = futu_subs().find(sub);
  // The local table wins over the broker list. The pointer refers to a list owned elsewhere and is
  // null when neither knows the subcommand.
  const std::vector<std::string>* own = found != futu_subs().end() ? &found->second.options : broker_subcommand_options(sub);
  if (own == nullptr) return false;
  for (const std::string& name : *own) {
    if (name == option) return true;
  }
  return false;
}

// Returns the problem's text, or nothing on success. On a problem, out may already hold part of
// the options and must not be used.
std::optional<std::string> parse_futu_options(const std::vector<std::string>& args, ToolOptions& out) {
  if (args.empty()) return "missing SUB";
  out.sub = args[0];
  if (!futu_subs().contains(out.sub) && broker_subcommand_options(out.sub) == nullptr) {
    return "unknown SUB '" + out.sub + "'";
  }
  std::size_t i = 1;
  // The ID is positional and counts only directly after SUB. If the next word starts with "--" or
  // there is none, out.id stays unset and parsing goes on without complaint here.
  if ((out.sub == "amend" || out.sub == "cancel") && i < args.size() && !args[i].starts_with("--")) out.id = args[i++];
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!futu_takes(out.sub, arg)) return "unexpected argument '" + arg + "' for " + out.sub;
    // Given twice, the last value would silently win: an order sent with
    // another quantity or price than the first word said.
    if (out.flags.contains(arg) || out.values.contains(arg)) return "option " + arg + " given twice";
    if (is_futu_flag(arg)) {
      out.flags.insert(arg);
    } else {
      if (i + 1 >= args.size()) return arg + " needs a value";
      // The next word becomes the value whatever it looks like, and the extra step of i keeps it
      // from being read as an option.
      out.values[arg] = args[++i];
    }
  }
  // Broker subcommands are not in this table, so their missing options are left to
  // prepare_broker_call. For the others this check is what lets run_futu and timed_request
  // dereference options such as --ticker and --now without testing them.
  if (const auto found = futu_subs().find(out.sub); found != futu_subs().end()) {
    for (const std::string& required : found->second.required) {
      if (out.get(required) == nullptr) return "missing " + required;
    }
  }
  // Catching a malformed endpoint here makes it a usage error with exit code 2; make_futu_provider
  // would throw for it, which ends in exit code 1.
  if (const std::string* endpoint = out.get("--endpoint"); endpoint && !valid_tws_endpoint_text(*endpoint)) {
    return "--endpoint takes HOST:PUB:CMD";
  }
  return std::nullopt;
}

FutuSourceArgs source_of(const ToolOptions& options) {
  FutuSourceArgs source;
  // Leaves the target unset when the option is absent, because make_futu_provider distinguishes
  // "not given" from a value when it picks defaults.
  const auto copy = [&](const char* name, std::optional<std::string>& into) {
    if (const std::string* value = options.get(name)) into = *value;
  };
  copy("--endpoint", source.endpoint);
  copy("--cache", source.cache_dir);
  copy("--futu-acc-id", source.acc_id);
  copy("--trd-market", source.trd_market);
  copy("--trd-env", source.trd_env);
  return source;
}

// An absent number becomes JSON null, so the key stays present in each account object.
JsonValue optional_json(const std::optional<std::int32_t>& value) { return value ? JsonValue(*value) : JsonValue(); }

JsonValue accounts_json(const std::vector<zir::FutuTradeAccount>& accounts) {
  JsonValue list = JsonValue::array();
  for (const zir::FutuTradeAccount& account : accounts) {
    // Ids go out as text, which keeps their digits intact in readers that hold JSON numbers as
    // doubles, exact only up to 2^53 = 9007199254740992.
    list.push_back({{"acc_id", std::to_string(account.acc_id)},
                    {"simulated", account.simulated},
                    {"acc_status", optional_json(account.acc_status)},
                    {"acc_role", optional_json(account.acc_role)},
                    {"trd_market_auth_list", account.trd_market_auth_list}});
  }
  // Shows which account the automatic choice would pick from this list; null when it finds none.
  const zir::FutuTradeAccount* selected = zir::select_executable_futu_trade_account(accounts);
  return {{"accounts", std::move(list)},
          {"selected", selected != nullptr ? JsonValue(std::to_string(selected->acc_id)) : JsonValue()}};
}

// The order of fire-at: the ORDER type names, a live request of the CLI run.
std::variant<zir::OrderRequest, std::string> timed_request(const ToolOptions& options) {
  ToolOptions order;
  // Side and quantity merely complete the order so that order_from_options accepts it; the fire-at
  // path computes a time and sends nothing.
  order.values = {{"--ticker", *options.get("--ticker")},
                  {"--side", "buy"},
                  {"--qty", "1"},
                  {"--type", *options.get("--type")}};
  order.flags = {"--live"};
  return order_from_options(order);
}

// Validates first, connects second and dispatches last, so the usage errors found here return 2
// before a provider exists. The exception is subscribe, whose own options are checked after the
// connection is set up. Call failures leave as exceptions for run_futu_command.
int run_futu(const ToolOptions& options) {
  const std::string& sub = options.sub;
  const FutuSourceArgs source = source_of(options);
  // Must come before make_futu_provider, which dereferences the parsed account number and market
  // without checking them.
  if (std::optional<std::string> problem = futu_account_usage_error(source)) return futu_usage(*problem);

  // Checks that need no provider come first.
  if (broker_subcommand_options(sub) != nullptr) {
    // The broker options are turned into a callable first, with futu_ticker as the ticker
    // resolver, and the callable runs once the provider is there. A malformed order is therefore
    // refused without a connection.
    std::variant<BrokerCall, std::string> call = prepare_broker_call(options, futu_ticker);
    if (auto* problem = std::get_if<std::string>(&call)) return futu_usage(*problem);
    const std::shared_ptr<zir::FutuDataProvider> provider = make_futu_provider(source);
    print_json_line(std::get<BrokerCall>(call)(*provider));
    return 0;
  }
  // Filled for history alone; the window is parsed now and the ticker is added just before the
  // data call.
  std::optional<zir::DataRequest> request;
  if (sub == "history") {
    std::variant<zir::DataRequest, std::string> parsed = history_window_request(options);
    if (auto* problem = std::get_if<std::string>(&parsed)) return futu_usage(*problem);
    request = std::get<zir::DataRequest>(std::move(parsed));
  }
  std::uint32_t max_ticks = 1000;
  if (const std::string* text = options.get("--max")) {
    const std::optional<std::size_t> value = positive_whole_number(*text);
    // The upper bound protects the narrowing below: 4294967296 would turn into 0 as a 32-bit
    // number.
    if (!value || *value > 0xFFFFFFFFu) return futu_usage("--max takes a whole number of at least 1");
    max_ticks = static_cast<std::uint32_t>(*value);
  }
  if (sub == "fire-at") {
    std::variant<zir::OrderRequest, std::string> order = timed_request(options);
    if (auto* problem = std::get_if<std::string>(&order)) return futu_usage(*problem);
    const std::optional<zir::UtcDateTime> now = zir::parse_rfc3339(*options.get("--now"));
    if (!now) return futu_usage("--now takes an RFC 3339 time");
    zir::OrderRequest timed = std::get<zir::OrderRequest>(std::move(order));
    // Replaces the ticker that order_from_options made with the Futu form, so the session times
    // are resolved for a market name such as HK.00700 as this bridge reads it.
    timed.ticker = futu_ticker(*options.get("--ticker"));
    const zir::FutuTimedFire fire = zir::resolve_futu_timed_fire_at(timed, *now);
    print_json_line({{"edge", std::string(zir::futu_session_edge_name(fire.edge))},
                     {"fire_at_utc_ms", fire.fire_at_utc_ms}});
    return 0;
  }
  std::optional<zir::Ticker> ticker;
  // Resolved ahead of the provider, so a symbol that cannot be looked up fails before a connection
  // is tried.
  if (const std::string* text = options.get("--ticker")) ticker = futu_ticker(*text);

  // The provider can come back unconnected when no endpoint is configured; history may then still
  // be answered from the cache.
  const std::shared_ptr<zir::FutuDataProvider> provider = make_futu_provider(source);
  if (sub == "ping") {
    // The printed OK is fixed text, reached only if this call returns without throwing.
    provider->link().send_futu_cmd_ack(zir::build_futu_plain_command(zir::FutuCmdType::Ping, 0), 5000);
    print_json_line({{"ack", "OK"}});
  } else if (sub == "time") {
    print_json_line({{"provider_time", zir::format_rfc3339_utc(provider->sync_time())}});
  } else if (sub == "config") {
    const zir::FutuTradeConfig config = provider->configured_trade_config();
    print_json_line({{"acc_id", std::to_string(config.acc_id)},
                     {"trd_market", config.trd_market},
                     {"trd_env", config.trd_env}});
  } else if (sub == "accounts") {
    print_json_line(accounts_json(provider->trade_accounts()));
  } else if (sub == "history") {
    // Both dereferences hold because history filled request above and the parser requires its
    // --ticker.
    request->ticker = *ticker;
    print_json_line({{"bars", history_bars_json(*provider->get_ticker_data(*request))}});
  } else if (sub == "ticker") {
    print_json_line({{"trades", quenlor::codec::to_json_value(provider->recent_trades(*ticker, max_ticks))}});
  } else if (sub == "subscribe") {
    // The subscription prints its own lines and chooses the exit code itself, so its result is
    // returned directly.
    return run_live_subscription(*provider, *ticker, options, "futu", futu_usage);
  } else if (sub == "spread") {
    print_json_line({{"price_increment", provider->price_increment(*ticker, 0)}});
  }
  return 0;
}

}  // namespace

int run_futu_command(const std::vector<std::string>& args) {
  ToolOptions options;
  if (std::optional<std::string> problem = parse_futu_options(args, options)) return futu_usage(*problem);
  // Usage problems return 2 from inside run_futu without throwing. The handlers below print one
  // line and fall through to exit code 1, except for memory exhaustion, which is passed on to the
  // caller.
  try {
    return run_futu(options);
  } catch (const zir::InterpreterError& error) {
    print_error_line("futu", error.text());
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line("futu", error.message());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::runtime_error& error) {
    print_error_line("futu", error.what());
  }
  return 1;
}

}  // namespace zir_tool
