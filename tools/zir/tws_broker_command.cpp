// zir tws, the broker side (tws_options.h): one JSON object on standard
// output, the records in their JSON forms. The subcommands every broker
// client shares (orders, executions, holdings, cash, snapshot, place,
// bracket, amend, cancel, and ORDER) are broker_subcommands.h's; besides:
//   completed                             {"orders":[...]}
//   await-ack ID --deadline-ms N          {"status":S}
//   min-tick --ticker T                   {"min_tick":N}
//   margin --ticker T                     the futures margin snapshot
//   trades --ticker T --from T --to T [--rth] [--evidence continuous|opening-auction]
//                                         {"trades":[...]}
//   probe-bars --ticker T --from T --to T [--rth] [--what TRADES|BID|ASK]
//                                         {"bars":[{"open","high","low","close","start","end"}]}
//   auction --ticker T --from T --to T [--rth] [--opening]
//                                         {"bid":N|null,"ask":N|null}
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

#include "broker_subcommands.h"
#include "date_window.h"
#include "tws_options.h"
#include "tws_source.h"
#include "zir/bridge/tws/tws_trades.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/market/utc_time.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

// The options of the subcommands handled here; the shared ones are looked up elsewhere. The map is
// static because tws_broker_options hands out pointers into it. An empty list, as for completed,
// still marks a known subcommand.
const std::map<std::string, std::vector<std::string>>& broker_table() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"completed", {}},
      {"await-ack", {"--deadline-ms"}},
      {"min-tick", {"--ticker"}},
      {"margin", {"--ticker"}},
      {"trades", {"--ticker", "--from", "--to", "--rth", "--evidence"}},
      {"probe-bars", {"--ticker", "--from", "--to", "--rth", "--what"}},
      {"auction", {"--ticker", "--from", "--to", "--rth", "--opening"}},
  };
  return table;
}

// The ticker stays text here; tws_ticker converts it only when the prepared call runs.
struct TickerWindow {
  std::string ticker;
  zir::UtcDateTime start;
  zir::UtcDateTime end;
  bool rth = false;
};

// Gives the window or the problem's text, without printing. The three options are checked first,
// so the dereferences below cannot meet a null pointer; parse_tws_options does not ask for them on
// behalf of these subcommands.
std::variant<TickerWindow, std::string> window_from_options(const TwsOptions& options) {
  for (const char* required : {"--ticker", "--from", "--to"}) {
    if (options.get(required) == nullptr) return std::string("missing ") + required;
  }
  const std::optional<zir::UtcDateTime> start = parse_window_start(*options.get("--from"));
  if (!start) return "invalid --from time '" + *options.get("--from") + "'";
  const std::optional<zir::UtcDateTime> end = parse_window_end(*options.get("--to"));
  if (!end) return "invalid --to time '" + *options.get("--to") + "'";
  return TickerWindow{*options.get("--ticker"), *start, *end, options.has("--rth")};
}

JsonValue probe_bars_json(const std::vector<zir::ReplayProbeBar>& bars) {
  JsonValue out = JsonValue::array();
  for (const zir::ReplayProbeBar& bar : bars) {
    out.push_back({{"open", bar.open},
                   {"high", bar.high},
                   {"low", bar.low},
                   {"close", bar.close},
                   {"start", zir::format_rfc3339_utc(bar.start_time)},
                   {"end", zir::format_rfc3339_utc(bar.end_time)}});
  }
  return out;
}

// A side without a value is printed as null, so the bid and ask keys are both present in the
// output.
JsonValue optional_number(std::optional<double> value) { return value ? JsonValue(*value) : JsonValue(nullptr); }

// Handles trades, probe-bars and auction. Bad option values are reported here, before a provider
// exists; the returned lambda does the fetching later. It captures copies, because the locals here
// are gone by the time it runs. The last return does not test sub, so another subcommand sent here
// would be treated as auction.
std::variant<TwsBrokerCall, std::string> window_call(const TwsOptions& options) {
  std::variant<TickerWindow, std::string> parsed = window_from_options(options);
  if (auto* problem = std::get_if<std::string>(&parsed)) return *problem;
  const TickerWindow window = std::get<TickerWindow>(std::move(parsed));
  if (options.sub == "trades") {
    zir::TwsTradeEvidence evidence = zir::TwsTradeEvidence::whole_window();
    if (const std::string* text = options.get("--evidence")) {
      if (*text == "opening-auction") {
        evidence = zir::TwsTradeEvidence::opening_auction();
      } else if (*text != "continuous") {
        return std::string("--evidence takes continuous or opening-auction");
      }
    }
    return TwsBrokerCall([window, evidence](zir::TWSDataProvider& provider) {
      return JsonValue{{"trades", to_json_value(provider.fetch_historical_trade_events_with_evidence(
                                      tws_ticker(window.ticker), window.start, window.end, window.rth, evidence))}};
    });
  }
  if (options.sub == "probe-bars") {
    const std::string what = options.get("--what") != nullptr ? *options.get("--what") : std::string("TRADES");
    // The comparison is case-sensitive: "bid" is refused, while leaving the option out means
    // TRADES.
    if (what != "TRADES" && what != "BID" && what != "ASK") return std::string("--what takes TRADES, BID or ASK");
    return TwsBrokerCall([window, what](zir::TWSDataProvider& provider) {
      return JsonValue{{"bars", probe_bars_json(provider.fetch_execution_bars(tws_ticker(window.ticker), window.start,
                                                                              window.end, what, window.rth))}};
    });
  }
  const bool opening = options.has("--opening");
  return TwsBrokerCall([window, opening](zir::TWSDataProvider& provider) {
    const auto [bid, ask] = provider.fetch_historical_auction_bid_ask(tws_ticker(window.ticker), window.start,
                                                                      window.end, window.rth, opening);
    return JsonValue{{"bid", optional_number(bid)}, {"ask", optional_number(ask)}};
  });
}

}  // namespace

// Null means the subcommand is not a broker one; a pointer to an empty list means it is known but
// has no options of its own. tws_takes and run_tws rely on that difference.
const std::vector<std::string>* tws_broker_options(const std::string& sub) {
  if (const std::vector<std::string>* shared = broker_subcommand_options(sub)) return shared;
  const auto found = broker_table().find(sub);
  return found == broker_table().end() ? nullptr : &found->second;
}

// parse_tws_options takes the next word as the value of an option not listed here, so a new flag
// must be added or it would swallow the word after it.
bool is_tws_flag(const std::string& option) {
  return option == "--rth" || option == "--native" || option == "--outside-rth" || option == "--live" ||
         option == "--opening";
}

// For these, the word after the subcommand is read as the ID; if it is absent,
// prepare_tws_broker_call reports it.
bool tws_broker_takes_id(const std::string& sub) { return sub == "amend" || sub == "cancel" || sub == "await-ack"; }

// Checks the options and returns a call to run later, or the problem's text. Only the call touches
// the provider, so a usage error is reported without making one.
std::variant<TwsBrokerCall, std::string> prepare_tws_broker_call(const TwsOptions& options) {
  const std::string& sub = options.sub;
  if (tws_broker_takes_id(sub) && !options.id) return "missing ID";
  if (broker_subcommand_options(sub) != nullptr) {
    std::variant<BrokerCall, std::string> call = prepare_broker_call(options, tws_ticker);
    if (auto* problem = std::get_if<std::string>(&call)) return *problem;
    // Wraps the shared call so that both kinds reach run_tws as the same type; the call is moved
    // into the lambda, which then owns it.
    return TwsBrokerCall([call = std::get<BrokerCall>(std::move(call))](zir::TWSDataProvider& p) { return call(p); });
  }
  if (sub == "completed") {
    return TwsBrokerCall([](zir::TWSDataProvider& p) { return JsonValue{{"orders", to_json_value(p.get_completed_orders())}}; });
  }
  if (sub == "await-ack") {
    const std::string* text = options.get("--deadline-ms");
    if (text == nullptr) return std::string("missing --deadline-ms");
    std::int64_t ms = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    // The whole text must be a number: "1.5" stops at the point and is refused. ms is signed, so
    // "-5" parses and then fails the range test. The upper bound of 86400000 ms is 24 hours.
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || ms < 0 || ms > 86'400'000) {
      return std::string("--deadline-ms takes a whole number of milliseconds from 0 to 86400000");
    }
    // The deadline is counted from when the call runs, not from when the options were read, so
    // making the provider does not use up the wait. With 1500 it lies 1.5 seconds after that
    // moment.
    return TwsBrokerCall([id = *options.id, ms](zir::TWSDataProvider& p) {
      const zir::UtcDateTime deadline =
          std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
          std::chrono::milliseconds(ms);
      return JsonValue{{"status", std::string(zir::to_string(p.await_order_ack(id, deadline)))}};
    });
  }
  if (sub == "min-tick" || sub == "margin") {
    // parse_tws_options does not require --ticker for these two, so it is checked here before the
    // dereference.
    if (options.get("--ticker") == nullptr) return std::string("missing --ticker");
    const std::string ticker = *options.get("--ticker");
    if (sub == "min-tick") {
      return TwsBrokerCall([ticker](zir::TWSDataProvider& p) {
        return JsonValue{{"min_tick", p.price_increment(tws_ticker(ticker), 0)}};
      });
    }
    return TwsBrokerCall([ticker](zir::TWSDataProvider& p) {
      return to_json_value(*p.futures_margin(tws_ticker(ticker), std::nullopt));
    });
  }
  // What is left is trades, probe-bars and auction, as parse_tws_options has already refused
  // unknown names.
  return window_call(options);
}

}  // namespace zir_tool
