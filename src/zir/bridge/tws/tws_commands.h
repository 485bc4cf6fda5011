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
