#pragma once
// What a script computed, kept bar by bar for a chart: user lanes recorded by
// the TRACE built-in, and for the signals Buy, Sell, Short and Cover the
// operands of the expressions assigned to them. Recording is off until the
// caller switches it on; the context turns the recording into lanes
// (ZirContext::trace_lanes).
//
// Errors: nothing here fails; disabled recording is silent.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zir/records/insertion_ordered_map.h"
#include "zir/value/value.h"

namespace zir {

// How an operand enters its signal.
inline constexpr std::uint8_t kTraceJoinAnd = 0;   // an operand of an AND chain, or the whole expression
inline constexpr std::uint8_t kTraceJoinOr = 1;    // an operand of an OR chain
inline constexpr std::uint8_t kTraceJoinSelf = 2;  // the whole expression, referring to its own signal

// Lane kinds.
inline constexpr std::uint8_t kTraceLaneUser = 0;
inline constexpr std::uint8_t kTraceLaneOperand = 1;
inline constexpr std::uint8_t kTraceLaneSignal = 2;
inline constexpr std::uint8_t kTraceNoJoin = 255;

struct TraceOperand {
  std::string name;  // the operand expression written back as source text
  Value value;
  std::uint8_t join = kTraceJoinAnd;
};

struct TraceLane {
  std::string name;
  std::string group;
  std::optional<std::string> signal;  // the signal the lane belongs to; absent for user lanes
  std::optional<std::string> color;   // "#rrggbb" when TRACE was given a colour number
  Value value;
  std::uint8_t kind = kTraceLaneUser;
  std::uint8_t join = kTraceNoJoin;
};

struct TraceLaneKeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& key) const noexcept {
    const std::size_t a = std::hash<std::string>{}(key.first);
    return a ^ (std::hash<std::string>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

class TraceRecorder {
 public:
  // User lanes by (group, name), in order of first recording.
  using LaneMap = InsertionOrderedMap<std::pair<std::string, std::string>, TraceLane, TraceLaneKeyHash>;
  // Operands of each traced signal, signals in order of first recording.
  using OperandMap = InsertionOrderedMap<std::string, std::vector<TraceOperand>>;

  // Stores a user lane under (group, name). The group is trimmed; a missing
  // or blank group is "Trace". A lane recorded again keeps its place and
  // takes the new value.
  void record(std::string name, std::optional<std::string> group, std::optional<std::string> color, Value value);

  // Files the operands of one traced assignment of `signal`. Unless `append`
  // (the expression refers to the signal itself), the signal's earlier
  // operands are dropped first; an operand whose name is already listed
  // replaces it in place, others are added at the end.
  void record_signal(std::string signal, std::vector<TraceOperand> operands, bool append);

  bool enabled() const noexcept { return enabled_; }
  // Switching off empties both maps; switching on keeps what is there.
  void set_enabled(bool enabled);

  const LaneMap& lanes() const noexcept { return lanes_; }
  const OperandMap& signal_operands() const noexcept { return signal_operands_; }

 private:
  LaneMap lanes_;
  OperandMap signal_operands_;
  bool enabled_ = false;
};

// The per-bar numbers of one lane's value over `bar_count` bars: a number or
// boolean repeated, an array element by element (non-finite elements empty),
// Null as empty entries. Nothing when the value cannot be shown on that many
// bars (an array of another length, text, tuple, object, editable array).
std::optional<std::vector<std::optional<double>>> trace_lane_values(const Value& value, std::size_t bar_count);

}  // namespace zir
