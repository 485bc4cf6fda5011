/*
 * Simulates a trading account behind a bridge, so that orders placed by one command show up in the
 * answers to later ones. The factory at the end reads the script's "account" object and picks the
 * TWS or the Futu form; both keep their orders in memory and turn a command into the messages to
 * publish. In the TWS form an order is placed, acknowledged at once or after some polls, and then
 * rests, fills or is cancelled, with fills feeding holdings and cash. The Futu form only books,
 * changes and cancels orders. Either can lose chosen replies while the command itself still takes
 * effect.
 */
#include "support/fake_bridge/sim_account.h"

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include <date/date.h>

namespace quenlor::testing::fake_bridge_detail {
namespace {

using json = nlohmann::json;

// Every script check in this file ends here; [[noreturn]] lets callers read the value straight
// after the check.
[[noreturn]] void account_error(const std::string& what) {
  throw std::runtime_error("fake bridge script: \"account\": " + what);
}

// Floored to whole seconds because the date library prints %S with the fraction of a finer clock.
std::string now_iso() {
  return date::format("%Y-%m-%dT%H:%M:%SZ", date::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// Only an absent key gives the fallback. A key of the wrong type is an error, so a mistyped script
// value is reported instead of being replaced by the default.
double number_or(const json& object, const char* key, double fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  if (!object[key].is_number()) account_error(std::string("\"") + key + "\" must be a number");
  return object[key].get<double>();
}

std::string text_or(const json& object, const char* key, std::string fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  if (!object[key].is_string()) account_error(std::string("\"") + key + "\" must be a string");
  return object[key].get<std::string>();
}

// Which replies of a command type are lost: the first N such commands
// (a count), or those whose 1-based place among them is listed.
struct DroppedReplies {
  // 1-based places of the commands whose replies are lost; both script forms are turned into this
  // set.
  std::set<std::int64_t> places;
  std::int64_t seen = 0;
};

// A count of 2 becomes places {1, 2}, so the first two replies are lost; the list [2] loses only
// the second. A count of 0 or an empty list loses none. Throws for negative or non-integer values.
std::map<std::string, DroppedReplies> dropped_replies(const json& account) {
  std::map<std::string, DroppedReplies> out;
  if (!account.contains("drop_replies")) return out;
  const json& drops = account["drop_replies"];
  if (!drops.is_object()) account_error("\"drop_replies\" must map command types to counts");
  const auto place = [](const json& value) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < 0) {
      account_error("\"drop_replies\" counts and places must be non-negative integers");
    }
    return value.get<std::int64_t>();
  };
  for (auto it = drops.begin(); it != drops.end(); ++it) {
    DroppedReplies& dropped = out[it.key()];
    if (it->is_array()) {
      for (const json& listed : *it) dropped.places.insert(place(listed));
    } else {
      for (std::int64_t i = 1; i <= place(*it); ++i) dropped.places.insert(i);
    }
  }
  return out;
}

// Prices orders fill at: one for every ticker, or one per symbol (code).
struct FillPrices {
  // Left empty for a per-symbol map, so symbols not in that map have no price.
  std::optional<double> all;
  std::map<std::string, double> by_symbol;

  static FillPrices from(const json& account) {
    FillPrices out;
    if (!account.contains("fill_price")) return out;
    const json& price = account["fill_price"];
    if (price.is_number()) {
      out.all = price.get<double>();
    } else if (price.is_object()) {
      for (auto it = price.begin(); it != price.end(); ++it) {
        if (!it->is_number()) account_error("\"fill_price\" values must be numbers");
        out.by_symbol[it.key()] = it->get<double>();
      }
    } else {
      account_error("\"fill_price\" must be a number or map symbols to numbers");
    }
    return out;
  }

  // No value means that orders for the symbol rest instead of filling.
  std::optional<double> of(const std::string& symbol) const {
    if (const auto found = by_symbol.find(symbol); found != by_symbol.end()) return found->second;
    return all;
  }
};

// Counts one command of `type`; true when its reply is to be lost.
bool take_drop(std::map<std::string, DroppedReplies>& drops, const std::string& type) {
  // Only types named in the script are counted. The count moves on even when the reply is kept:
  // with places {2}, the first call makes seen 1 and returns false, the second makes it 2 and
  // returns true, and later ones return false again.
  const auto found = drops.find(type);
  if (found == drops.end()) return false;
  return found->second.places.contains(++found->second.seen);
}

// ---- TWS

// The account as a TWS bridge shows it: orders listed on
// "ibtws:orders:open" under their order reference until they end, ended
// ones on "ibtws:orders:completed", fills on "ibtws:exec:*", the account on
// "ibtws:acct:updates" and the synchronous replies on "ibtws:sync".
class TwsSimAccount final : public SimAccount {
 public:
  // The cast drops a fraction of "ack_polls", so 2.9 counts as 2. "id" must be text here, while
  // the Futu account takes a number.
  explicit TwsSimAccount(const json& account)
      : id_(text_or(account, "id", "DU1")),
        currency_(text_or(account, "currency", "USD")),
        cash_(number_or(account, "cash", 100000.0)),
        min_tick_(number_or(account, "min_tick", 0.01)),
        ack_polls_(static_cast<std::int64_t>(number_or(account, "ack_polls", 0))),
        fills_(FillPrices::from(account)),
        drops_(dropped_replies(account)) {
    if (ack_polls_ < 0) account_error("\"ack_polls\" must not be negative");
  }

  // Answers one command with its messages in publishing order, where lists finish with their end
  // marker. The result is nullopt for a type this account does not handle, which differs from an
  // answer with nothing in it, as when a reply is dropped.
  std::optional<SimAnswer> handle(const json& command, const std::function<std::int64_t()>& allocate) override {
    const std::string type = command.value("type", std::string("Ping"));
    const std::int64_t req_id = command.value("req_id", static_cast<std::int64_t>(0));
    SimAnswer answer;
    if (type == "ReqAccounts") {
      answer.publish.emplace_back("ibtws:sync", json{{"accounts", json::array({id_})}}.dump());
    } else if (type == "ReqCurrentTime") {
      answer.publish.emplace_back("ibtws:sync", now_iso());
    } else if (type == "ReqContractDetails") {
      json detail = {{"MinTick", min_tick_}};
      if (command.contains("contract")) detail["contract"] = command["contract"];
      answer.publish.emplace_back("ibtws:sync", json::array({detail}).dump());
    } else if (type == "SubAccountUpdates") {
      // Account updates are sent only in answer to this command, one snapshot each time; a fill
      // alone publishes nothing here.
      answer.publish.emplace_back("ibtws:acct:updates", account_update().dump());
    } else if (type == "PlaceOrder") {
      place(command, req_id, allocate, answer);
    } else if (type == "CancelOrder") {
      cancel(command.value("order_id", static_cast<std::int64_t>(0)), req_id, answer);
    } else if (type == "ReqOpenOrders" || type == "ReqAllOpenOrders") {
      // Listing open orders also moves them on. With ack_polls 2, the first two lists show an
      // order as PendingSubmit and raise polls to 1 and 2; the third acknowledges it before
      // listing. Orders not yet transmitted are listed but never advance.
      for (Order& order : orders_) {
        if (!order.working()) continue;
        if (order.status == "PendingSubmit" && order.transmitted) {
          if (order.polls >= ack_polls_) {
            acknowledge(order);
          } else {
            ++order.polls;
          }
        }
        // Checked again because acknowledge() may just have filled the order, which then belongs
        // to the completed list only.
        if (order.working()) answer.publish.emplace_back("ibtws:orders:open", order_event(order).dump());
      }
      answer.publish.emplace_back("ibtws:orders:openEnd", "{}");
    } else if (type == "ReqCompletedOrders") {
      for (const Order& order : orders_) {
        if (!order.working()) answer.publish.emplace_back("ibtws:orders:completed", order_event(order).dump());
      }
      answer.publish.emplace_back("ibtws:orders:completedEnd", "{}");
    } else if (type == "ReqExecutions") {
      for (const Fill& fill : fills_made_) {
        // Works on a copy: stored fills are replayed for each request, and every replay carries
        // the id of the request that asked.
        json details = fill.details;
        details["reqId"] = req_id;
        answer.publish.emplace_back("ibtws:exec:details", details.dump());
        answer.publish.emplace_back("ibtws:exec:commission", fill.commission.dump());
      }
      answer.publish.emplace_back("ibtws:exec:detailsEnd", json{{"reqId", req_id}}.dump());
    } else {
      return std::nullopt;
    }
    return answer;
  }

 private:
  struct Order {
    std::int64_t id = 0;
    json contract;  // the command's contract (text form)
    json order;     // the command's order (text form)
    std::string status = "PendingSubmit";
    // Open-order lists that have shown this order while it waited for its acknowledgement.
    std::int64_t polls = 0;
    double filled = 0;
    double avg_price = 0;
    // False while the order is held back for the rest of its group; a held order is neither
    // acknowledged nor filled.
    bool transmitted = true;

    // Any other status, here Filled or Cancelled, is final: the order can no longer be changed or
    // cancelled and moves to the completed list.
    bool working() const { return status == "PendingSubmit" || status == "PreSubmitted" || status == "Submitted"; }
    std::int64_t parent() const { return order.value("parent_id", static_cast<std::int64_t>(0)); }
    std::string oca_group() const { return order.value("oca_group", std::string()); }
    double qty() const { return order.value("total_quantity", 0.0); }
    bool buys() const { return order.value("action", std::string()) == "BUY"; }
  };
  struct Fill {
    json details;     // without its request id
    json commission;
  };
  struct Holding {
    json contract;
    double qty = 0;
    double avg_cost = 0;
  };

  // Turns the command's field names into those of the published events. The primary exchange falls
  // back to the exchange and then to "SMART", while an absent conid, symbol or currency is left
  // out.
  static json contract_json(const json& contract) {
    json out = json::object();
    if (contract.contains("conid")) out["conId"] = contract["conid"];
    if (contract.contains("symbol")) out["symbol"] = contract["symbol"];
    out["secType"] = contract.value("sec_type", std::string("STK"));
    const std::string primary = contract.value("primary_exchange", std::string());
    out["primaryExchange"] = primary.empty() ? contract.value("exchange", std::string("SMART")) : primary;
    if (contract.contains("currency")) out["currency"] = contract["currency"];
    return out;
  }

  // A conid of 123 gives "#123", and the '#' keeps it apart from a symbol made of digits. Orders
  // must identify an instrument in the same way to share one holding.
  static std::string holding_key(const json& contract) {
    const std::int64_t conid = contract.value("conid", static_cast<std::int64_t>(0));
    return conid > 0 ? "#" + std::to_string(conid) : contract.value("symbol", std::string());
  }

  // One shape serves both open and completed lists; only an ended order also gets
  // "completedStatus". Absent prices are sent as 0, but the trail stop price appears only when the
  // command gave one.
  json order_event(const Order& order) const {
    const json& o = order.order;
    json wire = {{"orderId", order.id},
                 {"account", o.value("account", id_)},
                 {"action", o.value("action", std::string())},
                 {"totalQuantity", order.qty()},
                 {"orderType", o.value("order_type", std::string())},
                 {"lmtPrice", o.value("lmt_price", 0.0)},
                 {"auxPrice", o.value("aux_price", 0.0)},
                 {"tif", o.value("tif", std::string())},
                 {"orderRef", o.value("order_ref", std::string())},
                 {"parentId", order.parent()},
                 {"ocaGroup", order.oca_group()},
                 {"filledQuantity", order.filled}};
    if (o.contains("trail_stop_price")) wire["trailStopPrice"] = o["trail_stop_price"];
    json state = {{"status", order.status}};
    if (!order.working()) state["completedStatus"] = order.status;
    return {{"orderId", order.id}, {"contract", contract_json(order.contract)}, {"order", wire}, {"orderState", state}};
  }

  // The pointer is into orders_, so it must not be kept across a push_back, which can move the
  // elements.
  Order* find(std::int64_t id) {
    for (Order& order : orders_) {
      if (order.id == id) return &order;
    }
    return nullptr;
  }

  // Confirms a placed or cancelled order, unless the script loses this reply. The callers have
  // already changed the order by then, so a client can find in the order lists what it was never
  // told. Rejections do not pass through here and so use up no place in the drop count.
  void reply(SimAnswer& answer, const char* event, std::int64_t req_id, std::int64_t order_id, const char* type) {
    if (take_drop(drops_, type)) return;
    answer.publish.emplace_back("ibtws:orders:request",
                                json{{"event", event}, {"reqId", req_id}, {"orderId", order_id}}.dump());
  }

  // Changes an order when the given id is already known, otherwise adds a new one. An unknown
  // non-zero id is kept as the new order's id; only 0 draws one from allocate().
  void place(const json& command, std::int64_t req_id, const std::function<std::int64_t()>& allocate, SimAnswer& answer) {
    const std::int64_t given = command.value("order_id", static_cast<std::int64_t>(0));
    const json order = command.value("order", json::object());
    if (given != 0) {
      if (Order* working = find(given); working != nullptr) {
        if (!working->working()) {
          answer.publish.emplace_back("ibtws:error", json{{"event", "error"},
                                                          {"id", given},
                                                          {"errorCode", 104},
                                                          {"error", "Cannot modify a filled or cancelled order"}}
                                                         .dump());
          return;
        }
        // Merges key by key, so fields missing from the command keep their earlier values. The
        // contract and the status stay as they were.
        for (auto it = order.begin(); it != order.end(); ++it) working->order[it.key()] = it.value();
        reply(answer, "placeOrder", req_id, given, "PlaceOrder");
        return;
      }
    }
    Order placed;
    placed.id = given != 0 ? given : allocate();
    placed.contract = command.value("contract", json::object());
    placed.order = order;
    placed.transmitted = order.value("transmit", true);
    orders_.push_back(placed);
    // Stays valid to the end of this method because nothing more is added to orders_.
    Order& added = orders_.back();
    // A child that transmits sends the orders of its group held before it.
    if (added.transmitted && added.parent() != 0) {
      // Say parent 10 and child 11 were held, and child 12 of the same parent transmits: 10
      // matches by its id and 11 by its parent, so all three are released together.
      for (Order& other : orders_) {
        if (other.id == added.parent() || (other.parent() == added.parent() && other.id != added.id)) {
          other.transmitted = true;
        }
      }
    }
    if (added.transmitted && ack_polls_ == 0) {
      // Acknowledged at once: a group's held orders with it.
      for (std::size_t i = 0; i < orders_.size(); ++i) {
        // The status is read anew at each step, since an earlier fill in this loop may have
        // cancelled a later order of its OCA group. Orders go in placing order, so a parent placed
        // first is acknowledged before its children.
        if (orders_[i].transmitted && orders_[i].status == "PendingSubmit") acknowledge(orders_[i]);
      }
    }
    reply(answer, "placeOrder", req_id, placed.id, "PlaceOrder");
  }

  // An id that is unknown or already ended gets the same error and changes nothing. A held order
  // counts as working, so it can be cancelled before it was ever transmitted.
  void cancel(std::int64_t id, std::int64_t req_id, SimAnswer& answer) {
    Order* order = find(id);
    if (order == nullptr || !order->working()) {
      answer.publish.emplace_back("ibtws:error",
                                  json{{"event", "error"},
                                       {"id", id},
                                       {"errorCode", 10147},
                                       {"error", "OrderId " + std::to_string(id) + " that needs to be cancelled is not found."}}
                                      .dump());
      return;
    }
    order->status = "Cancelled";
    // Children go with their parent.
    for (Order& child : orders_) {
      if (child.parent() == id && child.working()) child.status = "Cancelled";
    }
    reply(answer, "cancelOrder", req_id, id, "CancelOrder");
  }

  // The broker takes the order: it works, or fills at once when a fill
  // price is scripted and nothing holds it (a child rests until cancelled:
  // it is the protection of its parent's fill).
  void acknowledge(Order& order) {
    // Set before the fill, so an order that has no price, has a parent or has nothing left to fill
    // simply stays Submitted.
    order.status = "Submitted";
    const std::optional<double> price = fills_.of(order.contract.value("symbol", std::string()));
    if (!price || order.parent() != 0) return;
    fill(order, *price);
  }

  // Fills the whole remaining quantity at one price, then books the execution, the holding and the
  // cash together so that later queries agree. Fills are never partial.
  void fill(Order& order, double price) {
    const double qty = order.qty() - order.filled;
    // Also turns away NaN, and an order without a total quantity, which counts as 0.
    if (!(qty > 0)) return;
    order.filled += qty;
    order.avg_price = price;
    order.status = "Filled";
    ++executions_;
    // The running count makes each id unique within the account and ties the execution to its
    // commission record.
    const std::string exec_id = "0000e0d5." + std::to_string(executions_) + ".01.01";
    json execution = {{"execId", exec_id},
                      {"orderId", order.id},
                      {"side", order.buys() ? "BOT" : "SLD"},
                      {"shares", qty},
                      {"price", price},
                      {"time", now_iso()},
                      {"acctNumber", order.order.value("account", id_)},
                      {"orderRef", order.order.value("order_ref", std::string())}};
    fills_made_.push_back({{{"contract", contract_json(order.contract)}, {"execution", execution}},
                           {{"execId", exec_id}, {"commission", 0.0}, {"currency", currency_}}});
    // Sales count as negative, so one formula serves both sides and holdings can go short.
    const double signed_qty = order.buys() ? qty : -qty;
    Holding& holding = holdings_[holding_key(order.contract)];
    holding.contract = order.contract;
    const double next = holding.qty + signed_qty;
    // A position back at zero, within rounding, forgets its average cost.
    if (std::fabs(next) < 1e-12) {
      // Opening a position, or crossing zero, starts a new average: long 10 and selling 15 leaves
      // -5 at the sale price.
      holding.avg_cost = 0;
    } else if (holding.qty == 0 || (holding.qty > 0) != (next > 0)) {
      // Adding on the same side weights the average: 10 at 100 plus 10 at 110 gives (1000 + 1100)
      // / 20 = 105. Signs cancel for shorts, so -10 at 100 and a sale of 10 at 90 gives 95. A
      // partial reduction reaches no branch and keeps its average.
      holding.avg_cost = price;
    } else if ((holding.qty > 0) == (signed_qty > 0)) {
      holding.avg_cost = (holding.avg_cost * holding.qty + price * signed_qty) / next;
    }
    holding.qty = next;
    // Buying 10 at 50 takes 500 from the cash and selling them adds it back; no commission is
    // charged.
    cash_ -= signed_qty * price;
    // One fill of an OCA group cancels the rest of it.
    const std::string group = order.oca_group();
    // Without this check, orders in no group would share the empty name and cancel one another.
    if (!group.empty()) {
      for (Order& other : orders_) {
        if (other.id != order.id && other.working() && other.oca_group() == group) other.status = "Cancelled";
      }
    }
  }

  // Built afresh from holdings and cash. After buying 10 at 50 from 100000, cash is 99500 and the
  // position is worth 500, so NetLiquidation is again 100000 while AvailableFunds stays 99500.
  // Short positions lower the value through their negative quantity.
  json account_update() const {
    json portfolio = json::object();
    double value = 0;
    for (const auto& [key, holding] : holdings_) {
      // Closed positions stay in the map but are not reported.
      if (holding.qty == 0) continue;
      const std::string symbol = holding.contract.value("symbol", std::string());
      const double mark = fills_.of(symbol).value_or(holding.avg_cost);
      value += holding.qty * mark;
      // A symbol ABC without a security type is listed as "ABC,STK".
      portfolio[symbol + "," + holding.contract.value("sec_type", std::string("STK"))] = {
          {"Contract", contract_json(holding.contract)},
          {"Position", holding.qty},
          {"AverageCost", holding.avg_cost},
          {"MarketPrice", mark},
          {"Currency", holding.contract.value("currency", currency_)}};
    }
    return {{"account", id_},
            {"DownloadComplete", true},
            {"TotalCashBalance", cash_},
            {currency_, {{"NetLiquidation", cash_ + value}, {"AvailableFunds", cash_}, {"ExcessLiquidity", cash_}}},
            {"Portfolio", portfolio}};
  }

  std::string id_;
  std::string currency_;
  double cash_ = 0;
  double min_tick_ = 0.01;
  std::int64_t ack_polls_ = 0;
  FillPrices fills_;
  std::map<std::string, DroppedReplies> drops_;
  // In placing order; ended orders are kept, since the completed list and the refusal of late
  // changes need them.
  std::vector<Order> orders_;
  std::vector<Fill> fills_made_;
  std::map<std::string, Holding> holdings_;
  std::int64_t executions_ = 0;
};

// ---- Futu

// A Futu simulated (paper) account: orders kept under their remark and
// listed by GetOrderList until cancelled, positions and funds as booked,
// and fill queries refused, as the gateway refuses them for simulated
// accounts. Orders here never fill. Replies are published on "futu:sync".
class FutuSimAccount final : public SimAccount {
 public:
  // The id is read as a number and made an unsigned integer; text is refused.
  explicit FutuSimAccount(const json& account)
      : acc_id_(static_cast<std::uint64_t>(number_or(account, "id", 281756)))
      , cash_(number_or(account, "cash", 100000.0)),
        drops_(dropped_replies(account)) {}

  // Each branch sets either data or error, and the shared end wraps it in one reply. An unknown
  // type returns nullopt before the drop count is touched.
  std::optional<SimAnswer> handle(const json& command, const std::function<std::int64_t()>& allocate) override {
    const std::string type = command.value("type_", std::string("Ping"));
    const std::int64_t req_id = command.value("req_id", static_cast<std::int64_t>(0));
    SimAnswer answer;
    json data;
    std::optional<std::string> error;
    if (type == "GetAccList") {
      data = {{"s2c", {{"accList", json::array({{{"accID", acc_id_}, {"trdEnv", 0}, {"accStatus", 0}, {"accRole", 2}}})}}}};
    } else if (type == "GetFunds") {
      data = {{"s2c", {{"funds", {{"cash", cash_}, {"availableFunds", cash_}, {"currency", 2}}}}}};
    } else if (type == "GetPositionList") {
      data = {{"s2c", {{"positionList", json::array()}}}};
    } else if (type == "GetOrderList") {
      json list = json::array();
      // Cancelled orders stay in this list, with the status that cancelling gave them.
      for (const Order& order : orders_) list.push_back(order.entry);
      data = {{"s2c", {{"orderList", list}}}};
    } else if (type == "GetOrderFillList" || type == "GetHistoryOrderFillList") {
      error = "simulated accounts do not support order fill queries";
    } else if (type == "PlaceOrder") {
      const json arg = command.value("place_order", json::object());
      Order order;
      order.id = static_cast<std::uint64_t>(allocate());
      order.entry = {{"orderID", order.id},
                     {"code", arg.value("code", std::string())},
                     {"trdSide", arg.value("trd_side", 0)},
                     {"orderType", arg.value("order_type", 0)},
                     {"qty", arg.value("qty", 0.0)},
                     {"price", arg.value("price", 0.0)},
                     {"orderStatus", 5},
                     {"fillQty", 0.0},
                     {"remark", arg.value("remark", std::string())}};
      // Placing an order changes neither funds nor positions: cash stays as scripted and the
      // position list is always empty.
      orders_.push_back(order);
      data = {{"orderID", order.id}};
    } else if (type == "ModifyOrder" || type == "CancelOrder") {
      const char* key = type == "ModifyOrder" ? "modify_order" : "cancel_order";
      const json arg = command.value(key, json::object());
      const std::uint64_t id = arg.value("order_id", static_cast<std::uint64_t>(0));
      Order* order = find(id);
      // 5 is the status given at placing and the only one that can still be changed or cancelled,
      // so a second cancel of the same order is refused.
      if (order == nullptr || order->entry.value("orderStatus", 0) != 5) {
        error = "order " + std::to_string(id) + " is not working";
      } else if (type == "CancelOrder") {
        order->entry["orderStatus"] = 15;
        data = json::object();
      } else {
        // Only quantity and price can change, and one that is absent keeps its value.
        if (arg.contains("qty")) order->entry["qty"] = arg["qty"];
        if (arg.contains("price")) order->entry["price"] = arg["price"];
        data = {{"orderID", id}};
      }
    } else {
      return std::nullopt;
    }
    // Comes after the work is done, so a lost reply still leaves the order placed, changed or
    // cancelled. Unlike in the TWS account, every handled type can be dropped, and refusals count
    // too.
    if (take_drop(drops_, type)) return answer;
    // "ok" tells the reader which key follows: "data" when true, "error" when false, never both.
    json reply = {{"type", type}, {"req_id", req_id}, {"ok", !error.has_value()}};
    if (error) {
      reply["error"] = *error;
    } else {
      reply["data"] = data;
    }
    answer.publish.emplace_back("futu:sync", reply.dump());
    return answer;
  }

 private:
  struct Order {
    std::uint64_t id = 0;
    json entry;  // as GetOrderList lists it
  };

  Order* find(std::uint64_t id) {
    for (Order& order : orders_) {
      if (order.id == id) return &order;
    }
    return nullptr;
  }

  std::uint64_t acc_id_ = 0;
  double cash_ = 0;
  std::map<std::string, DroppedReplies> drops_;
  std::vector<Order> orders_;
};

}  // namespace

// Any bridge name other than "futu" gets the TWS form. Throws when the account is not an object or
// one of its checked values is of the wrong kind.
std::unique_ptr<SimAccount> sim_account_from_script(const json& account, const std::string& bridge) {
  if (!account.is_object()) account_error("must be an object");
  if (bridge == "futu") return std::make_unique<FutuSimAccount>(account);
  return std::make_unique<TwsSimAccount>(account);
}

}  // namespace quenlor::testing::fake_bridge_detail
