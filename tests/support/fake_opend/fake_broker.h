#pragma once
// The broker behind FakeOpend's trade requests, when the script has a
// "broker": it keeps each account's orders, answers Trd_PlaceOrder,
// Trd_ModifyOrder, Trd_GetOrderList and Trd_SubAccPush, fills orders on a
// schedule and pushes the changes to the connections subscribed to their
// account. Script rules are tried before it.
//
//   "broker": {"next_order_id": 9001,
//              "place": "accept" | "reject" | "no_reply" | "accept_without_id",
//              "fills": [{"remark_prefix": "quenlor:r1:AAPL:entry", "qty": 40, "after_ms": 100}, ...]}
//
// place: accept keeps the order (status 5, working) and answers its id;
// reject keeps nothing and answers ret_type -1 "fake-opend broker: order
// rejected"; no_reply keeps the order and never answers (the placement's
// outcome is unknown to the caller); accept_without_id keeps it and answers
// ret_type 0 with an s2c holding the header only.
// fills: each entry fills a kept order whose remark begins with
// remark_prefix by qty (at most what is left), after_ms after the
// placement, entries applied in their order; a fill sends an order push
// (2208: status 10 part filled or 11 filled, the new fill_qty) and a fill
// push (2218: fill ids counting from 1).
// Trd_ModifyOrder: operation 1 sets the quantity (an order filled up to it
// becomes 11), operation 2 cancels (status 15; for_all: every working order
// of the account), each change pushed; an order not kept, or one already
// ended, answers ret_type -1. Trd_GetOrderList lists the account's orders
// in placement order. Trd_SubAccPush subscribes the connection.
//
// Runs on the fake's io thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenlor::testing {

class FakeBroker {
 public:
  using Json = nlohmann::ordered_json;
  // Sends a push body of proto_id to every open connection subscribed to acc_id.
  using Push = std::function<void(std::uint64_t acc_id, std::uint32_t proto_id, Json body)>;
  // Runs `action` on the io thread after `ms`.
  using After = std::function<void(std::int64_t ms, std::function<void()> action)>;

  // Throws std::runtime_error for a bad "broker" object.
  FakeBroker(const Json& config, Push push, After after);

  struct Answer {
    std::optional<Json> reply;  // none: the request stays unanswered
  };
  // The broker's answer to a request of `proto_id` (its JSON form) on
  // connection `conn`, or none when the broker does not serve it.
  std::optional<Answer> handle(int conn, std::uint32_t proto_id, const Json& request);

  bool subscribed(int conn, std::uint64_t acc_id) const;

 private:
  struct Order {
    std::uint64_t id = 0;
    Json header;
    std::int32_t trd_side = 0;
    std::int32_t order_type = 0;
    std::string code;
    std::string remark;
    bool has_remark = false;
    double qty = 0.0;
    double fill_qty = 0.0;
    std::int32_t status = 5;
  };
  struct FillRule {
    std::string remark_prefix;
    double qty = 0.0;
    std::int64_t after_ms = 0;
  };

  Answer place(const Json& c2s);
  Answer modify(const Json& c2s);
  Answer order_list(const Json& c2s);
  Order* find(std::uint64_t acc_id, std::uint64_t order_id);
  void schedule_fills(std::uint64_t acc_id, std::uint64_t order_id);
  void fill(std::uint64_t acc_id, std::uint64_t order_id, double qty);
  void push_order(std::uint64_t acc_id, const Order& order);
  static Json order_json(const Order& order);

  Push push_;
  After after_;
  std::uint64_t next_order_id_ = 9001;
  std::uint64_t next_fill_id_ = 1;
  std::string place_mode_ = "accept";
  std::vector<FillRule> fills_;
  std::map<std::uint64_t, std::vector<Order>> orders_;  // by account
  std::map<int, std::set<std::uint64_t>> subscriptions_;  // by connection
};

}  // namespace quenlor::testing
