#pragma once
// What every trade command reads the same way: the trade header, the filter
// of the order, fill and position lists, the status list and the optional
// texts.
//
// pb_trd_header_from_fb, in this order:
//   trd_market not one of 1, 2, 3, 4, 5, 6, 8, 15 (absent too)
//       "trd_market is required (cannot be Unknown)"
//   acc_id absent or 0
//       "acc_id is required (cannot be 0)"
//   trd_env: a stored 0 is 0 (simulated), anything else (absent too) 1
// trd_header_of adds the check for the table itself before it:
//   "missing {field}.header"
//
// pb_trd_filter_from_fb: none for an absent table; else code_list and
// order_id_ex_list without their empty or blank elements (the others kept
// as they are, untrimmed), id_list as stored, begin_time and end_time
// trimmed (absent when blank), filter_market only for the eight accepted
// markets. Never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "futu_opend/proto/trd_common.pb.h"
#include "futulink/bracket/order_spec.h"
#include "futulink/bracket/result.h"
#include "futulink/command_convert.h"
#include "futulink/command_reader.h"

namespace futulink::cmd {

namespace trd_common = futu_opend::pb::trd_common;

// The command loop's log target: the request lines of the trade commands go
// there beside "futu command received" and "futu command finished".
inline constexpr quenlor::log::Target kTradeLog{"futulink::cmd"};

inline constexpr std::string_view kTrdMarketRequired = "trd_market is required (cannot be Unknown)";
inline constexpr std::string_view kAccIdRequired = "acc_id is required (cannot be 0)";

// One of the eight trade markets a header accepts.
bool accepted_trd_market(std::int32_t market) noexcept;

FutuResult<trd_common::TrdHeader> pb_trd_header_from_fb(const futu_cmd::TrdHeaderArg& header);

// The header of an argument table whose field is `field` ("get_funds").
template <class Arg>
FutuResult<trd_common::TrdHeader> trd_header_of(const Arg& argument, std::string_view field) {
  if (std::optional<std::string> missing = require_trd_header(argument, field)) return FutuError{std::move(*missing)};
  return pb_trd_header_from_fb(*argument.header());
}

// Between OpenD's header and the one of the order specs.
TrdHeader spec_header(const trd_common::TrdHeader& header);
trd_common::TrdHeader pb_header(const TrdHeader& header);

std::optional<trd_common::TrdFilterConditions> pb_trd_filter_from_fb(const futu_cmd::TrdFilterConditionsArg* filter);

// The statuses as stored, in order; none gives an empty list.
std::vector<std::int32_t> status_list_from_fb(const flatbuffers::Vector<std::int32_t>* statuses);

// The elements of a vector of 64-bit ids, in order; none gives an empty list.
// Read byte-wise: the verifier checks only a vector's length for alignment,
// so a buffer may hold 8-byte elements at 4-byte boundaries.
std::vector<std::uint64_t> u64_list_from_fb(const flatbuffers::Vector<std::uint64_t>* ids);

// A text trimmed of Unicode white space; none when absent or blank.
std::optional<std::string> optional_text(const flatbuffers::String* text);

}  // namespace futulink::cmd
