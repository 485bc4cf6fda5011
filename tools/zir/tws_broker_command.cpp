// zir tws, the broker side (tws_options.h): one JSON object on standard
// output, the records in their JSON forms.
//   orders | completed                    {"orders":[...]}
//   executions                            {"executions":[...]}
//   holdings                              {"positions":[...]}
//   cash                                  {"cash":N}
//   snapshot                              the account snapshot
//   place ORDER                           {"order_id":ID}
//   bracket ORDER [--tp P] [--sl P]       {"order_ids":[...]}
//   amend ID ORDER                        {"order_id":ID}
//   cancel ID                             {"cancelled":ID}
//   await-ack ID --deadline-ms N          {"status":S}
//   min-tick --ticker T                   {"min_tick":N}
//   margin --ticker T                     the futures margin snapshot
//   trades --ticker T --from T --to T [--rth] [--evidence continuous|opening-auction]
//                                         {"trades":[...]}
//   probe-bars --ticker T --from T --to T [--rth] [--what TRADES|BID|ASK]
//                                         {"bars":[{"open","high","low","close","start","end"}]}
//   auction --ticker T --from T --to T [--rth] [--opening]
//                                         {"bid":N|null,"ask":N|null}
// ORDER: --ticker T --side buy|sell|short|cover --qty N
//        --type mkt|moo|moc|lmt|stp|stp-lmt|trail|trail-lmt [--limit P] [--stop P]
//        [--trail-percent X | --trail-amount X] [--tif TIF] [--outside-rth]
//        [--run-id R] [--role entry|exit|tp|sl] [--client-order-id ID] [--live]
// The run id is "cli" and the role entry unless given. Without --live the
// request is a paper one, which the broker's guard refuses before anything
// is sent: a live order needs the word. A bracket's children close the
// entry (a buy's sell, a short's cover) with its quantity, run, client id,
// time in force and mode; --tp is a limit child, --sl a stop child.
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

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

const std::vector<std::string> kOrderOptions = {
    "--ticker", "--side",   "--qty",         "--type",   "--limit",  "--stop",           "--trail-percent",
    "--trail-amount", "--tif", "--outside-rth", "--run-id", "--role", "--client-order-id", "--live"};

std::vector<std::string> with_order_options(std::vector<std::string> more) {
  more.insert(more.begin(), kOrderOptions.begin(), kOrderOptions.end());
  return more;
}

const std::map<std::string, std::vector<std::string>>& broker_table() {
  static const std::map<std::string, std::vector<std::string>> table = {
      {"orders", {}},
      {"completed", {}},
      {"executions", {}},
      {"holdings", {}},
      {"cash", {}},
      {"snapshot", {}},
      {"place", with_order_options({})},
      {"bracket", with_order_options({"--tp", "--sl"})},
      {"amend", with_order_options({})},
      {"cancel", {}},
      {"await-ack", {"--deadline-ms"}},
      {"min-tick", {"--ticker"}},
      {"margin", {"--ticker"}},
      {"trades", {"--ticker", "--from", "--to", "--rth", "--evidence"}},
      {"probe-bars", {"--ticker", "--from", "--to", "--rth", "--what"}},
      {"auction", {"--ticker", "--from", "--to", "--rth", "--opening"}},
  };
  return table;
}

// A finite number written in plain decimals.
std::optional<double> finite_number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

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
  return zir::BrokerSide::Sell;
}

// The order request of ORDER, the ticker left for the call to resolve.
std::variant<zir::OrderRequest, std::string> order_from_options(const TwsOptions& options) {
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
    const std::optional<double> value = finite_number(percent != nullptr ? *percent : *amount);
    if (!value) return std::string(percent != nullptr ? "--trail-percent" : "--trail-amount") + " takes a number";
    request.trail = zir::TrailSpec{percent != nullptr ? zir::TrailKind::Percent : zir::TrailKind::Amount, *value,
                                   std::nullopt};
  }
  if (const std::string* tif = options.get("--tif")) request.time_in_force = *tif;
  request.outside_rth = options.has("--outside-rth");
  request.run_id = options.get("--run-id") != nullptr ? *options.get("--run-id") : std::string("cli");
  if (const std::string* role = options.get("--role")) {
    const std::optional<zir::OrderRole> parsed = lookup(roles, *role);
    if (!parsed) return std::string("--role takes entry, exit, tp or sl");
    request.role = *parsed;
  }
  if (const std::string* id = options.get("--client-order-id")) request.client_order_id = *id;
  const bool live = options.has("--live");
  request.execution_mode = live ? zir::ExecutionMode::Live : zir::ExecutionMode::PaperLive;
  request.allow_live = live;
  return request;
}

std::variant<zir::BracketPlan, std::string> bracket_from_options(zir::OrderRequest entry, const TwsOptions& options) {
  zir::BracketPlan plan;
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
  plan.parent = std::move(entry);
  return plan;
}

struct TickerWindow {
  std::string ticker;
  zir::UtcDateTime start;
  zir::UtcDateTime end;
  bool rth = false;
};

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

JsonValue optional_number(std::optional<double> value) { return value ? JsonValue(*value) : JsonValue(nullptr); }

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

std::variant<TwsBrokerCall, std::string> order_call(const TwsOptions& options) {
  std::variant<zir::OrderRequest, std::string> parsed = order_from_options(options);
  if (auto* problem = std::get_if<std::string>(&parsed)) return *problem;
  zir::OrderRequest request = std::get<zir::OrderRequest>(std::move(parsed));
  const std::string ticker = *options.get("--ticker");
  if (options.sub == "bracket") {
    std::variant<zir::BracketPlan, std::string> plan = bracket_from_options(std::move(request), options);
    if (auto* problem = std::get_if<std::string>(&plan)) return *problem;
    return TwsBrokerCall([plan = std::get<zir::BracketPlan>(std::move(plan)), ticker](zir::TWSDataProvider& provider) {
      zir::BracketPlan resolved = plan;
      const zir::Ticker contract = tws_ticker(ticker);
      resolved.parent.ticker = contract;
      if (resolved.take_profit) resolved.take_profit->ticker = contract;
      if (resolved.stop_loss) resolved.stop_loss->ticker = contract;
      return JsonValue{{"order_ids", provider.place_bracket(resolved)}};
    });
  }
  if (options.sub == "amend") {
    return TwsBrokerCall([request, ticker, id = *options.id](zir::TWSDataProvider& provider) {
      zir::OrderRequest resolved = request;
      resolved.ticker = tws_ticker(ticker);
      return JsonValue{{"order_id", provider.amend_order(id, resolved)}};
    });
  }
  return TwsBrokerCall([request, ticker](zir::TWSDataProvider& provider) {
    zir::OrderRequest resolved = request;
    resolved.ticker = tws_ticker(ticker);
    return JsonValue{{"order_id", provider.place_order(resolved)}};
  });
}

}  // namespace

const std::vector<std::string>* tws_broker_options(const std::string& sub) {
  const auto found = broker_table().find(sub);
  return found == broker_table().end() ? nullptr : &found->second;
}

bool is_tws_flag(const std::string& option) {
  return option == "--rth" || option == "--native" || option == "--outside-rth" || option == "--live" ||
         option == "--opening";
}

bool tws_broker_takes_id(const std::string& sub) { return sub == "amend" || sub == "cancel" || sub == "await-ack"; }

std::variant<TwsBrokerCall, std::string> prepare_tws_broker_call(const TwsOptions& options) {
  const std::string& sub = options.sub;
  if (tws_broker_takes_id(sub) && !options.id) return "missing ID";
  if (sub == "orders") return TwsBrokerCall([](zir::TWSDataProvider& p) { return JsonValue{{"orders", to_json_value(p.get_open_orders())}}; });
  if (sub == "completed") {
    return TwsBrokerCall([](zir::TWSDataProvider& p) { return JsonValue{{"orders", to_json_value(p.get_completed_orders())}}; });
  }
  if (sub == "executions") {
    return TwsBrokerCall([](zir::TWSDataProvider& p) { return JsonValue{{"executions", to_json_value(p.get_executions())}}; });
  }
  if (sub == "holdings") {
    return TwsBrokerCall([](zir::TWSDataProvider& p) { return JsonValue{{"positions", to_json_value(p.get_account_holdings())}}; });
  }
  if (sub == "cash") return TwsBrokerCall([](zir::TWSDataProvider& p) { return JsonValue{{"cash", p.get_cash_balance()}}; });
  if (sub == "snapshot") return TwsBrokerCall([](zir::TWSDataProvider& p) { return to_json_value(p.account_snapshot()); });
  if (sub == "place" || sub == "bracket" || sub == "amend") return order_call(options);
  if (sub == "cancel") {
    return TwsBrokerCall([id = *options.id](zir::TWSDataProvider& p) {
      p.cancel_order(id);
      return JsonValue{{"cancelled", id}};
    });
  }
  if (sub == "await-ack") {
    const std::string* text = options.get("--deadline-ms");
    if (text == nullptr) return std::string("missing --deadline-ms");
    std::int64_t ms = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || ms < 0 || ms > 86'400'000) {
      return std::string("--deadline-ms takes a whole number of milliseconds from 0 to 86400000");
    }
    return TwsBrokerCall([id = *options.id, ms](zir::TWSDataProvider& p) {
      const zir::UtcDateTime deadline =
          std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
          std::chrono::milliseconds(ms);
      return JsonValue{{"status", std::string(zir::to_string(p.await_order_ack(id, deadline)))}};
    });
  }
  if (sub == "min-tick" || sub == "margin") {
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
  return window_call(options);
}

}  // namespace zir_tool
