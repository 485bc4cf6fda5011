#pragma once
// The order tag: the text a run writes into the reference (Interactive
// Brokers) or remark (Futu) of every order it sends, and reads back from the
// `order_ref` of the orders and fills the broker reports, to tell which run
// owns an order, for which instrument and role, why and under which id.
//
//   quenlor:<run id>:<ticker text>:<role code>[:r1=<reason code>]:<id>
//
//   quenlor:r1:AAPL:entry:r1=se:intent-7   run r1, AAPL, Entry, signal_entry, id intent-7
//   quenlor:r1:AAPL:entry:entry            the same request with no reason and no id
//   quenlor:r1:ES:FUT:entry:ord7           the ticker text may hold ":"
//
// Pieces are written as they are (nothing quoted, trimmed or cut). The run
// id ends at the first ":" and the id, the reason piece and the role are
// taken from the right, so the run id and the id must not hold ":"
// (OrderRequest::validate_for_broker refuses such requests); the ticker text
// may. Role codes: entry, exit, tp, sl. Reason codes: two lower-case letters
// (se sx si so tr rc ro sl ts pt nb ar rh of rf dh, in OrderReason order);
// "sl" is the role StopLoss in the role place and the reason stop_loss in
// the reason piece.
//
// Nothing here fails: parsing answers nothing for a text that is not a run
// tag, and every caller treats such an order as owned by no run.
#include <optional>
#include <string>
#include <string_view>

#include "zir/broker/order_request.h"
#include "zir/market/ticker.h"

namespace zir {

inline constexpr std::string_view kOrderTagPrefix = "quenlor:";

// A parsed tag. The ticker text is kept as it stood in the tag.
struct OrderTag {
  std::string run_id;
  std::string ticker;
  std::string id;
  OrderRole role = OrderRole::Entry;
  std::optional<OrderReason> reason;

  bool operator==(const OrderTag&) const = default;
};

// "entry", "exit", "tp", "sl".
std::string_view order_role_code(OrderRole role) noexcept;
// The reason's two-letter code ("se" for signal_entry).
std::string_view order_reason_code(OrderReason reason) noexcept;
// The reason whose code is exactly `code`; nothing for any other text
// (upper case, other lengths).
std::optional<OrderReason> order_reason_from_tag(std::string_view code) noexcept;

// Builds the tag; the ticker enters as its display text.
std::string build_order_tag_with_reason(std::string_view run_id, const Ticker& ticker, OrderRole role,
                                        std::optional<OrderReason> reason, std::string_view id);

// The tag of `text`, or nothing when it is not a run tag: no "quenlor:"
// prefix; an empty run id, ticker text or id; a role other than exactly
// entry, exit, tp or sl. A reason piece is "r", digits, "=" and a code; an
// unknown or empty code leaves the tag without a reason.
std::optional<OrderTag> parse_order_tag(std::string_view text);

// Whether an order reference belongs to the run: never without a reference;
// always when it is the bare run id or "quenlor:" + run id (orders placed by
// earlier versions carry these); otherwise when it parses as a tag of that
// run id. Exact, case-sensitive comparisons; nothing is trimmed.
bool order_ref_matches_run(const std::optional<std::string>& order_ref, std::string_view run_id);
bool order_ref_matches_run(std::string_view order_ref, std::string_view run_id);
inline bool order_ref_matches_run(const std::string& order_ref, std::string_view run_id) {
  return order_ref_matches_run(std::string_view(order_ref), run_id);
}
inline bool order_ref_matches_run(const char* order_ref, std::string_view run_id) {
  return order_ref_matches_run(std::string_view(order_ref), run_id);
}

}  // namespace zir
