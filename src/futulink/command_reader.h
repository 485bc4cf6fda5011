#pragma once
// futulink's reader of the bridge commands: the generated FlatBuffers code
// of zir/bridge/schemas/futu_cmd.fbs behind one verification, and the
// accessors that give each field the defaults and normalisations the
// command loop relies on.
//
// A command is verified once, by the ZeroMQ thread (service.h), with a depth
// of 64 and at most 1,000,000 tables; a buffer that does not verify is
// refused there ("ERR:INVALID_CMD") and never reaches the loop, so the loop
// reads every position in place without checking it again. Views point into
// the received bytes and live as long as they do.
//
// The schema's own defaults are the ones the loop needs (an absent req_id
// is 0, max_ret_num 1000, num 50, ascend and unlock true, the 1e308 bounds
// of the screening filters, trd_env 1). One-byte enumerations a stored
// value of which the loop must not pass on are normalised here; a value
// outside the kept set reads as 0:
//   command type   1 to 32 (0 and anything else: Ping)
//   QotMarket      1, 11, 21, 22, 31, 41
//   KLType         1 to 9          RehabType   1, 2
//   TrdMarket      1 to 6, 8, 15   session edge 1, 2
//   OrderType      1, 2, 5, 6, 10, 11, 14, 15 (stop, stop-limit and
//                  trailing legs keep their types)
//   plate set type 0 to 4
//   trd_env        a stored 0 is 0, anything else (absent too) 1
#include <cstdint>
#include <optional>
#include <string_view>

#include "zir/bridge/schemas/futu_cmd_generated.h"

namespace futulink {

using futu_cmd::CmdType;

inline constexpr unsigned kCommandMaxDepth = 64;
inline constexpr unsigned kCommandMaxTables = 1'000'000;

// Whether `bytes` is a Command buffer every position of which lies inside it.
bool verify_command(std::string_view bytes);
// The root of a verified buffer.
const futu_cmd::Command& command_root(std::string_view verified);

CmdType command_type(const futu_cmd::Command& command);
// Whether a verified command's type moves money or can (UnlockTrade 17,
// PlaceOrder 21, ModifyOrder 22, CancelOrder 23, PlaceBracket 29,
// PlaceTimedMarket 30, PlaceTimedBracket 31): those need the launch token.
bool moves_money(CmdType type);
bool command_moves_money(std::string_view verified);

// The name the command log carries ("GetKl" and "GetRt" for 6 and 9).
std::string_view cmd_type_name(CmdType type);
// The "type" of the command's replies ("GetKl" for 6, "GetRT" for 9).
std::string_view reply_type_name(CmdType type);

std::int32_t qot_market(std::uint8_t stored);
std::int32_t kl_type(std::uint8_t stored);
std::int32_t rehab_type(std::uint8_t stored);
std::int32_t trd_market(std::uint8_t stored);
std::int32_t order_type(std::uint8_t stored);
std::int32_t session_edge(std::uint8_t stored);
std::int32_t plate_set_type(std::uint8_t stored);
std::int32_t trd_env(std::uint8_t stored);

// The normalised market of a security argument.
inline std::int32_t qot_market(const futu_cmd::SecurityArg& security) {
  return qot_market(static_cast<std::uint8_t>(security.market()));
}

// Fields read as "not set" below a bound: GetStaticInfoArg's market (the
// raw byte, not normalised) and sec_type when 0; GetPlateSecurityArg's
// sort_field below 1.
std::optional<std::int32_t> static_info_market(const futu_cmd::GetStaticInfoArg& arg);
std::optional<std::int32_t> static_info_sec_type(const futu_cmd::GetStaticInfoArg& arg);
std::optional<std::int32_t> plate_sort_field(const futu_cmd::GetPlateSecurityArg& arg);

// Display names of the command log: QotMarket "Unknown", "HK", "US", "CNSH",
// "CNSZ", "SG", "JP"; KLType "Unknown", "Min1", "Day", ... "Min60"; RehabType
// "None", "Forward", "Backward". Numbers without a name read as the first.
std::string_view market_display_name(std::int32_t market);
std::string_view kl_type_display_name(std::int32_t kl_type);
std::string_view rehab_type_display_name(std::int32_t rehab_type);

// A flatbuffers string as a view (empty for none).
inline std::string_view text_of(const flatbuffers::String* text) {
  return text == nullptr ? std::string_view() : std::string_view(text->data(), text->size());
}

}  // namespace futulink
