#include "broker_subcommands.h"

#include <charconv>
#include <cmath>

namespace zir_tool {

// A finite number written in plain decimals.
std::optional<double> finite_number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

namespace {

using quenlor::codec::JsonValue;
using quenlor::codec::to_json_value;

const std::vector<std::string> kOrderOptions = {
    "--ticker", "--side",   "--qty",         "--type",   "--limit",  "--stop",           "--trail-percent",
    "--trail-amount", "--tif", "--outside-rth", "--run-id", "--role", "--client-order-id", "--live"};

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

std::variant<zir::BracketPlan, std::string> bracket_from_options(zir::OrderRequest entry, const ToolOptions& options) {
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

std::variant<BrokerCall, std::string> order_call(const ToolOptions& options, const TickerResolver& resolve) {
  std::variant<zir::OrderRequest, std::string> parsed = order_from_options(options);
  if (auto* problem = std::get_if<std::string>(&parsed)) return *problem;
  zir::OrderRequest request = std::get<zir::OrderRequest>(std::move(parsed));
  const std::string ticker = *options.get("--ticker");
  if (options.sub == "bracket") {
    std::variant<zir::BracketPlan, std::string> plan = bracket_from_options(std::move(request), options);
    if (auto* problem = std::get_if<std::string>(&plan)) return *problem;
    return BrokerCall([plan = std::get<zir::BracketPlan>(std::move(plan)), ticker, resolve](zir::Brokerage& broker) {
      zir::BracketPlan resolved = plan;
      const zir::Ticker instrument = resolve(ticker);
      resolved.parent.ticker = instrument;
      if (resolved.take_profit) resolved.take_profit->ticker = instrument;
      if (resolved.stop_loss) resolved.stop_loss->ticker = instrument;
      return JsonValue{{"order_ids", broker.place_bracket(resolved)}};
    });
  }
  if (options.sub == "amend") {
    return BrokerCall([request, ticker, resolve, id = *options.id](zir::Brokerage& broker) {
      zir::OrderRequest resolved = request;
      resolved.ticker = resolve(ticker);
      return JsonValue{{"order_id", broker.amend_order(id, resolved)}};
    });
  }
  return BrokerCall([request, ticker, resolve](zir::Brokerage& broker) {
    zir::OrderRequest resolved = request;
    resolved.ticker = resolve(ticker);
    return JsonValue{{"order_id", broker.place_order(resolved)}};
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

std::vector<std::string> with_order_options(std::vector<std::string> more) {
  more.insert(more.begin(), kOrderOptions.begin(), kOrderOptions.end());
  return more;
}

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
    return BrokerCall([id = *options.id](zir::Brokerage& b) {
      b.cancel_order(id);
      return JsonValue{{"cancelled", id}};
    });
  }
  return order_call(options, resolve);
}

}  // namespace zir_tool
