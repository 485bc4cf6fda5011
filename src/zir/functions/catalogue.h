#pragma once
// The function catalogue: every built-in ZIR function declared once, as one
// row of its family's table: the registry key, the handler, the arguments it
// takes, and the facts that the other parts of the engine read without
// running it (the warm-up analysis its look-back, the doctor its look-ahead,
// its result and its effects, `zir ta` and the tool server its indicator
// form with defaults).
//
// A row without a handler declares a built-in whose facts are known before
// its handler is written: the analyses read it, the registry leaves it out
// (a call of it is an unknown function until the handler lands).
//
// This header is light on purpose (no context, no interpreter): the family
// tables, the analyses and the tools all include it.
//
// Errors: nothing here fails (except std::bad_alloc).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zir {

class CallContext;
class Value;
struct IndicatorForm;  // zir/functions/indicators/indicator_forms.h

// A built-in's handler: the evaluated arguments in call order, and the narrow
// view of the run a handler may touch. Rules for authors: function_registry.h.
using BuiltinHandler = Value (*)(CallContext& call, std::span<const Value> arguments);

// A built-in of two arguments that can also give, for about the work of one
// call, what the same call with its arguments swapped gives: Cross(a, b) and
// Cross(b, a) read the same bars. True with both results set when it can for
// these arguments (and then `result` is what the handler gives); false, and
// nothing set, when it cannot, for the handler to run as usual.
using SwappedPairHandler = bool (*)(std::span<const Value> arguments, Value& result, Value& swapped);

// --- Arguments ----------------------------------------------------------------

// What one argument may be, as a set of value kinds.
enum ArgKind : std::uint8_t {
  kArgNumber = 1,   // Integer or Double
  kArgString = 2,
  kArgBoolean = 4,
  kArgArray = 8,    // a per-bar (or tickers x bars) array
  kArgObject = 16,
  kArgAny = 0x1F,
};

inline constexpr std::uint8_t kVariadic = 255;

// The arguments a built-in takes. Documentation for people and tools: the
// handler still checks its own arguments, because the texts of its errors
// are its own. `kinds[i]` is the set for argument i; the last entry also
// covers any further arguments. An empty `kinds` leaves the arguments
// undescribed (a row whose handler has not landed).
struct Signature {
  std::uint8_t min_arguments = 0;
  std::uint8_t max_arguments = kVariadic;
  std::span<const std::uint8_t> kinds = {};

  bool described() const noexcept { return !kinds.empty() || max_arguments == 0; }
};

// --- Facts ---------------------------------------------------------------------

// How many bars back a call reads, from its arguments (warm-up analysis).
enum class LookBack : std::uint8_t {
  None,              // reads no history of its own
  SecondArgument,    // MA(x, n): n bars
  ThreeTimesSecond,  // EMA(x, n): exponential smoothing settles after about 3n bars
  FirstArgument,     // ATR(n)
  NegativeOffset,    // Ref(x, -n): n bars back
  LargestOfAll,      // MACD / Signal: 3 x the largest number given, 105 without one
};

// What a call can see of later bars (the doctor's look-ahead analysis).
enum class LookAhead : std::uint8_t {
  None,         // every bar sees only itself and earlier bars
  RefShift,     // Ref: a positive shift reads later bars
  Repaint,      // pivots that move once later bars arrive
  WholeSeries,  // one value read from the whole series, the last bar included
};

// Whether the result is one value per bar (doctor portfolio checks).
enum class ResultShape : std::uint8_t {
  FollowsArguments,  // per bar exactly when an argument is
  PerBar,            // a series whatever the arguments
  Single,            // one number whatever the arguments
};

// The values the result can take (doctor portfolio checks).
enum class ResultRange : std::uint8_t {
  Unknown,      // as the arguments make it
  Percent,      // 0 to 100
  NonNegative,  // never below 0
  Signed,       // may be negative whatever the arguments
};

// What a call does besides computing its result.
enum Effect : std::uint16_t {
  kNoEffect = 0,
  kReadsOtherSymbols = 1,  // reads another symbol's bars or the shared variable store
};

// --- Rows ------------------------------------------------------------------------

struct BuiltinSpec {
  std::string_view name;             // registry key, ASCII upper case: "RSI", "_SECTION_BEGIN"
  BuiltinHandler handler = nullptr;  // null: facts only, not yet callable
  Signature signature = {};
  LookBack look_back = LookBack::None;
  LookAhead look_ahead = LookAhead::None;
  ResultShape shape = ResultShape::FollowsArguments;
  ResultRange range = ResultRange::Unknown;
  std::uint16_t effects = kNoEffect;
  // Each element of the result is worked out from the arguments' elements at
  // the same place alone (numbers give a number), with no effect and nothing
  // else read: a call may be computed in parts (block by block, or a bar at
  // a time in a compiled loop) and computed again.
  bool element_wise = false;
  // The result is worked out from the arguments and the current bars alone
  // (their prices and session layout), with no effect on the run: the same
  // arguments over the same bars always give the same value, so a value
  // worked out once may be used again instead of calling it (an
  // optimisation's combinations share such statements). Element-wise
  // built-ins are pure whatever this says. Not pure by default: anything
  // that reads the clock, random numbers, options, parameters, other symbols
  // or the run's state, or that changes anything, must stay unmarked.
  bool pure = false;
  // For a pure built-in of two arguments: both results at once (see
  // SwappedPairHandler); null for the others.
  SwappedPairHandler swapped_pair = nullptr;
  // The indicator as `zir ta` and the tool server run and show it (its
  // parameters with defaults and its outputs); null when there is none.
  const IndicatorForm* indicator = nullptr;
};

// One family: its name and its table, in the family's insert order.
struct FunctionFamily {
  std::string_view name;
  std::span<const BuiltinSpec> functions;
};

// The families assembled in registry order. A name declared by two
// families (BEGINVALUE, ENDVALUE) resolves to the later one, as in the
// registry.
class FunctionCatalogue {
 public:
  struct Entry {
    std::string_view family;
    const BuiltinSpec* spec;
  };

  explicit FunctionCatalogue(std::span<const FunctionFamily> families);

  // Every row in registry order, repeated names included.
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // The row in force for a name in any ASCII letter case (other bytes must
  // match exactly), or null.
  const BuiltinSpec* find(std::string_view name) const;
  const Entry* find_entry(std::string_view name) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;  // upper-case key -> last entry
};

// Text forms of the facts, for JSON and tools: "second_argument", ...
std::string_view look_back_name(LookBack rule) noexcept;
std::string_view look_ahead_name(LookAhead rule) noexcept;
std::string_view result_shape_name(ResultShape shape) noexcept;
std::string_view result_range_name(ResultRange range) noexcept;

}  // namespace zir
