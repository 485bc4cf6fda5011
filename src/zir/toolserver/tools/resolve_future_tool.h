#pragma once
// zir_resolve_future: a futures root plus a selector, resolved to one entry
// of the futures index (a continuous series or one dated contract) with its
// contract facts. Reads only the process-wide futures index; no market data,
// no script.
//
// Selectors, tried in this order on the selector trimmed, ASCII-upper-cased
// and with every blank removed (S):
//   1. continuous: "", MAIN, FRONT, T, 0, C0 (offset 0); NEXT, 1, C1, T+1
//      (1); 2, C2, T+2 (2); C<n> or T+<n> with n in 0..255; the first
//      continuous entry with that offset, else on to rule 2;
//   2. FRONT+<n>: the n-th dated contract by contract month (0 the earliest);
//      none past the end (rule 3 is not tried);
//   3. a month, hyphens removed: a month letter and two year digits (H26) or
//      six digits YYYYMM (2026-03, 202603, "2026 03"): the dated contract of
//      that month or none (rule 4 is not tried);
//   4. an entry whose symbol equals the trimmed selector, ignoring ASCII case.
//
// Errors (ToolError): "Invalid arguments for zir_resolve_future" (reader's
// message as cause), "root is required", "no futures root '{ROOT}' in the
// symbol index — ...", "selector '{selector}' did not match any {ROOT}
// contract; available: {summary}". This header brings in Boost.Asio.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/instruments/reference_tables.h"
#include "zir/toolserver/dispatch.h"

namespace zir::toolserver {

struct ResolveFutureArgs {
  std::string root;
  std::string selector = "main";

  QUENLOR_RECORD(ResolveFutureArgs, QUENLOR_FIELD(root, "root"), QUENLOR_FIELD(selector, "selector").with_default())
  bool operator==(const ResolveFutureArgs&) const = default;
};

namespace futures {

// The dated entries, stably sorted by contract month (entries without one
// first).
std::vector<const FuturesIndexEntry*> dated_by_expiry(std::span<const FuturesIndexEntry* const> entries);

// {"continuous": [symbols in entry order], "dated": [symbols by expiry]}.
Json available_summary(std::span<const FuturesIndexEntry* const> entries);

// "202603" for H26, 2026-03, 202603 (S with hyphens removed); nothing else.
std::optional<std::string> parse_month(std::string_view normalised_selector);

// The entry a selector names among one root's entries, or null.
const FuturesIndexEntry* resolve(std::span<const FuturesIndexEntry* const> entries, std::string_view selector);

}  // namespace futures

// The payload for one call over `index` (the process-wide futures index in
// the server).
Json run_resolve_future_tool(const ResolveFutureArgs& args, std::span<const FuturesIndexEntry> index);

// The dispatcher's entry.
boost::asio::awaitable<Json> run_resolve_future_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
