#pragma once
// The bracket order remark: the one link between a broker order and a
// bracket leg that survives a restart, a lost reply or an order placed while
// the bridge was away. The application writes it into every bracket order
// it sends (its order tag); futulink only reads it:
//
//   quenlor:<run>:<middle>:<leg>[:r<digits>=<reason>]:<tail>
//
// run: up to the first colon, not empty; middle: not empty, may hold
// colons; leg: exactly "entry", "tp", "sl" or "exit"; tail: anything, empty
// too, not interpreted. One reason piece ("r", digits, "=", text without a
// colon) between leg and tail is skipped, so a run order's tag with its
// reason field names its leg like one without. Case-sensitive; nothing is
// trimmed. The run key is run + ":" + middle, the key the application
// registers the bracket under.
//
//   quenlor:r7:AAPL:tp:12        -> (r7:AAPL, tp)
//   quenlor:r7:US:AAPL:exit:3    -> (r7:US:AAPL, exit)
//   quenlor:r7:AAPL:tp:r1=XY:1   -> (r7:AAPL, tp)
//   quenlor:r7:AAPL:tp           -> nothing (no tail)
#include <optional>
#include <string>
#include <string_view>

namespace futulink {

inline constexpr std::string_view kRemarkPrefix = "quenlor:";

struct BracketRemark {
  std::string run_key;
  // One of the literals "entry", "tp", "sl", "exit".
  std::string_view leg;

  bool operator==(const BracketRemark&) const = default;
};

std::optional<BracketRemark> parse_remark(std::string_view remark);

}  // namespace futulink
