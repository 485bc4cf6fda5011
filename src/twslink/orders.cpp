// Orders and executions: the place, cancel, order-list and execution
// commands, and the callbacks that publish open orders, statuses,
// completed orders, executions and commissions. Rejections of orders the
// bridge placed (recorded by the error callback) are replayed at every
// open-order end for 30 minutes. The bridge's own what-if orders stay off
// the order topics, unless the broker took one as a live order.
#include <cmath>

#include "twslink/command_text.h"
#include "twslink/ibtws.h"
#include "twslink/margin_preview.h"
#include "twslink/utils.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace twslink {

namespace {

// Zero stands for "not given", so it leaves the field at the order's own default, as do NaN and
// infinity. Negative values pass: -2.5 is set, 0 is not.
bool settable(double value) { return std::isfinite(value) && value != 0; }

std::string blank(double value) { return Utils::doubleMaxString(value); }

// What a status leaves of an order: none of these can still trade.
bool isDoneStatus(const std::string& status) {
  // "Filled" is not in this set. For a preview id it therefore counts as a sign of a live order,
  // and in the replay it counts as live, so no rejection is repeated for it.
  return status == "Cancelled" || status == "ApiCancelled" || status == "Inactive";
}

}  // namespace

// ---- commands

void IBTWS::placeOrderCommand(const ibcmd::Command& command) {
  const auto* arg = command.order();
  // Without a contract or an order the command is dropped silently; unlike the refusals below,
  // nothing is published.
  if (command.contract() == nullptr || arg == nullptr) return;
  const api::Contract contract = UtilsNS::createContract(command.contract());
  api::Order order;
  // Missing and empty text are treated alike: both leave the default that api::Order starts with.
  const auto copy = [](std::string& field, const flatbuffers::String* text) {
    if (text != nullptr && text->size() > 0) field = text->str();
  };
  copy(order.action, arg->action());
  copy(order.orderType, arg->order_type());
  copy(order.tif, arg->tif());
  copy(order.account, arg->account());
  copy(order.orderRef, arg->order_ref());
  order.outsideRth = arg->outside_rth();
  order.transmit = arg->transmit();
  const double q = arg->total_quantity();
  // Checked before an id is chosen, so a bad quantity uses up no order id. The finite test is
  // needed besides the sign: infinity is above 0, and NaN fails every comparison, so q <= 0 would
  // let both through.
  if (!std::isfinite(q) || q <= 0) {
    publish("ibtws:error", Json{{"event", "invalidPlaceOrder"},
                                {"orderId", command.order_id()},
                                {"reason", "total_quantity must be a finite positive number"},
                                {"totalQuantity", q}});
    return;
  }
  order.totalQuantity = api::doubleToDecimal(q);
  if (settable(arg->lmt_price())) order.lmtPrice = arg->lmt_price();
  if (settable(arg->aux_price())) order.auxPrice = arg->aux_price();
  if (arg->parent_id() > 0) order.parentId = static_cast<int>(arg->parent_id());
  copy(order.ocaGroup, arg->oca_group());
  if (arg->oca_type() != 0) order.ocaType = arg->oca_type();
  if (settable(arg->trailing_percent())) order.trailingPercent = arg->trailing_percent();
  if (settable(arg->trail_stop_price())) order.trailStopPrice = arg->trail_stop_price();
  // An id of 1 or more is the caller's choice and is kept; anything lower takes the next free one.
  // With 50 next, a command with id 0 gets 50 and leaves 51.
  const long long id = command.order_id() >= 1 ? command.order_id() : nextOrderId++;
  // An order under a preview's id would have its callbacks taken for the preview's: its statuses
  // could be held back, or the order cancelled as a preview gone live.
  if (marginPreviewPayloads.count(id) != 0) {
    publish("ibtws:error", Json{{"error", "order id is reserved for a margin preview"},
                                {"event", "invalidPlaceOrder"},
                                {"orderId", id}});
    return;
  }
  // Moves the counter past an id the caller chose and never back: with 50 next, id 80 makes it 81,
  // while id 12 leaves 50.
  nextOrderId = std::max(nextOrderId, id + 1);
  order.orderId = id;
  client->placeOrder(id, contract, order);
  const Json contractJson = contractToJson(contract);
  const Json orderJson = orderToJson(order);
  // Kept because a rejection holds just a code and a message; the replay needs the contract and
  // the order from here to publish a full record.
  submittedOrders[id] = Json{{"contract", contractJson}, {"order", orderJson}};
  // Placing an order again under the same id starts afresh, so an earlier rejection must not be
  // replayed against the new one.
  rejectedOrders.erase(id);
  while (submittedOrders.size() > kMaxSubmittedOrders) submittedOrders.erase(submittedOrders.begin());
  // Reports what was sent, with defaults filled in and the id actually used, so a caller that gave
  // no id learns it from this message.
  publish("ibtws:orders:request", Json{{"contract", contractJson},
                                       {"event", "placeOrder"},
                                       {"order", orderJson},
                                       {"orderId", id},
                                       {"reqId", command.req_id()}});
}

void IBTWS::cancelOrderCommand(const ibcmd::Command& command) {
  // Ids below 1 are ignored without a message.
  if (command.order_id() < 1) return;
  const auto* arg = command.cancel_order();
  // Without cancel arguments the manual time is an empty text, and it is passed on and published
  // as such.
  const std::string manual = arg != nullptr ? fbString(arg->manual_cancel_time()) : std::string();
  client->cancelOrder(command.order_id(), manual);
  publish("ibtws:orders:request", Json{{"event", "cancelOrder"},
                                       {"manualCancelTime", manual},
                                       {"orderId", command.order_id()},
                                       {"reqId", command.req_id()}});
}

void IBTWS::reqOpenOrdersCommand() {
  client->reqOpenOrders();
  // The message has no variable part, so it goes out as ready-made JSON text. It confirms that the
  // request was made; the orders follow through openOrder, closed by openOrderEnd.
  publish("ibtws:orders:request", std::string(R"({"event":"reqOpenOrders"})"));
}

void IBTWS::reqAllOpenOrdersCommand() {
  client->reqAllOpenOrders();
  publish("ibtws:orders:request", std::string(R"({"event":"reqAllOpenOrders"})"));
}

void IBTWS::reqCompletedOrdersCommand(const ibcmd::Command& command) {
  // When the arguments are missing, the narrower list of API orders is asked for.
  const bool apiOnly = command.completed_orders() != nullptr ? command.completed_orders()->api_only() : true;
  client->reqCompletedOrders(apiOnly);
  publish("ibtws:orders:request", Json{{"apiOnly", apiOnly}, {"event", "reqCompletedOrders"}});
}

void IBTWS::reqExecutionsCommand(const ibcmd::Command& command) {
  // The id from takeRequestId, not necessarily the one in the command, goes to the broker and into
  // the message, so answers should be matched by the published one.
  const int reqId = takeRequestId(command.req_id());
  api::ExecutionFilter filter;
  if (const auto* arg = command.exec_filter(); arg != nullptr) {
    filter.clientId = static_cast<int>(arg->client_id());
    // Unlike the copy in placeOrderCommand, this one takes over empty text too; just a missing
    // field leaves the filter's default.
    const auto take = [](std::string& field, const flatbuffers::String* text) {
      if (text != nullptr) field = text->str();
    };
    take(filter.acctCode, arg->acct_code());
    take(filter.time, arg->time());
    take(filter.symbol, arg->symbol());
    take(filter.exchange, arg->exchange());
    take(filter.side, arg->side());
    // Zero means no security type was chosen, and the filter's secType then keeps its default.
    if (static_cast<int>(arg->sec_type()) != 0) filter.secType = UtilsNS::secTypeString(static_cast<int>(arg->sec_type()));
  }
  client->reqExecutions(reqId, filter);
  publish("ibtws:exec:request", Json{{"event", "reqExecutions"},
                                     {"filter", Json{{"acctCode", filter.acctCode},
                                                     {"clientId", filter.clientId},
                                                     {"exchange", filter.exchange},
                                                     {"secType", filter.secType},
                                                     {"side", filter.side},
                                                     {"symbol", filter.symbol},
                                                     {"time", filter.time}}},
                                     {"reqId", reqId}});
}

// ---- order callbacks

void IBTWS::openOrder(api::OrderId orderId, const api::Contract& contract, const api::Order& order,
                      const api::OrderState& state) {
  // Three paths follow: this client's own what-if order becomes a preview result, any other
  // what-if order is dropped, and the rest is published as an open order.
  const bool preview = marginPreviewPayloads.count(orderId) != 0;
  if (isOwnMarginPreviewOrder(preview, order.clientId, client->clientId(), order.whatIf)) {
    publishMarginPreviewResult(orderId, state);
    return;
  }
  if (order.whatIf) return;
  // The preview's order without its what-if flag: the broker holds it as
  // a live order. It is published below like any other, so that the
  // application sees it until the cancel lands.
  if (isOwnMarginPreviewId(preview, order.clientId, client->clientId())) marginPreviewWentLive(orderId);
  // Ids seen from the broker raise the counter but do not lower it. If 50 is next and order 70
  // arrives, 71 is next, so a new order cannot collide with one already there.
  if (nextOrderId < orderId + 1) nextOrderId = orderId + 1;
  line("OpenOrder. PermId: " + Utils::intMaxString(order.permId) + ", ClientId: " +
       Utils::longMaxString(order.clientId) + ", OrderId: " + Utils::longMaxString(orderId) +
       ", Account: " + order.account + ", Symbol: " + contract.symbol + ", SecType: " + contract.secType +
       ", Exchange: " + contract.exchange + ", Action: " + order.action + ", OrderType: " + order.orderType +
       ", TotalQty: " + Utils::decimalString(order.totalQuantity) + ", CashQty: , LmtPrice: " +
       blank(order.lmtPrice) + ", AuxPrice: " + blank(order.auxPrice) + ", Status: " + state.status +
       ", MinTradeQty: , MinCompeteSize: , CompeteAgainstBestOffset: , MidOffsetAtWhole: , MidOffsetAtHalf: ");
  publish("ibtws:orders:open", Json{{"contract", contractToJson(contract)},
                                    {"order", orderToJson(order)},
                                    {"orderId", orderId},
                                    {"orderState", orderStateToJson(state)}});
}

void IBTWS::openOrderEnd() {
  line("OpenOrderEnd");
  // The replay comes before the end message, so a subscriber that collects open orders until the
  // end finds the rejected ones in the same list.
  replayRejectedOrders();
  publish("ibtws:orders:openEnd", std::string(R"({"event":"openOrderEnd"})"));
}

void IBTWS::replayRejectedOrders() {
  // One clock reading for the whole pass, so the age limit is the same for each entry.
  const SteadyTime t = now();
  for (auto it = rejectedOrders.begin(); it != rejectedOrders.end();) {
    if (t - it->second.at > std::chrono::minutes(kRejectionReplayMinutes)) {
      // erase returns the following entry, so the loop must go on without the ++it below, which
      // would skip one.
      it = rejectedOrders.erase(it);
      continue;
    }
    const auto status = orderStatuses.find(it->first);
    // An order with no known status is not live, so its rejection is replayed; "Inactive" gives
    // the same. With "Submitted" the order still works, for instance after a rejected change, and
    // calling it rejected would mislead.
    const bool live = status != orderStatuses.end() && !isDoneStatus(status->second);
    const auto submitted = submittedOrders.find(it->first);
    // An entry that fails this test is skipped, not removed, so a later pass can still replay it
    // if the status changes in time.
    if (!live && submitted != submittedOrders.end()) {
      // Has the shape of an ordinary open order, so subscribers need no second format. The reason
      // travels in warningText: code 201 with the message "No margin" reads "code 201: No margin".
      publish("ibtws:orders:open",
              Json{{"contract", submitted->second["contract"]},
                   {"order", submitted->second["order"]},
                   {"orderId", it->first},
                   {"orderState", Json{{"status", "Rejected"},
                                       {"warningText", "code " + std::to_string(it->second.code) + ": " +
                                                           it->second.message}}}});
    }
    ++it;
  }
}

void IBTWS::orderStatus(api::OrderId orderId, const std::string& status, api::Decimal filled,
                        api::Decimal remaining, double avgFillPrice, int permId, int parentId, double lastFillPrice,
                        int clientId, const std::string& whyHeld, double mktCapPrice) {
  if (isOwnPreviewId(orderId, clientId)) {
    // A what-if order has no working life: any status but an end means
    // the broker holds it as a live order.
    if (!isDoneStatus(status)) marginPreviewWentLive(orderId);
    // Statuses of a preview stay hidden until it has gone live. "Inactive" on an untouched preview
    // ends here; after "Submitted" the order is marked live, and both that status and the later
    // "Cancelled" are published.
    if (liveMarginPreviewOrders.count(orderId) == 0) return;
  }
  line("OrderStatus. Id: " + std::to_string(orderId) + ", Status: " + status + ", Filled: " +
       Utils::decimalString(filled) + ", Remaining: " + Utils::decimalString(remaining) + ", AvgFillPrice: " +
       blank(avgFillPrice) + ", PermId: " + Utils::intMaxString(permId) + ", LastFillPrice: " +
       blank(lastFillPrice) + ", ClientId: " + Utils::intMaxString(clientId) + ", WhyHeld: " + whyHeld +
       ", MktCapPrice: " + blank(mktCapPrice));
  // Holds the latest status for each order id; the replay of rejections reads it to tell whether
  // an order still works.
  orderStatuses[orderId] = status;
  // A filled order went through after all, so an earlier rejection under its id is dropped.
  if (status == "Filled") rejectedOrders.erase(orderId);
  while (orderStatuses.size() > kMaxOrderStatuses) orderStatuses.erase(orderStatuses.begin());
  // Prices go out as plain numbers here, whereas the log line writes them through blank; the two
  // may show the same value differently.
  publish("ibtws:orders:status", Json{{"avgFillPrice", avgFillPrice},
                                      {"clientId", clientId},
                                      {"filled", decimal_json(filled)},
                                      {"lastFillPrice", lastFillPrice},
                                      {"mktCapPrice", mktCapPrice},
                                      {"orderId", orderId},
                                      {"parentId", parentId},
                                      {"permId", permId},
                                      {"remaining", decimal_json(remaining)},
                                      {"status", status},
                                      {"whyHeld", whyHeld}});
}

// Logged only: neither the order tables nor nextOrderId change.
void IBTWS::orderBound(long long orderId, int apiClientId, int apiOrderId) {
  line("Order bound. OrderId: " + std::to_string(orderId) + ", ApiClientId: " + std::to_string(apiClientId) +
       ", ApiOrderId: " + std::to_string(apiOrderId));
}

void IBTWS::completedOrder(const api::Contract& contract, const api::Order& order, const api::OrderState& state) {
  // Drops what-if orders whichever client sent them, without looking for a preview, since previews
  // get their result through openOrder.
  if (order.whatIf) return;
  line("CompletedOrder. PermId: " + Utils::intMaxString(order.permId) + ", ParentPermId: , Account: " +
       order.account + ", Symbol: " + contract.symbol + ", SecType: " + contract.secType + ", Exchange: " +
       contract.exchange + ", Action: " + order.action + ", OrderType: " + order.orderType + ", TotalQty: " +
       Utils::decimalString(order.totalQuantity) + ", CashQty: , FilledQty: " +
       Utils::decimalString(order.filledQuantity) + ", LmtPrice: " + blank(order.lmtPrice) + ", AuxPrice: " +
       blank(order.auxPrice) + ", Status: " + state.status + ", CompletedTime: " + state.completedTime +
       ", CompletedStatus: " + state.completedStatus +
       ", MinTradeQty: , MinCompeteSize: , CompeteAgainstBestOffset: , MidOffsetAtWhole: , MidOffsetAtHalf: ");
  Json orderJson = orderToJson(order);
  // Added to the order here and not in openOrder, where this function leaves the field to
  // orderToJson alone.
  orderJson["filledQuantity"] = decimal_json(order.filledQuantity);
  // This callback has no order id argument, so the id is read from the order itself; permId is
  // repeated at the top level for matching.
  publish("ibtws:orders:completed", Json{{"contract", contractToJson(contract)},
                                         {"order", std::move(orderJson)},
                                         {"orderId", order.orderId},
                                         {"orderState", orderStateToJson(state)},
                                         {"permId", order.permId}});
}

void IBTWS::completedOrdersEnd() {
  line("CompletedOrdersEnd");
  publish("ibtws:orders:completedEnd", std::string(R"({"event":"completedOrdersEnd"})"));
}

// ---- executions

void IBTWS::execDetails(int reqId, const api::Contract& contract, const api::Execution& execution) {
  // A fill of a preview's order: it traded. The execution is published as
  // any other below; the order is cancelled so nothing more fills.
  if (isOwnPreviewId(execution.orderId, execution.clientId)) marginPreviewWentLive(execution.orderId);
  // Runs for a preview's fill as well: marginPreviewWentLive reports the failure, and the trade
  // itself still has to show up like any other.
  line("ExecDetails. ReqId: " + std::to_string(reqId) + " - " + contract.symbol + ", " + contract.secType + ", " +
       contract.currency + " - " + execution.execId + ", " + Utils::longMaxString(execution.orderId) + ", " +
       Utils::decimalString(execution.shares) + ", " + Utils::decimalString(execution.cumQty) + ", " +
       std::to_string(execution.lastLiquidity));
  // reqId ties the record to the reqExecutions message that carries the same id.
  publish("ibtws:exec:details", Json{{"contract", contractToJson(contract)},
                                     {"execution", executionToJson(execution)},
                                     {"reqId", reqId}});
}

// Marks the end of the answer to one request; the id tells which, as several may be under way.
void IBTWS::execDetailsEnd(int reqId) {
  line("ExecDetailsEnd. " + std::to_string(reqId));
  publish("ibtws:exec:detailsEnd", Json{{"event", "execDetailsEnd"}, {"reqId", reqId}});
}

void IBTWS::commissionReport(const api::CommissionReport& report) {
  line("CommissionReport. " + report.execId + " - " + blank(report.commission) + " " + report.currency + " RPNL " +
       blank(report.realizedPNL));
  // The report names no order, so a subscriber has to join it to the execution with the same
  // execId in the details.
  publish("ibtws:exec:commission", Json{{"commission", report.commission},
                                        {"currency", report.currency},
                                        {"execId", report.execId},
                                        {"realizedPNL", report.realizedPNL},
                                        {"yield", report.yield},
                                        {"yieldRedemptionDate", report.yieldRedemptionDate}});
}

}  // namespace twslink
