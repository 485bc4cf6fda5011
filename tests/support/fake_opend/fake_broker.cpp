/*
 * Keeps each account's orders in memory and turns decoded trade requests into JSON replies, while
 * later changes leave through the two callbacks given to the constructor. handle() picks the
 * operation by proto id; place() stores an order and books its fills, and modify() and the booked
 * fills change a stored order and then push its new state. Orders and subscriptions are shared by
 * these paths without a lock, so requests and delayed actions must run on one thread. An order is
 * not removed once stored; its status alone decides whether it can still change.
 */
#include "support/fake_opend/fake_broker.h"

#include <algorithm>
#include <stdexcept>

#include "futu_opend/messages.h"

namespace quenlor::testing {

namespace {

using Json = FakeBroker::Json;

constexpr std::int32_t kWorking = 5;
constexpr std::int32_t kPartFilled = 10;
constexpr std::int32_t kFilled = 11;
constexpr std::int32_t kCancelled = 15;
// Absorbs rounding when quantities are summed as doubles: ten fills of 0.1 add up to
// 0.9999999999999999, which must still count as a full fill of 1.0.
constexpr double kEpsilon = 1e-9;

// Accepts an id as a JSON number or as a decimal string, so 9001 and "9001" give the same key.
// Absent and null both give 0; a string that does not start with a number makes std::stoull throw.
std::uint64_t u64_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return 0;
  if (it->is_string()) return std::stoull(it->get<std::string>());
  return it->get<std::uint64_t>();
}

// The fallback also covers null and values of another type, which lets modify() keep the old
// quantity when a request carries none.
double number_at(const Json& object, const char* key, double fallback = 0.0) {
  const auto it = object.find(key);
  return it == object.end() || !it->is_number() ? fallback : it->get<double>();
}

// A request's JSON form holds every field, an absent one as null.
bool flag_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}
std::int32_t int_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || !it->is_number_integer() ? 0 : it->get<std::int32_t>();
}

Json refusal(const std::string& text) { return Json{{"ret_type", -1}, {"ret_msg", "fake-opend broker: " + text}}; }

// The one test of whether an order may still change. Cancels, quantity changes and fills all go
// through it, so an ended order keeps its final status.
bool working(std::int32_t status) { return status == kWorking || status == kPartFilled; }

}  // namespace

FakeBroker::FakeBroker(const Json& config, Push push, After after) : push_(std::move(push)), after_(std::move(after)) {
  if (!config.is_object()) throw std::runtime_error("fake-opend: \"broker\" must be an object");
  // Every key must be known, so a misspelt setting stops the construction instead of being
  // ignored.
  for (const auto& [key, value] : config.items()) {
    if (key == "next_order_id") {
      next_order_id_ = value.get<std::uint64_t>();
    } else if (key == "place") {
      place_mode_ = value.get<std::string>();
      if (place_mode_ != "accept" && place_mode_ != "reject" && place_mode_ != "no_reply" &&
          place_mode_ != "accept_without_id") {
        throw std::runtime_error("fake-opend: unknown broker place mode \"" + place_mode_ + "\"");
      }
    } else if (key == "fills") {
      if (!value.is_array()) throw std::runtime_error("fake-opend: broker \"fills\" must be an array");
      for (const auto& fill : value) {
        // remark_prefix and qty are required, since at() throws without them; after_ms falls back
        // to 0.
        fills_.push_back({fill.at("remark_prefix").get<std::string>(), fill.at("qty").get<double>(),
                          fill.value("after_ms", std::int64_t{0})});
      }
    } else {
      throw std::runtime_error("fake-opend: unknown broker key \"" + key + "\"");
    }
  }
}

bool FakeBroker::subscribed(int conn, std::uint64_t acc_id) const {
  const auto it = subscriptions_.find(conn);
  return it != subscriptions_.end() && it->second.contains(acc_id);
}

// The result has two levels. An empty optional hands the request back to the caller, which then
// uses its own defaults; an Answer with an empty reply claims the request and leaves it
// unanswered. A request that could not be decoded arrives as null and is handed back.
std::optional<FakeBroker::Answer> FakeBroker::handle(int conn, std::uint32_t proto_id, const Json& request) {
  if (!request.is_object() || !request.contains("c2s")) return std::nullopt;
  const Json& c2s = request.at("c2s");
  switch (proto_id) {
    case futu_opend::proto_id::kTrdPlaceOrder: return place(c2s);
    case futu_opend::proto_id::kTrdModifyOrder: return modify(c2s);
    case futu_opend::proto_id::kTrdGetOrderList: return order_list(c2s);
    case futu_opend::proto_id::kTrdSubAccPush: {
      // Creates the connection's entry even for an empty id list. Later requests add to the set
      // and do not replace it, and a repeated id changes nothing.
      std::set<std::uint64_t>& accounts = subscriptions_[conn];
      const Json ids = c2s.contains("acc_id_list") && c2s["acc_id_list"].is_array() ? c2s["acc_id_list"] : Json::array();
      for (const Json& id : ids) {
        accounts.insert(id.is_string() ? std::stoull(id.get<std::string>()) : id.get<std::uint64_t>());
      }
      return Answer{Json{{"ret_type", 0}, {"s2c", Json::object()}}};
    }
    default: return std::nullopt;
  }
}

FakeBroker::Answer FakeBroker::place(const Json& c2s) {
  // Returns before an id is taken, so a rejected placement leaves no gap in the order ids.
  if (place_mode_ == "reject") return Answer{refusal("order rejected")};
  const Json& header = c2s.at("header");
  const std::uint64_t acc_id = u64_at(header, "acc_id");
  Order order;
  order.id = next_order_id_++;
  // The whole request header is kept because each later push about this order sends it back.
  order.header = header;
  order.trd_side = int_at(c2s, "trd_side");
  order.order_type = int_at(c2s, "order_type");
  if (auto code = c2s.find("code"); code != c2s.end() && code->is_string()) order.code = code->get<std::string>();
  if (auto remark = c2s.find("remark"); remark != c2s.end() && remark->is_string()) {
    order.remark = remark->get<std::string>();
    // Tells an absent remark from an empty one: without a remark no fill rule applies and
    // order_json() leaves the field out.
    order.has_remark = true;
  }
  order.qty = number_at(c2s, "qty");
  // Must come before schedule_fills(), which looks the order up by id among the stored ones.
  // Growing this vector can move its orders, so pointers from find() must not be held across a
  // placement.
  orders_[acc_id].push_back(order);
  schedule_fills(acc_id, order.id);
  if (place_mode_ == "no_reply") return Answer{std::nullopt};
  Json s2c = Json{{"header", header}};
  if (place_mode_ == "accept") s2c["order_id"] = order.id;
  return Answer{Json{{"ret_type", 0}, {"s2c", std::move(s2c)}}};
}

FakeBroker::Answer FakeBroker::modify(const Json& c2s) {
  const Json& header = c2s.at("header");
  const std::uint64_t acc_id = u64_at(header, "acc_id");
  const std::uint64_t order_id = u64_at(c2s, "order_id");
  const std::int32_t op = int_at(c2s, "modify_order_op");
  const Json ok = Json{{"ret_type", 0}, {"s2c", {{"header", header}, {"order_id", order_id}}}};
  // Handled before the lookup because the order_id plays no part here. The answer is a success
  // even when the account has no working order.
  if (op == 2 && flag_at(c2s, "for_all")) {
    for (Order& order : orders_[acc_id]) {
      if (!working(order.status)) continue;
      order.status = kCancelled;
      push_order(acc_id, order);
    }
    return Answer{ok};
  }
  Order* order = find(acc_id, order_id);
  if (order == nullptr) return Answer{refusal("no order " + std::to_string(order_id))};
  if (!working(order->status)) return Answer{refusal("order " + std::to_string(order_id) + " has ended")};
  if (op == 2) {
    order->status = kCancelled;
  } else if (op == 1) {
    order->qty = number_at(c2s, "qty", order->qty);
    // Lowering the quantity can complete an order: with 40 of 100 filled, a new quantity of 40
    // ends it as filled, while 150 leaves its status as it was.
    if (order->fill_qty + kEpsilon >= order->qty) order->status = kFilled;
  } else {
    return Answer{refusal("unknown modify operation " + std::to_string(op))};
  }
  push_order(acc_id, *order);
  return Answer{ok};
}

FakeBroker::Answer FakeBroker::order_list(const Json& c2s) {
  const Json& header = c2s.at("header");
  Json list = Json::array();
  // An account without orders gets an empty list, not a refusal.
  for (const Order& order : orders_[u64_at(header, "acc_id")]) list.push_back(order_json(order));
  return Answer{Json{{"ret_type", 0}, {"s2c", {{"header", header}, {"order_list", std::move(list)}}}}};
}

FakeBroker::Order* FakeBroker::find(std::uint64_t acc_id, std::uint64_t order_id) {
  for (Order& order : orders_[acc_id]) {
    if (order.id == order_id) return &order;
  }
  return nullptr;
}

void FakeBroker::schedule_fills(std::uint64_t acc_id, std::uint64_t order_id) {
  const Order* order = find(acc_id, order_id);
  if (order == nullptr || !order->has_remark) return;
  for (const FillRule& rule : fills_) {
    if (!order->remark.starts_with(rule.remark_prefix)) continue;
    // Each matching rule books its own fill, so one order can receive several. The action carries
    // ids and not the Order pointer, which a later placement could leave dangling before the delay
    // is over.
    after_(rule.after_ms, [this, acc_id, order_id, qty = rule.qty] { fill(acc_id, order_id, qty); });
  }
}

void FakeBroker::fill(std::uint64_t acc_id, std::uint64_t order_id, double qty) {
  Order* order = find(acc_id, order_id);
  // Checked again at fill time, because the order may have been cancelled or completed since the
  // fill was booked.
  if (order == nullptr || !working(order->status)) return;
  // Caps the fill at the open quantity. For an order of 100 with rules of 40 and then 80, the
  // first fill does 40 (status 10) and the second min(80, 60) = 60 (status 11).
  const double done = std::min(qty, order->qty - order->fill_qty);
  // Written as a negation so that a NaN also stops here, before a fill id is used.
  if (!(done > kEpsilon)) return;
  order->fill_qty += done;
  order->status = order->fill_qty + kEpsilon >= order->qty ? kFilled : kPartFilled;
  // The order push goes out before the fill push, so a subscriber sees the new status and fill_qty
  // first.
  push_order(acc_id, *order);
  const Json fill = Json{{"trd_side", order->trd_side},
                         {"fill_id", next_fill_id_++},
                         {"fill_id_ex", ""},
                         {"order_id", order->id},
                         {"code", order->code},
                         {"name", ""},
                         {"qty", done},
                         {"price", 0.0},
                         {"create_time", ""},
                         {"status", 0}};
  push_(acc_id, futu_opend::proto_id::kTrdUpdateOrderFill,
        Json{{"ret_type", 0}, {"s2c", {{"header", order->header}, {"order_fill", fill}}}});
}

// Sends a full snapshot of the order, so callers change the order first and push afterwards.
void FakeBroker::push_order(std::uint64_t acc_id, const Order& order) {
  push_(acc_id, futu_opend::proto_id::kTrdUpdateOrder,
        Json{{"ret_type", 0}, {"s2c", {{"header", order.header}, {"order", order_json(order)}}}});
}

Json FakeBroker::order_json(const Order& order) {
  Json out = Json{{"trd_side", order.trd_side},
                  {"order_type", order.order_type},
                  {"order_status", order.status},
                  {"order_id", order.id},
                  {"order_id_ex", ""},
                  {"code", order.code},
                  {"name", ""},
                  {"qty", order.qty},
                  {"create_time", ""},
                  {"update_time", ""},
                  {"fill_qty", order.fill_qty}};
  if (order.has_remark) out["remark"] = order.remark;
  return out;
}

}  // namespace quenlor::testing
