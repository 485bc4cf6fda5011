#pragma once
// The commands the TWS client sends, as finished FlatBuffers buffers of the
// bridge's command schema (src/zir/bridge/schemas/ib_cmd.fbs): no file
// identifier, no size prefix, and only what differs from a field's default
// stored. Pure; the FlatBuffers headers stay in the .cpp files (those that
// build their own tables use tws_command_tables.h).
//
// Errors: InterpreterError, Runtime variant: "TWS live feed requires an IB
// contract ticker" (a command about an instrument for another ticker),
// "Invalid ticker type" (a bar-history command for one).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zir/bridge/tws/tws_plan.h"
#include "zir/broker/order_request.h"
#include "zir/market/data_request.h"
#include "zir/market/ticker.h"

namespace zir {

using TwsCommand = std::vector<std::byte>;

// Command types by their value in the schema.
enum class TwsCmdType : std::int8_t {
  Ping = 0,
  ReqCurrentTime = 1,
  ReqAccounts = 2,
  SubAccountUpdates = 5,
  ReqHistoricalBars = 9,
  ReqRealTimeBars = 10,
  CancelRealTimeBars = 11,
  ReqTickByTickData = 12,
  CancelTickByTickData = 13,
  PlaceOrder = 14,
  CancelOrder = 15,
  ReqOpenOrders = 16,
  ReqCompletedOrders = 18,
  ReqExecutions = 19,
  ReqHistoricalTicks = 20,
  ReqFuturesMarginPreview = 21,
};

// A command of `type` with the ids and no argument table (Ping with zeros
// stores no field at all).
TwsCommand build_plain_command(TwsCmdType type, std::int32_t req_id = 0, std::int64_t order_id = 0);
TwsCommand build_req_current_time_command();
TwsCommand build_req_accounts_command();

// ReqHistoricalBars for one chunk of the request: its contract, the chunk's
// end (format_tws_historical_end) and duration, the bar size text, "TRADES"
// or "ADJUSTED_LAST" (split-and-dividend adjusted), the session flag and
// date format 1.
TwsCommand build_historical_bars_msg(const DataRequest& request, const TwsHistoricalChunk& chunk,
                                     std::int32_t req_id);

// Live subscriptions: 5-second TRADES bars (only what_to_show and a set
// session flag are stored), or tick-by-tick "Last" trades; and their
// cancellations.
TwsCommand build_realtime_bars_command(const Ticker& ticker, std::int32_t req_id, bool use_rth);
TwsCommand build_tick_by_tick_command(const Ticker& ticker, std::int32_t req_id);

// ---- orders, executions, accounts

// PlaceOrder for `request`, a new order (`order_id` none: the bridge takes
// its next id) or a modification of `order_id`. In this order: refused
// unless the request is Live with allow_live ("broker order placement is
// disabled unless execution_mode=Live and allow_live=true"); the request's
// validate_for_broker; the contract table; then a fresh live request id is
// drawn (a refused request takes none). The OrderArg: action "SELL" for
// Sell and Short, else "BUY"; order type MKT (Market, MarketOnOpen), MOC,
// LMT, STP, "STP LMT", TRAIL, "TRAIL LIMIT"; tif "OPG" for MarketOnOpen,
// else the trimmed time in force unless blank; the trimmed account unless
// blank; order_ref the request's order tag; oca group (trimmed, unless
// blank) and type; parent_id the trimmed parent reference when it reads as
// a decimal integer above 0; lmt_price the limit (0 when none); aux_price
// the stop, except an amount trail's value; trailing_percent a percent
// trail's value; trail_stop_price the stop of a trailing order with a
// trail; outside_rth and transmit (stored only when they differ from the
// defaults false and true).
TwsCommand place_order_command_with_id(const OrderRequest& request, std::optional<std::int64_t> order_id);

// CancelOrder of `order_id` with an empty CancelOrderArg.
TwsCommand build_cancel_order_command(std::int64_t order_id, std::int32_t req_id);
// ReqOpenOrders with no argument; ReqCompletedOrders with api_only false.
TwsCommand open_orders_command();
TwsCommand completed_orders_command();
// ReqExecutions with a filter holding only the trimmed account (no filter
// field when the account is none or blank).
TwsCommand executions_command(const std::optional<std::string>& account, std::int32_t req_id);
// SubAccountUpdates with account_code exactly as given.
TwsCommand build_sub_account_updates_command(const std::string& account);
// ReqContractDetails of the ticker's contract, request id 0.
TwsCommand build_contract_details_command(const Ticker& ticker);
// ReqFuturesMarginPreview of one contract: the contract, side and account.
TwsCommand futures_margin_command(const Ticker& ticker, const std::string& account, const std::string& side,
                                  std::int32_t req_id);

// ---- Time & Sales and probe bars

// ReqHistoricalTicks of one page: 1000 "TRADES" prints from `page_start`
// ("%Y%m%d-%H:%M:%S" UTC), the session flag, no end.
TwsCommand build_historical_ticks_msg(const Ticker& ticker, UtcDateTime page_start, std::int32_t req_id, bool use_rth);
// ReqHistoricalBars of "1 min" bars covering the window: ending at `end`,
// "{whole seconds} S" (at least 1), `what_to_show`, the flag, date format 1.
TwsCommand build_execution_probe_bars_msg(const Ticker& ticker, UtcDateTime start, UtcDateTime end,
                                          std::int32_t req_id, bool use_rth, const std::string& what_to_show);

// Whether the bytes verify as a Command as the bridge verifies them (depth
// 64, at most 1000000 tables, alignment checked), and the ids they carry.
bool verify_tws_command(const TwsCommand& bytes);
struct TwsCommandIds {
  std::int8_t type = 0;
  std::int32_t req_id = 0;
  std::int64_t order_id = 0;
};
std::optional<TwsCommandIds> tws_command_ids(const TwsCommand& bytes);

// The contract table of a command about `ticker`, its stored fields as a
// JSON object keyed by the schema's field names (sec_type by its schema
// identifier), e.g. {"conid":265,"symbol":"BRK B","sec_type":"STK",...}.
std::string tws_contract_json(const Ticker& ticker);

}  // namespace zir
