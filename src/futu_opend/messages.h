#pragma once
// The OpenD messages the system knows, by protocol id: the published name,
// the request type (none for the pushes) and the response type. Readers
// that get a protocol id from outside (a push, a script, a command line)
// look the types up here instead of keeping tables of their own.
//
// The gateway's notice push (1003) is not decoded and has no entry.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class Message;
}  // namespace google::protobuf

namespace futu_opend {

namespace proto_id {
inline constexpr std::uint32_t kInitConnect = 1001;
inline constexpr std::uint32_t kGetGlobalState = 1002;
inline constexpr std::uint32_t kNotify = 1003;
inline constexpr std::uint32_t kKeepAlive = 1004;
inline constexpr std::uint32_t kTrdGetAccList = 2001;
inline constexpr std::uint32_t kTrdUnlockTrade = 2005;
inline constexpr std::uint32_t kTrdSubAccPush = 2008;
inline constexpr std::uint32_t kTrdGetFunds = 2101;
inline constexpr std::uint32_t kTrdGetPositionList = 2102;
inline constexpr std::uint32_t kTrdGetMaxTrdQtys = 2111;
inline constexpr std::uint32_t kTrdGetOrderList = 2201;
inline constexpr std::uint32_t kTrdPlaceOrder = 2202;
inline constexpr std::uint32_t kTrdModifyOrder = 2205;
inline constexpr std::uint32_t kTrdUpdateOrder = 2208;
inline constexpr std::uint32_t kTrdGetOrderFillList = 2211;
inline constexpr std::uint32_t kTrdUpdateOrderFill = 2218;
inline constexpr std::uint32_t kTrdGetHistoryOrderList = 2221;
inline constexpr std::uint32_t kTrdGetHistoryOrderFillList = 2222;
inline constexpr std::uint32_t kQotSub = 3001;
inline constexpr std::uint32_t kQotUpdateBasicQot = 3005;
inline constexpr std::uint32_t kQotUpdateKL = 3007;
inline constexpr std::uint32_t kQotGetRT = 3008;
inline constexpr std::uint32_t kQotUpdateRT = 3009;
inline constexpr std::uint32_t kQotGetTicker = 3010;
inline constexpr std::uint32_t kQotUpdateTicker = 3011;
inline constexpr std::uint32_t kQotUpdateOrderBook = 3013;
inline constexpr std::uint32_t kQotRequestHistoryKL = 3103;
inline constexpr std::uint32_t kQotGetStaticInfo = 3202;
inline constexpr std::uint32_t kQotGetSecuritySnapshot = 3203;
inline constexpr std::uint32_t kQotGetPlateSet = 3204;
inline constexpr std::uint32_t kQotGetPlateSecurity = 3205;
inline constexpr std::uint32_t kQotStockFilter = 3215;
inline constexpr std::uint32_t kQotGetFutureInfo = 3218;
}  // namespace proto_id

struct MessageInfo {
  std::uint32_t proto_id;
  std::string_view name;                         // the published name, "Qot_Sub"
  const google::protobuf::Descriptor* request;   // the Request wrapper; null for a push
  const google::protobuf::Descriptor* response;  // the Response wrapper
};

// Every known message, in protocol-id order.
std::span<const MessageInfo> known_messages();

// The message of `proto_id`, or null.
const MessageInfo* find_message(std::uint32_t proto_id);

// True for the quote pushes (3005, 3007, 3009, 3011, 3013): the pushes that
// may be dropped when their consumer falls behind, unlike order, fill and
// notice pushes.
bool is_quote_push(std::uint32_t proto_id);

// A new, empty message of the generated type of `descriptor`.
std::unique_ptr<google::protobuf::Message> new_message(const google::protobuf::Descriptor* descriptor);

}  // namespace futu_opend
