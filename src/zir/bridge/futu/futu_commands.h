#pragma once
// The commands the Futu client sends, as finished FlatBuffers buffers of the
// bridge's command schema (src/zir/bridge/schemas/futu_cmd.fbs): no file
// identifier, no size prefix, only what differs from a field's default
// stored, and at most one argument table per command. Also the gateway
// numbers of markets, k-line periods and trade accounts, and the names under
// which Futu series are cached. Pure; the FlatBuffers headers stay in the
// .cpp files (futu_command_tables.h for those that build tables).
//
// Errors: InterpreterError, Runtime variant:
//   "Invalid ticker type for Futu provider"        a ticker that is not a Futu security
//   "Unknown Futu market value: {n}"               futu_market_from_i64
//   "Unsupported bar size for Futu provider: {bar size in its diagnostic form}"
//   "Futu GetTicker max_ret_num must be in [1, 1000], got {n}"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/history/shared_cache_files.h"
#include "zir/market/bar_size.h"
#include "zir/market/data_request.h"
#include "zir/market/ticker.h"

namespace zir {

// The provider key of the Futu client in the shared cache.
inline constexpr std::string_view kFutuProviderId = "futu";

using FutuCommand = std::vector<std::byte>;

// Command types by their value in the schema (the ones the client sends).
enum class FutuCmdType : std::uint8_t {
  Ping = 0,
  GetGlobalState = 1,
  SubQuote = 2,
  UnsubQuote = 3,
  GetKL = 6,
  GetTicker = 8,
  GetSecuritySnapshot = 10,
  GetAccList = 16,
  UnlockTrade = 17,
  GetFunds = 18,
  GetPositionList = 19,
  GetOrderList = 20,
  PlaceOrder = 21,
  ModifyOrder = 22,
  CancelOrder = 23,
  GetOrderFillList = 26,
  PlaceBracket = 29,
  PlaceTimedMarket = 30,
  PlaceTimedBracket = 31,
};

// The account a trade command acts for.
struct FutuTradeConfig {
  std::uint64_t acc_id = 0;
  std::uint8_t trd_market = 2;  // 1 HK, 2 US, 3 CN, 6 SG, 15 JP
  std::uint8_t trd_env = 1;     // 0 simulated, 1 real

  bool operator==(const FutuTradeConfig&) const = default;
};

// ---- markets, periods, identifiers

// The quote market number of a market: HK 1, US 11, CNSH 21, CNSZ 22, SG 31, JP 41.
std::uint8_t futu_market_number(FutuMarket market) noexcept;
// That number of a Futu security ticker (throws for any other ticker).
std::uint8_t futu_market(const Ticker& ticker);
// The market of a quote market number, or nothing.
std::optional<FutuMarket> futu_market_of_number(std::int64_t number) noexcept;
// The same, throwing "Unknown Futu market value: {n}".
FutuMarket futu_market_from_i64(std::int64_t number);
// The market of a name ("HK", "US", "CNSH", "CNSZ", "SG", "JP"), compared
// after trimming white space and upper-casing ASCII letters.
std::optional<FutuMarket> futu_market_of_name(std::string_view name);
// The code of a Futu security ticker (throws for any other ticker).
const std::string& futu_code(const Ticker& ticker);

// The trade market of an account of the market: HK 1, US 2, CNSH and CNSZ 3,
// SG 6, JP 15.
std::uint8_t futu_trd_market(FutuMarket market) noexcept;
// The gateway currency number of a trade market's funds: 1 -> 1, 2 -> 2,
// 3 -> 3, 4 -> 1, 6 -> 5, 8 -> 6, 15 -> 4, else 0 (not given).
std::int32_t futu_funds_currency(std::uint8_t trd_market) noexcept;

// The k-line type of a bar size: 1 (one minute), 6, 7, 8 (5, 15, 30
// minutes), 9 (60 minutes), 2 (day), 3 (week), 4 (month); throws for Hour4
// and the other Minutes and Hours counts.
std::uint8_t futu_kl_type(BarSize bar_size);

// The quote subscription type of a live request's bar size: 11 one minute
// (also every Minutes count but 5, 15 and 30, and Hour4 and Hours counts
// but 1), 7, 8, 9 (5, 15, 30 minutes), 10 (one hour), 6 (day and longer).
std::uint8_t futu_sub_type(BarSize bar_size) noexcept;
// The k-line type a push of a subscription type carries (11 -> 1, 7 -> 6,
// 8 -> 7, 9 -> 8, 10 -> 9, 6 -> 2), or nothing.
std::optional<std::uint8_t> futu_kl_type_of_sub_type(std::uint8_t sub_type) noexcept;

// A Futu security: "{market name}_{code}" (HK_00700); any other ticker: its
// text form.
std::string futu_contract_unique_id(const Ticker& ticker);

// The cache series of a request: the unique id, the ticker's text, "futu",
// generation 0, and the request's bar size, session and adjustment.
CacheSeries futu_series_for_request(const DataRequest& request);

// Whether a reply or push payload speaks of the ticker, by its security at
// "/data/s2c/security" (else "/data/s_2c/security"): never for a ticker that
// is not a Futu security; always when the payload names no security;
// otherwise its "code" must equal the ticker's, and its market (a known
// "market_id" number, else "market" as a known number or name) must be the
// ticker's when the payload gives one this rule knows.
bool futu_payload_matches_ticker(const quenlor::codec::JsonValue& payload, const Ticker& ticker);

// The GetKL of a history request whose fetch starts at `fetch_start`:
//   kl_type     futu_kl_type, except Minutes counts other than 1, 5, 15 and
//               30: one-minute k-lines the bridge composes (req_num -n)
//   req_num     whole days of the window (cut toward zero, at least 1) times
//               the k-lines of a day (600 one minute, 200 five, 100
//               fifteen, 50 thirty, 24 sixty), at most 5000; 5000 for day,
//               week and month
//   rehab_type  1 (forward) for any adjustment, else 0
//   begin_time  the fetch start's UTC date, end_time the UTC date after the
//               request's end ("%Y-%m-%d")
// Throws futu_kl_type's refusal.
struct FutuKlPlan {
  std::uint8_t kl_type = 0;
  std::uint8_t rehab_type = 0;
  std::int32_t req_num = 0;
  std::string begin_time;
  std::string end_time;

  bool operator==(const FutuKlPlan&) const = default;
};
FutuKlPlan plan_futu_kl_request(const DataRequest& request, UtcDateTime fetch_start);

// ---- builders of the quote and account commands

FutuCommand build_futu_plain_command(FutuCmdType type, std::int32_t req_id);
FutuCommand build_get_global_state_command(std::int32_t req_id);
FutuCommand build_futu_get_acc_list_command(std::int32_t req_id);

// GetKL of one security; extended_time and session stay unset.
FutuCommand build_get_kl_command(std::int32_t req_id, std::uint8_t market, std::string_view code,
                                 std::uint8_t kl_type, std::uint8_t rehab_type, std::int32_t req_num,
                                 std::string_view begin_time, std::string_view end_time);
// GetTicker of the newest `max_ret_num` trade ticks (1 to 1000).
FutuCommand build_get_ticker_command(std::int32_t req_id, std::uint8_t market, std::string_view code,
                                     std::uint32_t max_ret_num);
// SubQuote or UnsubQuote of one security and one subscription type.
FutuCommand build_sub_quote_command(std::int32_t req_id, FutuCmdType type, std::uint8_t market,
                                    std::string_view code, std::uint8_t sub_type);
// GetSecuritySnapshot of one security (the command's securities list).
FutuCommand build_futu_security_snapshot_command(std::int32_t req_id, std::uint8_t market, std::string_view code);

// The account queries: GetFunds (refreshed, in the trade market's
// currency), GetPositionList, GetOrderList and GetOrderFillList (refreshed,
// with an empty filter).
FutuCommand build_futu_get_funds_command(std::int32_t req_id, const FutuTradeConfig& config);
FutuCommand build_futu_position_list_command(std::int32_t req_id, const FutuTradeConfig& config);
FutuCommand build_futu_order_list_command(std::int32_t req_id, const FutuTradeConfig& config);
FutuCommand build_futu_order_fill_list_command(std::int32_t req_id, const FutuTradeConfig& config);
// UnlockTrade with the password digest as given and securities firm 1.
FutuCommand build_futu_unlock_trade_command(std::int32_t req_id, std::string_view pwd_md5);

// ---- reading commands back (tests, tools)

// Whether the bytes verify as a Command as the bridge verifies them (depth
// 64, at most 1000000 tables, alignment checked), and the ids they carry.
bool verify_futu_command(const FutuCommand& bytes);
struct FutuCommandIds {
  std::uint8_t type = 0;
  std::int32_t req_id = 0;
};
std::optional<FutuCommandIds> futu_command_ids(const FutuCommand& bytes);

}  // namespace zir
