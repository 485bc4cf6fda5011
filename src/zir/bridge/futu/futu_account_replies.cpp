/*
 * Turns JSON replies of the Futu gateway into broker records: accounts, orders, positions, fills,
 * balances, currencies and the price spread. Order, position and fill lists go through
 * read_entries, which hands each entry to a single-record parser and drops those it returns
 * nothing for. These parsers share the helpers that map market, side and currency numbers, and
 * orders and fills share parse_futu_order_id. The account id and the fallback market come from the
 * config, not from the record. A missing field ends as an empty value, a default or a dropped
 * record, and no state is kept between calls.
 */
#include "zir/bridge/futu/futu_account_replies.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "zir/bridge/payload_values.h"
#include "zir/broker/order_tag.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;

// A number outside the 32-bit range becomes empty instead of being cut to its low bits: 2147483648
// gives nothing, not -2147483648.
std::optional<std::int32_t> fit_i32(std::optional<std::int64_t> value) {
  if (!value || *value < std::numeric_limits<std::int32_t>::min() || *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

// The record's own market number wins; the configured one is used only when the record has none or
// one not listed here. A record with number 99 under a configured market 1 is thus HK. The second
// switch has to end in some market, and US is its default.
FutuMarket record_market(const JsonValue& entry, std::uint8_t trd_market) {
  switch (json_i64(entry, {"trdMarket", "trd_market"}).value_or(-1)) {
    case 1: return FutuMarket::HK;
    case 2: return FutuMarket::US;
    case 3: return FutuMarket::CNSH;
    case 6: return FutuMarket::SG;
    case 15: return FutuMarket::JP;
    default: break;
  }
  switch (trd_market) {
    case 1: return FutuMarket::HK;
    case 3: return FutuMarket::CNSH;
    case 6: return FutuMarket::SG;
    case 15: return FutuMarket::JP;
    default: return FutuMarket::US;
  }
}

BrokerOrderStatus order_status(const JsonValue& entry) {
  const std::optional<std::int64_t> code = json_i64(entry, {"orderStatus", "order_status"});
  // A record without a readable status stays Unknown, which keeps it apart from the states below
  // that claim the order works or is finished.
  if (!code) return BrokerOrderStatus::Unknown;
  // 3 is a submission the broker's system refused; 23 an unfilled order
  // deleted and 24 a fill the exchange reversed. None of them works any more:
  // taken for working, a protective order that never reached the market
  // would pass for the position's protection. 4 (timed out) may well work.
  if (*code == 3) return BrokerOrderStatus::Rejected;
  if (*code == 23 || *code == 24) return BrokerOrderStatus::Cancelled;
  // The range includes 3, so the test for 3 above must stay ahead of this line, or a refused order
  // would be reported as Submitted.
  if (*code >= 1 && *code <= 5) return BrokerOrderStatus::Submitted;
  // 12 and 13 are a cancellation the broker has not yet confirmed: the
  // order still works and can fill until it does, so it stays open (12 has
  // filled in part, 13 not at all). Only 14 and 15 are cancelled.
  if (*code == 10 || *code == 12) return BrokerOrderStatus::PartiallyFilled;
  if (*code == 13) return BrokerOrderStatus::Submitted;
  if (*code == 11) return BrokerOrderStatus::Filled;
  if (*code == 14 || *code == 15) return BrokerOrderStatus::Cancelled;
  if (*code == 21 || *code == 22) return BrokerOrderStatus::Rejected;
  // Numbers not listed above, such as 0 or 7, end here and are not guessed to be open or closed.
  return BrokerOrderStatus::Unknown;
}

// Numbers other than 1 and 2 leave the side empty, so a caller must be ready for an order or fill
// without one.
std::optional<BrokerSide> order_side(const JsonValue& entry) {
  const std::optional<std::int64_t> side = json_i64(entry, {"trdSide", "trd_side"});
  if (side == 1) return BrokerSide::Buy;
  if (side == 2) return BrokerSide::Sell;
  return std::nullopt;
}

// These are currency numbers, not market numbers, and the two must not be mixed: 4 is JPY here,
// while market 4 in parse_futu_funds_currency stands for HKD. Number 0 is not listed and gives
// nothing, which parse_futu_position relies on for a missing currency.
std::optional<std::string> currency_of_number(std::int64_t number) {
  switch (number) {
    case 1: return "HKD";
    case 2: return "USD";
    case 3: return "CNH";
    case 4: return "JPY";
    case 5: return "SGD";
    case 6: return "AUD";
    default: return std::nullopt;
  }
}

// Only the code is required. Orders and fills keep an empty ticker when it is missing, but
// parse_futu_position drops the whole record.
std::optional<Ticker> record_ticker(const JsonValue& entry, FutuMarket market, bool with_name) {
  std::optional<std::string> code = json_string(entry, {"code"});
  if (!code) return std::nullopt;
  return Ticker(FutuSecurity{market, std::move(*code), with_name ? json_string(entry, {"name"}) : std::nullopt});
}

std::optional<OrderReason> tag_reason(const std::optional<std::string>& order_ref) {
  // Empty in three cases: no reference, a reference that is not an order tag, and a tag that
  // carries no reason.
  if (!order_ref) return std::nullopt;
  const std::optional<OrderTag> tag = parse_order_tag(*order_ref);
  return tag ? tag->reason : std::nullopt;
}

// The records of the first list the pointers find, in order; entries the
// reader leaves out leave no gap.
template <class Reader>
auto read_entries(const JsonValue& data, std::initializer_list<std::string_view> pointers,
                  const FutuTradeConfig& config, Reader reader) {
  using Record = typename std::invoke_result_t<Reader, const JsonValue&, const FutuTradeConfig&>::value_type;
  std::vector<Record> out;
  if (const JsonValue* list = json_first_array(data, pointers)) {
    for (const JsonValue& entry : *list) {
      // The reader's result is an optional; an empty one skips the entry, so the output can be
      // shorter than the list and its indexes need not match the JSON positions.
      if (std::optional<Record> record = reader(entry, config)) out.push_back(std::move(*record));
    }
  }
  return out;
}

}  // namespace

std::vector<FutuTradeAccount> parse_futu_trade_accounts(const JsonValue& data) {
  std::vector<FutuTradeAccount> out;
  const JsonValue* list = json_first_array(data, {"/s2c/accList", "/s_2c/acc_list", "/s2c/acc_list"});
  if (list == nullptr) return out;
  for (const JsonValue& entry : *list) {
    if (!entry.is_object()) continue;
    std::optional<std::uint64_t> acc_id;
    for (const char* key : {"accID", "acc_id"}) {
      // An unreadable value under the first spelling does not end the search; the second spelling
      // is still tried.
      if (const auto found = entry.find(key); found != entry.end()) acc_id = json_u64_value(*found);
      if (acc_id) break;
    }
    // An account without an id is left out, since nothing could be addressed to it.
    if (!acc_id) continue;
    FutuTradeAccount account;
    account.acc_id = *acc_id;
    // A number decides alone: 0 is simulated, others are not. Only without a readable number is
    // the text compared, trimmed and ignoring ASCII case, so " Simulate " counts as simulated.
    // With neither, the account keeps the default of its type.
    if (const std::optional<std::int64_t> env = json_i64(entry, {"trdEnv", "trd_env"})) {
      account.simulated = *env == 0;
    } else if (const std::optional<std::string> text = json_string(entry, {"trdEnv", "trd_env"})) {
      const std::string_view trimmed = instruments_text::trim(*text);
      account.simulated = instruments_text::equals_ignoring_ascii_case(trimmed, "trdenv_simulate") ||
                          instruments_text::equals_ignoring_ascii_case(trimmed, "simulated") ||
                          instruments_text::equals_ignoring_ascii_case(trimmed, "simulate");
    }
    for (const char* key : {"trdMarketAuthList", "trd_market_auth_list"}) {
      const auto found = entry.find(key);
      if (found == entry.end() || !found->is_array()) continue;
      for (const JsonValue& element : *found) {
        // json_i64 looks a value up by key, so the bare list element is wrapped in a small object
        // first. This gives list elements the same number rules as named fields.
        const JsonValue holder = {{"v", element}};
        if (const std::optional<std::int32_t> market = fit_i32(json_i64(holder, {"v"}))) {
          account.trd_market_auth_list.push_back(*market);
        }
      }
      // Stops at the first spelling that holds an array, so a reply carrying both does not list
      // its markets twice.
      break;
    }
    // Status and role stay empty when missing or out of range. An empty status never equals 0, so
    // select_executable_futu_trade_account passes over such an account.
    account.acc_status = fit_i32(json_i64(entry, {"accStatus", "acc_status"}));
    account.acc_role = fit_i32(json_i64(entry, {"accRole", "acc_role"}));
    out.push_back(std::move(account));
  }
  return out;
}

// Two passes, so that role 2 is preferred wherever it stands in the list: with a live account of
// role 1 first and one of role 2 second, both of status 0, the second is chosen. Only without such
// an account does the first live one of status 0 serve. The result points into the given vector
// and is valid only while that vector lives unchanged; null means no account qualifies.
const FutuTradeAccount* select_executable_futu_trade_account(const std::vector<FutuTradeAccount>& accounts) {
  for (const FutuTradeAccount& account : accounts) {
    if (!account.simulated && account.acc_status == 0 && account.acc_role == 2) return &account;
  }
  for (const FutuTradeAccount& account : accounts) {
    if (!account.simulated && account.acc_status == 0) return &account;
  }
  return nullptr;
}

// The gateway writes order id 0 for an order it knows only by its extended
// id: 0 names no order (taken as one, every such order would be order "0",
// and a cancel of "0" would reach none of them).
std::optional<std::string> parse_futu_order_id(const JsonValue& data) {
  // First the data is read as an order record, with the id among its own fields; the loop over the
  // reply bodies further down handles a whole reply that wraps the id.
  if (data.is_object()) {
    for (const char* key : {"orderID", "order_id", "parent_order_id"}) {
      const auto found = data.find(key);
      if (found == data.end()) continue;
      // An id of 0 or an unreadable one moves on to the next key, and after the last key to the
      // extended ids.
      if (const std::optional<std::uint64_t> id = json_u64_value(*found); id && *id != 0) return std::to_string(*id);
    }
    // A blank extended id names no order either: a placement answered with
    // one must stay of unknown outcome, not pass for an order called "".
    if (std::optional<std::string> extended = json_string(data, {"orderIDEx", "order_id_ex", "parent_order_id_ex"});
        extended && !instruments_text::is_blank(*extended)) {
      return std::string(instruments_text::trim(*extended));
    }
  }
  for (const char* s2c : {"/s2c", "/s_2c"}) {
    const JsonValue* reply = json_at(data, s2c);
    if (reply == nullptr) continue;
    for (const char* key : {"orderID", "order_id"}) {
      const auto found = reply->find(key);
      if (found == reply->end()) continue;
      const std::optional<std::uint64_t> id = json_u64_value(*found);
      if (id && *id != 0) return std::to_string(*id);
      // A value that is present, not null and not a readable number ends the search with no id at
      // all; the extended id is not consulted. Only 0, null or a missing key lets it take over, so
      // orderID 0 with orderIDEx " A1 " gives "A1".
      if (!id && !found->is_null()) return std::nullopt;
      break;
    }
    const std::optional<std::string> extended = json_string(*reply, {"orderIDEx", "order_id_ex"});
    if (extended && !instruments_text::is_blank(*extended)) return std::string(instruments_text::trim(*extended));
  }
  return std::nullopt;
}

std::optional<double> parse_futu_cash_balance(const JsonValue& data) {
  // Tried in this order, so cash inside the funds object is preferred to the available funds: cash
  // 100 beside availableFunds 80 gives 100.
  static constexpr std::pair<const char*, const char*> kPlaces[] = {
      {"/s2c/funds", "cash"},           {"/s_2c/funds", "cash"}, {"/s2c/funds", "availableFunds"},
      {"/s_2c/funds", "available_funds"}, {"/funds", "cash"},    {"", "cash"}};
  for (const auto& [object, key] : kPlaces) {
    const JsonValue* holder = *object == '\0' ? &data : json_at(data, object);
    if (holder == nullptr) continue;
    // The test is whether a value was read, not whether it is nonzero, so a balance of 0 is
    // returned as 0 and does not move the search to another field.
    if (const std::optional<double> value = json_f64(*holder, key)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> parse_futu_funds_currency(const JsonValue& data, std::uint8_t trd_market) {
  for (const char* object : {"/s2c/funds", "/s_2c/funds", "/funds"}) {
    const JsonValue* holder = json_at(data, object);
    if (holder == nullptr) continue;
    const std::optional<std::int64_t> number = json_i64(*holder, {"currency"});
    // A missing or zero number says nothing about the currency, so the next place is tried before
    // the market decides.
    if (!number || *number == 0) continue;
    if (std::optional<std::string> currency = currency_of_number(*number)) return currency;
    break;
  }
  // Reached when the funds named no listed currency. The cases are trading market numbers; one not
  // listed gives nothing, so the caller learns that the currency is unknown.
  switch (trd_market) {
    case 1: return "HKD";
    case 2: return "USD";
    case 3: return "CNH";
    case 4: return "HKD";
    case 6: return "SGD";
    case 8: return "AUD";
    case 15: return "JPY";
    default: return std::nullopt;
  }
}

std::optional<BrokerOrder> parse_futu_order(const JsonValue& entry, const FutuTradeConfig& config) {
  std::optional<std::string> id = parse_futu_order_id(entry);
  // An order without an id is dropped, as it could be neither matched nor cancelled later.
  if (!id) return std::nullopt;
  BrokerOrder order;
  order.order_id = std::move(*id);
  order.ticker = record_ticker(entry, record_market(entry, config.trd_market), true);
  order.account = std::to_string(config.acc_id);
  order.side = order_side(entry);
  order.qty = json_f64(entry, "qty").value_or(0.0);
  order.filled_qty = json_f64_keys(entry, {"fillQty", "fill_qty"}).value_or(0.0);
  // A price of 0 or below is not taken for a limit, so the order is not shown as resting at price
  // 0.
  if (const std::optional<double> price = json_f64(entry, "price"); price && *price > 0) order.limit_price = price;
  order.status = order_status(entry);
  order.order_ref = json_string(entry, {"remark"});
  // Reads order_ref, so it has to follow the line that sets it.
  order.reason = tag_reason(order.order_ref);
  order.rejection_reason = json_string(entry, {"lastErrMsg", "last_err_msg", "error"});
  order.raw = RawJson(entry);
  return order;
}

// Unlike parse_futu_order, this reads no name, filled quantity or limit price, and it does not
// look at a status number.
std::optional<BrokerOrder> parse_futu_timed_order(const JsonValue& entry, const FutuTradeConfig& config) {
  std::optional<std::string> id = parse_futu_order_id(entry);
  if (!id) return std::nullopt;
  BrokerOrder order;
  order.order_id = std::move(*id);
  order.ticker = record_ticker(entry, record_market(entry, config.trd_market), false);
  order.account = std::to_string(config.acc_id);
  order.side = order_side(entry);
  order.qty = json_f64(entry, "qty").value_or(0.0);
  // Set for each timed order whatever the record says, so it counts as an open order.
  order.status = BrokerOrderStatus::Submitted;
  // The remark comes first because it can hold the order tag; without one the extended id serves
  // as the reference.
  order.order_ref = json_string(entry, {"remark", "orderIDEx", "order_id_ex"});
  order.reason = tag_reason(order.order_ref);
  order.rejection_reason = json_string(entry, {"lastErrMsg", "last_err_msg", "error"});
  order.raw = RawJson(entry);
  return order;
}

std::optional<BrokerPosition> parse_futu_position(const JsonValue& entry, const FutuTradeConfig& config) {
  const std::optional<double> qty = json_f64(entry, "qty");
  // Drops entries with no quantity or one of practically 0 (up to about 2.2e-16). The absolute
  // value is compared, so a negative quantity such as -100 is kept with its sign.
  if (!qty || std::fabs(*qty) <= std::numeric_limits<double>::epsilon()) return std::nullopt;
  const FutuMarket market = record_market(entry, config.trd_market);
  std::optional<Ticker> ticker = record_ticker(entry, market, true);
  if (!ticker) return std::nullopt;
  BrokerPosition position;
  position.ticker = std::move(*ticker);
  position.account = std::to_string(config.acc_id);
  position.qty = *qty;
  // The keys are in order of preference: the average cost, then the diluted cost, then the plain
  // cost price. With none of them the cost is 0, which a reader cannot tell from a real cost of 0.
  position.avg_cost = json_f64_keys(entry, {"averageCostPrice", "average_cost_price", "dilutedCostPrice",
                                        "diluted_cost_price", "costPrice", "cost_price"})
                          .value_or(0.0);
  position.market_price = json_f64(entry, "price");
  position.market_value = json_f64_keys(entry, {"marketVal", "market_val"});
  position.unrealized_pnl = json_f64_keys(entry, {"unrealizedPL", "unrealized_pl", "plVal", "pl_val"});
  position.realized_pnl = json_f64_keys(entry, {"realizedPL", "realized_pl"});
  position.currency = currency_of_number(json_i64(entry, {"currency"}).value_or(0));
  // Without a listed currency number, the currency is derived from the market of the record. The
  // profit currency is copied afterwards, so both agree.
  if (!position.currency) position.currency = instrument_currency(Ticker(FutuSecurity{market, "", std::nullopt}));
  position.pnl_currency = position.currency;
  position.adopted = true;
  position.raw = RawJson(entry);
  return position;
}

std::optional<BrokerExecution> parse_futu_execution(const JsonValue& entry, const FutuTradeConfig& config) {
  // A deal the exchange cancelled (fill status 1) did not happen.
  if (json_i64(entry, {"status"}) == 1) return std::nullopt;
  // The gateway writes 0 for a fill number it has none of; such fills carry
  // their server id, and taken as "0" they would all be one fill.
  std::optional<std::string> execution_id = json_string(entry, {"fillID", "fill_id"});
  if (!execution_id || *execution_id == "0") {
    if (const std::optional<std::string> extended = json_string(entry, {"fillIDEx", "fill_id_ex"})) {
      if (const std::string_view trimmed = instruments_text::trim(*extended); !trimmed.empty()) {
        execution_id = std::string(trimmed);
      }
    }
  }
  if (!execution_id) return std::nullopt;
  std::optional<std::string> order_id = parse_futu_order_id(entry);
  // A fill needs both its own id and an order id; with either missing it is dropped, because it
  // could not be assigned to an order.
  if (!order_id) return std::nullopt;
  BrokerExecution execution;
  execution.execution_id = std::move(*execution_id);
  execution.order_id = std::move(*order_id);
  execution.ticker = record_ticker(entry, record_market(entry, config.trd_market), true);
  execution.side = order_side(entry);
  // A missing quantity or price becomes 0 and does not drop the fill, so sums over fills must
  // expect zeros.
  execution.qty = json_f64_keys(entry, {"qty", "fillQty", "fill_qty"}).value_or(0.0);
  execution.price = json_f64_keys(entry, {"price", "fillPrice", "fill_price"}).value_or(0.0);
  // The creation time is preferred; the update time serves only when there is none. The text is
  // passed on as it came, not parsed.
  execution.time = json_string(entry, {"createTime", "create_time", "updateTime", "update_time"});
  execution.order_ref = json_string(entry, {"remark", "orderIDEx", "order_id_ex"});
  execution.raw = RawJson(entry);
  return execution;
}

std::vector<BrokerOrder> parse_futu_orders(const JsonValue& data, const FutuTradeConfig& config) {
  std::vector<BrokerOrder> out =
      read_entries(data, {"/s2c/orderList", "/s_2c/order_list", "/s2c/order_list", "/orderList", "/order_list"},
                   config, parse_futu_order);
  // Timed orders follow the regular ones. The two lists are not compared, so an order present in
  // both would appear twice.
  for (BrokerOrder& timed : read_entries(data, {"/timed_orders"}, config, parse_futu_timed_order)) {
    out.push_back(std::move(timed));
  }
  return out;
}

std::vector<BrokerPosition> parse_futu_positions(const JsonValue& data, const FutuTradeConfig& config) {
  return read_entries(data,
                      {"/s2c/positionList", "/s_2c/position_list", "/s2c/position_list", "/positionList",
                       "/position_list"},
                      config, parse_futu_position);
}

std::vector<BrokerExecution> parse_futu_executions(const JsonValue& data, const FutuTradeConfig& config) {
  return read_entries(data,
                      {"/s2c/orderFillList", "/s_2c/order_fill_list", "/s2c/order_fill_list", "/orderFillList",
                       "/order_fill_list"},
                      config, parse_futu_execution);
}

std::optional<double> parse_futu_price_spread(const JsonValue& data) {
  const JsonValue* list = json_first_array(data, {"/s2c/snapshotList", "/s2c/snapshot_list", "/s_2c/snapshot_list", "/snapshotList", "/snapshot_list"});
  if (list == nullptr || list->empty()) return std::nullopt;
  // Only the first snapshot is read, which fits a request for one security. Its fields may sit in
  // a nested "basic" object; otherwise the entry itself is searched.
  const JsonValue& first = list->front();
  const auto basic = first.is_object() ? first.find("basic") : first.end();
  const JsonValue& holder = basic != first.end() ? *basic : first;
  const std::optional<double> spread = json_f64_keys(holder, {"priceSpread", "price_spread"});
  // Written as a negated comparison so that NaN is refused together with 0 and negative values; a
  // returned spread is greater than 0.
  if (!spread || !(*spread > 0)) return std::nullopt;
  return spread;
}

}  // namespace zir
