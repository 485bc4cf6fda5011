/*
 * Checks received command bytes once and then reads them in place, giving the loop values it can
 * switch on or index with. Verification has to come first, since the root accessor and everything
 * reached through it trust the offsets in the buffer. Stored bytes then pass through normalisers
 * that replace unknown values by a fixed fallback, and the name lookups have a fallback of their
 * own for numbers they don't know. Nothing here keeps state or copies the command.
 */
#include "futulink/command_reader.h"

#include <array>

namespace futulink {

// The depth and table limits bound the work a hostile or broken buffer can cause, since tables may
// be nested or reached repeatedly through shared offsets. The verifier only reads the bytes.
bool verify_command(std::string_view bytes) {
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kCommandMaxDepth,
                                 kCommandMaxTables);
  return futu_cmd::VerifyCommandBuffer(verifier);
}

// No check is made here: the reference is computed from the offset at the start of the bytes, so
// unverified or empty input would read outside them. It dangles once the bytes are gone.
const futu_cmd::Command& command_root(std::string_view verified) { return *futu_cmd::GetCommand(verified.data()); }

CmdType command_type(const futu_cmd::Command& command) {
  const auto stored = static_cast<std::uint8_t>(command.type_());
  // The range is tested on the raw byte before it becomes the type that is used, so a byte such as
  // 200 reads as Ping and never reaches a switch or table as an unknown value.
  return stored <= static_cast<std::uint8_t>(CmdType::MAX) ? static_cast<CmdType>(stored) : CmdType::Ping;
}

bool moves_money(CmdType type) {
  switch (type) {
    case CmdType::UnlockTrade:
    case CmdType::PlaceOrder:
    case CmdType::ModifyOrder:
    case CmdType::CancelOrder:
    case CmdType::PlaceBracket:
    case CmdType::PlaceTimedMarket:
    case CmdType::PlaceTimedBracket: return true;
    // Anything not listed counts as not moving money, so a new trading command must be added above
    // or it will not be held to the launch token.
    default: return false;
  }
}

bool command_moves_money(std::string_view verified) { return moves_money(command_type(command_root(verified))); }

namespace {

// Indexed by the command's number, so the order must follow the schema: index 0 is Ping, 6 GetKl,
// 32 GetFutureInfo. A new type needs its name appended at its own number, or it is shown as Ping.
constexpr std::array<std::string_view, 33> kCmdNames = {"Ping",
                                                        "GetGlobalState",
                                                        "SubQuote",
                                                        "UnsubQuote",
                                                        "UnsubAll",
                                                        "GetBasicQot",
                                                        "GetKl",
                                                        "GetOrderBook",
                                                        "GetTicker",
                                                        "GetRt",
                                                        "GetSecuritySnapshot",
                                                        "GetStaticInfo",
                                                        "GetMarketState",
                                                        "StockFilter",
                                                        "GetPlateSet",
                                                        "GetPlateSecurity",
                                                        "GetAccList",
                                                        "UnlockTrade",
                                                        "GetFunds",
                                                        "GetPositionList",
                                                        "GetOrderList",
                                                        "PlaceOrder",
                                                        "ModifyOrder",
                                                        "CancelOrder",
                                                        "GetMaxTrdQtys",
                                                        "SubAccPush",
                                                        "GetOrderFillList",
                                                        "GetHistoryOrderList",
                                                        "GetHistoryOrderFillList",
                                                        "PlaceBracket",
                                                        "PlaceTimedMarket",
                                                        "PlaceTimedBracket",
                                                        "GetFutureInfo"};

// For sets with gaps. None of the sets passed in contains 0, so a result of 0 always means the
// value was not kept.
template <std::size_t N>
std::int32_t kept(std::uint8_t value, const std::array<std::uint8_t, N>& values) {
  for (const std::uint8_t v : values) {
    if (v == value) return value;
  }
  return 0;
}

// For ranges without gaps, starting at 0; a value above the limit becomes 0 and is not clamped to
// the limit.
std::int32_t up_to(std::uint8_t value, std::uint8_t most) { return value <= most ? value : 0; }

}  // namespace

std::string_view cmd_type_name(CmdType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kCmdNames.size() ? kCmdNames[index] : kCmdNames[0];
}

// The log and the replies spell this one command differently; the other names are shared, so
// changing the table changes the reply texts too.
std::string_view reply_type_name(CmdType type) { return type == CmdType::GetRT ? "GetRT" : cmd_type_name(type); }

// A byte between two kept markets is not rounded to a neighbour: 12 gives 0, 11 stays 11.
std::int32_t qot_market(std::uint8_t stored) {
  return kept(stored, std::array<std::uint8_t, 6>{1, 11, 21, 22, 31, 41});
}
std::int32_t kl_type(std::uint8_t stored) { return up_to(stored, 9); }
std::int32_t rehab_type(std::uint8_t stored) { return up_to(stored, 2); }
// 7 lies inside the range but is not kept, so it gives 0 while 6 and 8 pass.
std::int32_t trd_market(std::uint8_t stored) {
  return kept(stored, std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 8, 15});
}
std::int32_t order_type(std::uint8_t stored) {
  return kept(stored, std::array<std::uint8_t, 8>{1, 2, 5, 6, 10, 11, 14, 15});
}
std::int32_t session_edge(std::uint8_t stored) { return kept(stored, std::array<std::uint8_t, 2>{1, 2}); }
std::int32_t plate_set_type(std::uint8_t stored) { return up_to(stored, 4); }
// The fallback runs the other way from the normalisers above: an unknown byte such as 7 gives 1,
// not 0.
std::int32_t trd_env(std::uint8_t stored) { return stored == 0 ? 0 : 1; }

// The raw byte goes through, so a market of 12, which qot_market would turn into 0, is returned as
// 12.
std::optional<std::int32_t> static_info_market(const futu_cmd::GetStaticInfoArg& arg) {
  const auto market = static_cast<std::uint8_t>(arg.market());
  return market == 0 ? std::nullopt : std::optional<std::int32_t>(market);
}

std::optional<std::int32_t> static_info_sec_type(const futu_cmd::GetStaticInfoArg& arg) {
  return arg.sec_type() == 0 ? std::nullopt : std::optional<std::int32_t>(arg.sec_type());
}

std::optional<std::int32_t> plate_sort_field(const futu_cmd::GetPlateSecurityArg& arg) {
  return arg.sort_field() < 1 ? std::nullopt : std::optional<std::int32_t>(arg.sort_field());
}

// Expects the market's number, not an index; the gaps between the numbers are why this is a switch
// and not a table.
std::string_view market_display_name(std::int32_t market) {
  switch (market) {
    case 1: return "HK";
    case 11: return "US";
    case 21: return "CNSH";
    case 22: return "CNSZ";
    case 31: return "SG";
    case 41: return "JP";
    default: return "Unknown";
  }
}

std::string_view kl_type_display_name(std::int32_t kl_type) {
  static constexpr std::array<std::string_view, 10> kNames = {"Unknown", "Min1",  "Day",   "Week",  "Month",
                                                              "Year",    "Min5",  "Min15", "Min30", "Min60"};
  // The lower bound is tested before the cast, because a negative number would turn into a huge
  // index. The table follows the type numbers, not the length of the period: 2 is Day, 6 is Min5.
  return kl_type >= 0 && kl_type < 10 ? kNames[static_cast<std::size_t>(kl_type)] : kNames[0];
}

std::string_view rehab_type_display_name(std::int32_t rehab_type) {
  static constexpr std::array<std::string_view, 3> kNames = {"None", "Forward", "Backward"};
  // Here the fallback is a real name: 0 and an unknown number both show as None.
  return rehab_type >= 0 && rehab_type < 3 ? kNames[static_cast<std::size_t>(rehab_type)] : kNames[0];
}

}  // namespace futulink
