#pragma once
// The application's own side of the two bridge command schemas (ib_cmd for
// twslink, futu_cmd for futulink): the check every command buffer passes
// before the application logs or sends it, the text form of a command type,
// the commands the application writes itself, and flatc's JSON form of a
// buffer (for `quenlor dev bridge-commands`).
//
// The check. A buffer is refused when the FlatBuffers library's verifier
// refuses it (default limits: depth 64, 1,000,000 tables, string terminators
// required, alignment checked), and also when one of its strings is not
// UTF-8 (the bridges hand these texts on as JSON) or the elements of a
// vector of 8-byte values (acc_ids) do not start on a multiple of 8 (the
// library checks only the vector's length word there, and a reader loads
// the elements as words). The library says only yes or no, so a refused
// buffer is walked once more, over the schema the bridge's generated code
// is made from, check by check in the library's own order, to name the
// first check that fails:
//   "range [B, E) is out of bounds"
//   "buffer of N bytes is shorter than the smallest table (12 bytes)"
//   "misaligned {kind} at {offset}"   kind: "offset", "table offset",
//       "vtable size", "vector length", "string length", or the field's
//       type (the element's, at the first element, for a vector)
//   "zero offset at {offset}"        "odd vtable size {n} at {offset}"
//   "table offset at {offset} has value {n}, which points out of bounds"
//   "invalid UTF-8 in string at {offset}"
//   "string at {offset} lacks its terminating zero byte"
//   "too many tables"   "apparent size too large"   "nesting too deep"
// followed, when the failure lies inside a field, by "; trace: " and the
// enclosing fields, innermost first, joined by ", ": "field `name` at P"
// for a table field (the root's `type` is shown as "type_") and
// "element I at P" for a vector element, P a byte offset in the buffer. A
// buffer under 4 bytes reads "range [0, 4) is out of bounds".
//
// Command type text: the schema's name of the value ("PlaceOrder"), or
// "<UNKNOWN v>" with the byte read as signed (200 reads -56).
//
// Errors: the check returns its refusal as a value; the dev forms
// (encode_command_text, command_text) throw std::invalid_argument with the
// parser's text. Thread-safe (each schema's parser is used under a lock).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quenlor::app {

enum class BridgeSchema : std::uint8_t { Tws, Futu };

// "tws" or "futu".
std::optional<BridgeSchema> bridge_schema_named(std::string_view name);
std::string_view bridge_schema_name(BridgeSchema schema);

using CommandBytes = std::vector<std::byte>;

struct CheckedCommand {
  std::int8_t type = 0;   // 0 (Ping) when not stored
  std::string type_text;  // command_type_text of it
};

Result<CheckedCommand, std::string> check_bridge_command(BridgeSchema schema, std::span<const std::byte> bytes);

// Only the walk, as the check runs it (no library verifier): the refusal
// text, or nothing for a buffer it finds sound. For the fuzz target, which
// holds it against the library's verdict.
std::optional<std::string> walk_bridge_command(BridgeSchema schema, std::span<const std::byte> bytes);
// The library's verifier alone.
bool library_verifies(BridgeSchema schema, std::span<const std::byte> bytes);

std::string command_type_text(BridgeSchema schema, std::int8_t type);

// ---- the TWS commands the application writes (every other field absent)

namespace tws_cmd_type {
inline constexpr std::int8_t kPing = 0;
inline constexpr std::int8_t kReqCurrentTime = 1;
inline constexpr std::int8_t kReqAccounts = 2;
inline constexpr std::int8_t kSearchStocks = 8;
inline constexpr std::int8_t kReqTickByTickData = 12;
inline constexpr std::int8_t kCancelTickByTickData = 13;
inline constexpr std::int8_t kPlaceOrder = 14;
inline constexpr std::int8_t kCancelOrder = 15;
inline constexpr std::int8_t kReqFuturesMarginPreview = 21;
}  // namespace tws_cmd_type

// A command of `type` with `req_id`, order id 0 and no argument table.
CommandBytes tws_plain_command(std::int8_t type, std::int32_t req_id = 0);
// SearchStocks with `stk_search` set to the text as given.
CommandBytes tws_search_stocks_command(std::string_view search);

// The contract of a tick-by-tick subscription, every text as it is sent.
struct TwsTickContract {
  std::int64_t conid = 0;
  std::string symbol;
  std::int8_t sec_type = 1;  // the schema's SecType (STK 1 ... FIGI 14)
  std::string currency;
  std::string exchange;
  std::string primary_exchange;  // always written, possibly empty
  std::optional<std::string> trading_class;
  std::optional<std::string> last_trade_date_or_contract_month;
  std::optional<std::string> multiplier;
};
// ReqTickByTickData with `req_id`, the contract (strike 0, no right) and
// the tick-by-tick argument {tick_type, 0 ticks, sizes kept}; order id 0.
CommandBytes tws_tick_by_tick_command(std::int32_t req_id, const TwsTickContract& contract, std::string_view tick_type);

// Whether a TWS command type can move money (the bridge takes it only with
// its launch token): PlaceOrder, CancelOrder, ReqFuturesMarginPreview.
bool tws_command_moves_money(std::int8_t type);

// ---- the Futu commands the application writes (every other field absent)

namespace futu_cmd_type {
inline constexpr std::int8_t kSubQuote = 2;
inline constexpr std::int8_t kGetAccList = 16;
}  // namespace futu_cmd_type

// A command of `type` with `req_id` and no argument table.
CommandBytes futu_plain_command(std::int8_t type, std::int32_t req_id = 0);
// SubQuote of one security (`market` the gateway's market number, `code` as
// given) and one subscription type.
CommandBytes futu_sub_quote_command(std::int32_t req_id, std::uint8_t market, std::string_view code,
                                    std::uint8_t sub_type);

// ---- flatc's JSON form, for the developer subcommand

// The buffer of a command written in flatc's JSON ({"type":"ReqAccounts"}).
CommandBytes encode_command_text(BridgeSchema schema, std::string_view json);
// The compact JSON of a buffer that passes the check (stored fields, enum
// names; a float that is not finite leaves flatc's own text, which writes
// it nan or inf); throws std::invalid_argument with the check's text
// otherwise.
std::string command_text(BridgeSchema schema, std::span<const std::byte> bytes);

}  // namespace quenlor::app
