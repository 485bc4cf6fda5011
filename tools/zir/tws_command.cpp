// zir tws SUB [--endpoint HOST:PUB:CMD] [--cache DIR] [--account ID] ...
// The TWS bridge client from the command line (endpoint, cache and tickers
// as tws_source.h says). One JSON object on standard output:
//   ping                                  {"ack":"OK"}
//   connected                             {"connected":B}
//   time                                  {"provider_time":T}
//   accounts                              {"accounts":[...]}
//   account                               {"account":ID}
//   contract --ticker T                   {"contract_id","contract":{...}}
//   plan --bar-size S --from T --to T     {"mode","max_inflight","reply_wait_ms",
//                                          "chunks":[{"duration","end","timeout_ms"}]}
//   history --ticker T --bar-size S --from T --to T [--rth] [--adjust none|split|split-dividend]
//                                         {"bars":[{"o","h","l","c","v","t"}]}
//   subscribe --ticker T --bar-size S [--native] [--slices N] [--seconds S]
//                                         a line per slice {"timestamp","bars","working_bars"}
//                                         (N slices, 1 unless given, or S seconds, 60 unless
//                                         given), then unsubscribes
//   the broker's orders, executions, account, order commands, margin
//   previews, Time & Sales, probe bars and auction quotes:
//   tws_broker_command.cpp
// Exit codes: 0 done; 1 the call failed ("zir tws: " and the error's text);
// 2 usage.
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "bar_size_text.h"
#include "bridge_tool_common.h"
#include "commands.h"
#include "common/codec/json_value_codec.h"
#include "date_window.h"
#include "error_line.h"
#include "tws_options.h"
#include "tws_source.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/bridge/tws/tws_plan.h"
#include "zir/history/shared_cache_files.h"
#include "zir/live/live_feed.h"
#include "zir/live/slice_records.h"
#include "zir/market/market_codecs.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;

// Kept in step by hand: an option added to tws_takes or to the broker table must be added here
// too, as nothing ties this text to those tables.
constexpr const char* kTwsUsage =
    "usage: zir tws SUB [--endpoint HOST:PUB:CMD] [--cache DIR] [--account ID]\n"
    "  SUB: ping | connected | time | accounts | account\n"
    "       contract --ticker T\n"
    "       plan --bar-size S --from T --to T\n"
    "       history --ticker T --bar-size S --from T --to T [--rth] [--adjust none|split|split-dividend]\n"
    "       subscribe --ticker T --bar-size S [--native] [--slices N] [--seconds S]\n"
    "       orders | completed | executions | holdings | cash | snapshot\n"
    "       place ORDER | bracket ORDER [--tp P] [--sl P] | amend ID ORDER | cancel ID\n"
    "       await-ack ID --deadline-ms N | min-tick --ticker T | margin --ticker T\n"
    "       trades --ticker T --from T --to T [--rth] [--evidence continuous|opening-auction]\n"
    "       probe-bars --ticker T --from T --to T [--rth] [--what TRADES|BID|ASK]\n"
    "       auction --ticker T --from T --to T [--rth] [--opening]\n"
    "  ORDER: --ticker T --side buy|sell|short|cover --qty N\n"
    "         --type mkt|moo|moc|lmt|stp|stp-lmt|trail|trail-lmt [--limit P] [--stop P]\n"
    "         [--trail-percent X | --trail-amount X] [--tif TIF] [--outside-rth] [--run-id R [--runs-file F]]\n"
    "         [--role entry|exit|tp|sl] [--client-order-id ID] [--live]\n";

int tws_usage(const std::string& problem) {
  std::fprintf(stderr, "zir tws: %s\n%s", problem.c_str(), kTwsUsage);
  return 2;
}

// Which options each subcommand takes (beyond --endpoint, --cache, --account).
bool tws_takes(const std::string& sub, const std::string& option) {
  // Subcommands without options of their own are listed too, since a name absent from both this
  // table and the broker's counts as unknown.
  static const std::map<std::string, std::vector<std::string>> table = {
      {"ping", {}}, {"connected", {}}, {"time", {}}, {"accounts", {}}, {"account", {}},
      {"contract", {"--ticker"}},
      {"plan", {"--bar-size", "--from", "--to"}},
      {"history", {"--ticker", "--bar-size", "--from", "--to", "--rth", "--adjust"}},
      {"subscribe", {"--ticker", "--bar-size", "--native", "--slices", "--seconds"}},
  };
  const auto found = table.find(sub);
  // This table is tried first, then the broker's. The null test comes before the common options,
  // so that even --endpoint is refused for an unknown subcommand.
  const std::vector<std::string>* own_options = found != table.end() ? &found->second : tws_broker_options(sub);
  if (own_options == nullptr) return false;
  if (option == "--endpoint" || option == "--cache" || option == "--account") return true;
  for (const std::string& own : *own_options) {
    if (own == option) return true;
  }
  return false;
}

// Fills out from the words in order: the subcommand, an ID where one is taken, then the options.
// Returns the problem's text, or nothing when all is well. Values are stored as text, and apart
// from the form of --endpoint their content is left to the code that uses them. After a problem,
// out may be partly filled and run_tws_command does not go on with it.
std::optional<std::string> parse_tws_options(const std::vector<std::string>& args, TwsOptions& out) {
  if (args.empty()) return "missing SUB";
  out.sub = args[0];
  // --endpoint serves as a probe: tws_takes accepts it for each known subcommand, so false can
  // only mean that the name is unknown.
  if (!tws_takes(out.sub, "--endpoint")) return "unknown SUB '" + out.sub + "'";
  std::size_t i = 1;
  // With "cancel 42" the id becomes 42 and i moves on to 2. If an option follows directly, id
  // stays empty and the broker code reports the missing ID.
  if (tws_broker_takes_id(out.sub) && i < args.size() && !args[i].starts_with("--")) out.id = args[i++];
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!tws_takes(out.sub, arg)) return "unexpected argument '" + arg + "' for " + out.sub;
    // Given twice, the last value would silently win: an order sent with
    // another quantity or price than the first word said.
    if (out.flags.contains(arg) || out.values.contains(arg)) return "option " + arg + " given twice";
    if (is_tws_flag(arg)) {
      out.flags.insert(arg);
    } else {
      if (i + 1 >= args.size()) return arg + " needs a value";
      out.values[arg] = args[++i];
    }
  }
  // contract needs only --ticker, plan the other three, history all four, and subscribe --ticker
  // and --bar-size. run_tws dereferences the ticker without a test on the strength of this check.
  // Broker subcommands are not covered; their own code reports what is missing.
  for (const char* required : {"--ticker", "--bar-size", "--from", "--to"}) {
    // required is a char pointer, so it is made a std::string first; comparing two pointers would
    // compare addresses, not text.
    const bool needed = (out.sub == "contract" && std::string(required) == "--ticker") ||
                        ((out.sub == "plan" || out.sub == "history") && std::string(required) != "--ticker") ||
                        (out.sub == "history" && std::string(required) == "--ticker") ||
                        (out.sub == "subscribe" && (std::string(required) == "--ticker" ||
                                                    std::string(required) == "--bar-size"));
    if (needed && out.get(required) == nullptr) return std::string("missing ") + required;
  }
  if (const std::string* endpoint = out.get("--endpoint"); endpoint && !valid_tws_endpoint_text(*endpoint)) {
    return "--endpoint takes HOST:PUB:CMD";
  }
  return std::nullopt;
}

JsonValue tws_plan_json(const zir::DataRequest& request) {
  const zir::TwsHistoryPlan plan = zir::plan_tws_history(request, request.start_date);
  JsonValue chunks = JsonValue::array();
  // chunks and timeouts_ms are read with one index, so entry i of each must belong to the same
  // chunk.
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    chunks.push_back({{"duration", plan.chunks[i].step.duration_text()},
                      {"end", zir::format_rfc3339_utc(plan.chunks[i].end)},
                      {"timeout_ms", plan.timeouts_ms[i]}});
  }
  return {{"mode", std::string(zir::tws_hist_mode_name(plan.mode))},
          {"max_inflight", plan.max_inflight},
          {"reply_wait_ms", plan.reply_wait.count()},
          {"chunks", std::move(chunks)}};
}

// Runs one parsed subcommand and returns its exit code. Broker subcommands are prepared and run in
// the first branch, plan and contract are answered without a provider, and the rest share the one
// made further down. Bad options return 2 through tws_usage, while errors thrown by a call are
// left to run_tws_command.
int run_tws(const TwsOptions& options) {
  TwsSourceArgs source;
  if (const std::string* value = options.get("--endpoint")) source.endpoint = *value;
  if (const std::string* value = options.get("--cache")) source.cache_dir = *value;
  if (const std::string* value = options.get("--account")) source.account = *value;
  const std::string& sub = options.sub;

  // Checks that need no provider come first.
  if (tws_broker_options(sub) != nullptr) {
    std::variant<TwsBrokerCall, std::string> call = prepare_tws_broker_call(options);
    if (auto* problem = std::get_if<std::string>(&call)) return tws_usage(*problem);
    // Made only once the call is ready, and held here while the call uses it by reference.
    const std::shared_ptr<zir::TWSDataProvider> provider = make_tws_provider(source);
    print_json_line(std::get<TwsBrokerCall>(call)(*provider));
    return 0;
  }
  std::optional<zir::DataRequest> request;
  if (sub == "plan" || sub == "history") {
    std::variant<zir::DataRequest, std::string> parsed = history_window_request(options);
    if (auto* problem = std::get_if<std::string>(&parsed)) return tws_usage(*problem);
    request = std::get<zir::DataRequest>(std::move(parsed));
  }
  if (sub == "plan") {
    print_json_line(tws_plan_json(*request));
    return 0;
  }
  // Filled when --ticker was given. contract, history and subscribe dereference it, and
  // parse_tws_options has made sure that they have one.
  std::optional<zir::Ticker> ticker;
  if (const std::string* text = options.get("--ticker")) ticker = tws_ticker(*text);
  if (sub == "contract") {
    // The contract comes as JSON text; reading it back into a value nests it as an object, where
    // the text itself would print as a quoted string.
    print_json_line({{"contract_id", zir::get_contract_unique_id(*ticker)},
                {"contract", quenlor::codec::read_json_text<JsonValue>(zir::tws_contract_json(*ticker))}});
    return 0;
  }

  const std::shared_ptr<zir::TWSDataProvider> provider = make_tws_provider(source);
  if (sub == "ping") {
    // The "OK" printed next is a fixed text, reached only when this call returns without throwing;
    // an exception goes to run_tws_command and no JSON is printed.
    provider->link().send_tws_cmd_ack(zir::build_plain_command(zir::TwsCmdType::Ping), 5000);
    print_json_line({{"ack", "OK"}});
  } else if (sub == "connected") {
    print_json_line({{"connected", provider->is_connected()}});
  } else if (sub == "time") {
    print_json_line({{"provider_time", zir::format_rfc3339_utc(provider->sync_time())}});
  } else if (sub == "accounts") {
    print_json_line({{"accounts", provider->managed_accounts()}});
  } else if (sub == "account") {
    print_json_line({{"account", provider->resolve_account()}});
  } else if (sub == "history") {
    // The window request is built the same way for plan, which takes no ticker, so the ticker is
    // set here just before the fetch.
    request->ticker = *ticker;
    print_json_line({{"bars", history_bars_json(*provider->get_ticker_data(*request))}});
  } else if (sub == "subscribe") {
    // The result is the exit code itself, unlike the branches above, which fall through to the 0
    // below.
    return run_live_subscription(*provider, *ticker, options, "tws", tws_usage);
  }
  return 0;
}

}  // namespace

// Maps the outcome to an exit code: 2 for a problem in the options, run_tws's own code when it
// returns, and 1 after a caught exception was printed. Handlers are tried from top to bottom, so
// the two specific error types must stay above std::runtime_error to keep their own text should
// they derive from it.
int run_tws_command(const std::vector<std::string>& args) {
  TwsOptions options;
  if (std::optional<std::string> problem = parse_tws_options(args, options)) return tws_usage(*problem);
  try {
    return run_tws(options);
  } catch (const zir::InterpreterError& error) {
    print_error_line("tws", error.text());
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line("tws", error.message());
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on to the caller, not turned into exit code 1; the same goes
    // for exception types with no handler here.
    throw;
  } catch (const std::runtime_error& error) {
    print_error_line("tws", error.what());
  }
  return 1;
}

}  // namespace zir_tool
