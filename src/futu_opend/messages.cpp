/*
 * Holds the table that ties protocol ids to a name and to the request and response descriptors,
 * and makes empty messages from such descriptors. A typical path is find_message with an id, then
 * the request or response descriptor of the row found, then new_message for an object to decode
 * into. The lookups share one constant array that lives until the program ends, so the rows they
 * hand out need no copying or freeing. The quote-push test works from the id constants alone and
 * does not read the table.
 */
#include "futu_opend/messages.h"

#include <google/protobuf/message.h>

#include <algorithm>
#include <array>

#include "futu_opend/proto/init_connect.pb.h"
#include "futu_opend/proto/get_global_state.pb.h"
#include "futu_opend/proto/keep_alive.pb.h"
#include "futu_opend/proto/trd_get_acc_list.pb.h"
#include "futu_opend/proto/trd_unlock_trade.pb.h"
#include "futu_opend/proto/trd_sub_acc_push.pb.h"
#include "futu_opend/proto/trd_get_funds.pb.h"
#include "futu_opend/proto/trd_get_position_list.pb.h"
#include "futu_opend/proto/trd_get_max_trd_qtys.pb.h"
#include "futu_opend/proto/trd_get_order_list.pb.h"
#include "futu_opend/proto/trd_place_order.pb.h"
#include "futu_opend/proto/trd_modify_order.pb.h"
#include "futu_opend/proto/trd_update_order.pb.h"
#include "futu_opend/proto/trd_get_order_fill_list.pb.h"
#include "futu_opend/proto/trd_update_order_fill.pb.h"
#include "futu_opend/proto/trd_get_history_order_list.pb.h"
#include "futu_opend/proto/trd_get_history_order_fill_list.pb.h"
#include "futu_opend/proto/qot_sub.pb.h"
#include "futu_opend/proto/qot_update_basic_qot.pb.h"
#include "futu_opend/proto/qot_update_kl.pb.h"
#include "futu_opend/proto/qot_get_rt.pb.h"
#include "futu_opend/proto/qot_update_rt.pb.h"
#include "futu_opend/proto/qot_get_ticker.pb.h"
#include "futu_opend/proto/qot_update_ticker.pb.h"
#include "futu_opend/proto/qot_update_order_book.pb.h"
#include "futu_opend/proto/qot_request_history_kl.pb.h"
#include "futu_opend/proto/qot_get_static_info.pb.h"
#include "futu_opend/proto/qot_get_security_snapshot.pb.h"
#include "futu_opend/proto/qot_get_plate_set.pb.h"
#include "futu_opend/proto/qot_get_plate_security.pb.h"
#include "futu_opend/proto/qot_stock_filter.pb.h"
#include "futu_opend/proto/qot_get_future_info.pb.h"

namespace futu_opend {

namespace {

using MessageTable = std::array<MessageInfo, 32>;

// Built on first use: the descriptors exist once the generated code has
// registered them, which static initialisation order does not promise.
const MessageTable& table() {
  // Rows must stay in ascending id order, because find_message does a binary search and could miss
  // a row that is out of place. A new message also needs the array size raised. With a size larger
  // than the number of rows, the array would end in zeroed rows with id 0, which breaks the order.
  // The first call fills the array, and the language guarantees that this happens once even when
  // threads race. A push has null in place of its request descriptor.
  static const MessageTable messages{{
      {1001, "InitConnect", pb::init_connect::Request::descriptor(), pb::init_connect::Response::descriptor()},
      {1002, "GetGlobalState", pb::get_global_state::Request::descriptor(), pb::get_global_state::Response::descriptor()},
      {1004, "KeepAlive", pb::keep_alive::Request::descriptor(), pb::keep_alive::Response::descriptor()},
      {2001, "Trd_GetAccList", pb::trd_get_acc_list::Request::descriptor(), pb::trd_get_acc_list::Response::descriptor()},
      {2005, "Trd_UnlockTrade", pb::trd_unlock_trade::Request::descriptor(), pb::trd_unlock_trade::Response::descriptor()},
      {2008, "Trd_SubAccPush", pb::trd_sub_acc_push::Request::descriptor(), pb::trd_sub_acc_push::Response::descriptor()},
      {2101, "Trd_GetFunds", pb::trd_get_funds::Request::descriptor(), pb::trd_get_funds::Response::descriptor()},
      {2102, "Trd_GetPositionList", pb::trd_get_position_list::Request::descriptor(), pb::trd_get_position_list::Response::descriptor()},
      {2111, "Trd_GetMaxTrdQtys", pb::trd_get_max_trd_qtys::Request::descriptor(), pb::trd_get_max_trd_qtys::Response::descriptor()},
      {2201, "Trd_GetOrderList", pb::trd_get_order_list::Request::descriptor(), pb::trd_get_order_list::Response::descriptor()},
      {2202, "Trd_PlaceOrder", pb::trd_place_order::Request::descriptor(), pb::trd_place_order::Response::descriptor()},
      {2205, "Trd_ModifyOrder", pb::trd_modify_order::Request::descriptor(), pb::trd_modify_order::Response::descriptor()},
      {2208, "Trd_UpdateOrder", nullptr, pb::trd_update_order::Response::descriptor()},
      {2211, "Trd_GetOrderFillList", pb::trd_get_order_fill_list::Request::descriptor(), pb::trd_get_order_fill_list::Response::descriptor()},
      {2218, "Trd_UpdateOrderFill", nullptr, pb::trd_update_order_fill::Response::descriptor()},
      {2221, "Trd_GetHistoryOrderList", pb::trd_get_history_order_list::Request::descriptor(), pb::trd_get_history_order_list::Response::descriptor()},
      {2222, "Trd_GetHistoryOrderFillList", pb::trd_get_history_order_fill_list::Request::descriptor(), pb::trd_get_history_order_fill_list::Response::descriptor()},
      {3001, "Qot_Sub", pb::qot_sub::Request::descriptor(), pb::qot_sub::Response::descriptor()},
      {3005, "Qot_UpdateBasicQot", nullptr, pb::qot_update_basic_qot::Response::descriptor()},
      {3007, "Qot_UpdateKL", nullptr, pb::qot_update_kl::Response::descriptor()},
      {3008, "Qot_GetRT", pb::qot_get_rt::Request::descriptor(), pb::qot_get_rt::Response::descriptor()},
      {3009, "Qot_UpdateRT", nullptr, pb::qot_update_rt::Response::descriptor()},
      {3010, "Qot_GetTicker", pb::qot_get_ticker::Request::descriptor(), pb::qot_get_ticker::Response::descriptor()},
      {3011, "Qot_UpdateTicker", nullptr, pb::qot_update_ticker::Response::descriptor()},
      {3013, "Qot_UpdateOrderBook", nullptr, pb::qot_update_order_book::Response::descriptor()},
      {3103, "Qot_RequestHistoryKL", pb::qot_request_history_kl::Request::descriptor(), pb::qot_request_history_kl::Response::descriptor()},
      {3202, "Qot_GetStaticInfo", pb::qot_get_static_info::Request::descriptor(), pb::qot_get_static_info::Response::descriptor()},
      {3203, "Qot_GetSecuritySnapshot", pb::qot_get_security_snapshot::Request::descriptor(), pb::qot_get_security_snapshot::Response::descriptor()},
      {3204, "Qot_GetPlateSet", pb::qot_get_plate_set::Request::descriptor(), pb::qot_get_plate_set::Response::descriptor()},
      {3205, "Qot_GetPlateSecurity", pb::qot_get_plate_security::Request::descriptor(), pb::qot_get_plate_security::Response::descriptor()},
      {3215, "Qot_StockFilter", pb::qot_stock_filter::Request::descriptor(), pb::qot_stock_filter::Response::descriptor()},
      {3218, "Qot_GetFutureInfo", pb::qot_get_future_info::Request::descriptor(), pb::qot_get_future_info::Response::descriptor()},
  }};
  return messages;
}

}  // namespace

// The span views the static array itself, so it stays valid after the call and the rows must not
// be changed through it.
std::span<const MessageInfo> known_messages() { return table(); }

// The result points into the static table: the caller does not own it and may keep it. Test it for
// null first, and then test `request` as well, since a found push has none.
const MessageInfo* find_message(std::uint32_t proto_id) {
  const auto& messages = table();
  // Finds the first row whose id is not below the one asked for. For 3003 that is the row of 3005,
  // so the position alone does not prove a match.
  const auto it = std::lower_bound(messages.begin(), messages.end(), proto_id,
                                   [](const MessageInfo& info, std::uint32_t id) { return info.proto_id < id; });
  // The end test comes first because an id above the last row, such as 9999, leaves no row to
  // read. The second test turns the near miss of 3003 into null.
  return it != messages.end() && it->proto_id == proto_id ? &*it : nullptr;
}

// The list is kept by hand, apart from the table: a new quote push needs a case here as well as a
// row there.
bool is_quote_push(std::uint32_t proto_id) {
  switch (proto_id) {
    case proto_id::kQotUpdateBasicQot:
    case proto_id::kQotUpdateKL:
    case proto_id::kQotUpdateRT:
    case proto_id::kQotUpdateTicker:
    case proto_id::kQotUpdateOrderBook:
      return true;
    // Order and fill pushes (2208, 2218), replies and unknown ids all land here, so an id counts
    // as droppable only when it is listed above.
    default:
      return false;
  }
}

// The caller owns the result. The descriptor is passed on without a null test, so check the
// request of a push before calling.
std::unique_ptr<google::protobuf::Message> new_message(const google::protobuf::Descriptor* descriptor) {
  // The prototype belongs to the factory and must not be deleted or changed. The factory knows
  // just the types compiled into the program, and gives null for a descriptor from another pool.
  const google::protobuf::Message* prototype =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
  // New() allocates a separate empty message of the prototype's type, which the unique_ptr then
  // owns. Without a prototype the pointer is empty, so callers must test it.
  return std::unique_ptr<google::protobuf::Message>(prototype ? prototype->New() : nullptr);
}

}  // namespace futu_opend
