#pragma once
// TWSDataProvider as a Brokerage: the order operations (place, bracket,
// amend, cancel, acknowledgement, price increment) and the account and order
// queries (executions, open and completed orders, cash, holdings, snapshot).
// The operations live in tws_orders.cpp; this header states their rules.
//
// An order command is acknowledged by the bridge and then answered on
// "ibtws:orders:request" by a record carrying the command's request id and
// the broker's order id. A command whose acknowledgement fails, or whose
// answer does not arrive within 5 s, may have reached the broker: it is
// never sent again here, and its error says so ("outcome unknown"), so that
// the caller reconciles the broker's orders (the open-order and execution
// queries) before acting on it. A placement is then watched 750 ms for a
// rejection on "ibtws:error"; a rejection later than that is not seen.
//
// Rules the operations keep:
//   place_order    the request's account, else the configured one
//   place_bracket  every leg on resolve_account(); the entry held (transmit
//                  false) when it has children, the last child transmitting
//                  the group; a plan without children transmits its entry;
//                  a failing child cancels what was placed, newest first
//   amend_order    the id exactly as given (" 12" is not an id); the working
//                  order's parent, OCA group and trail stop fill what the
//                  request lacks
//   cancel_order   the id exactly as given, refused below 1
//   await_order_ack  polls the open orders (then the executions) every
//                  250 ms until a status or the deadline; a deadline already
//                  past answers Unknown with no traffic
//   price_increment  the first positive MinTick of the contract details
//                  (replies on "ibtws:sync" that are not arrays are another
//                  request's and skipped)
//   get_open_orders, get_completed_orders  one query of a kind at a time;
//                  8000 ms to the end marker; at most 100,000 events. The
//                  bridge's order lists carry no request id, so a list
//                  ends at the first end marker published, another
//                  client's query included: a list can then come short
//                  of orders published after that marker
//   get_executions  8 s to the end marker, then up to 1 s for commissions
//   cash, holdings, snapshot  the first complete account-update payload
//                  within 10 s of the acknowledgement
//
// Errors: InterpreterError, Runtime variant unless noted:
//   "broker order placement is disabled unless execution_mode=Live and allow_live=true"
//   validate_for_broker's messages; "TWS live feed requires an IB contract ticker"
//   "TWS live order requires an account"      "TWS live order amend requires an account"
//   "TWS amend_order requires numeric order id: {id}"
//   "TWS modify_order requires a positive numeric order id"
//   "TWS cancel_order requires numeric order id: {id}"
//   "TWS cancel_order requires a positive numeric order id" (before any traffic)
//   "TWS {placeOrder|cancelOrder} outcome unknown for request {r}; reconcile the broker order before
//     retrying: {error in display form}"
//   BrokerOrderRejected "TWS order {id}: code {code}: {message}"
//   "TWS contract details did not include a positive MinTick for {ticker}"
//   "TWS order command does not verify as a command"
//   "TWS account update for {account} did not include a cash balance"
//   "TWS account snapshot for {account} did not complete within 10s ({n} partial payload(s) skipped;
//     last: {reason}): {error in display form}"
//   the transport's (tws_link.h): subscriptions, acknowledgements, time-outs,
//   "TWS {topic} collection exceeded 100000 events"

#include "zir/bridge/tws/tws_data_provider.h"
