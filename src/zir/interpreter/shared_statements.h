#pragma once
// Statement values shared between evaluations of one script that differ in
// their optimisation parameters alone (the combinations of an optimisation:
// the same script over the same tickers, bars and options). A top-level
// assignment whose value cannot depend on a parameter is worked out by the
// first evaluation that reaches it, for each ticker, and the others take the
// value from here instead of working it out again. `r = RSI(Close, 14);`
// is worked out once per ticker while `Buy = Cross(r, level);` is worked out
// for every level.
//
// Which statements (the plan, worked out once per script): walking the
// top-level statements in order, an assignment `target = expression;` is
// shared when
//  - its target (a variable or a reserved variable) is assigned nowhere else
//    in the script (not in a block, a loop, a function, an element or a
//    compound assignment);
//  - its expression is made of literals, operators (not ++ and --),
//    subscripts, calls of pure built-ins (FunctionRegistry::pure_at; not of
//    a name the script also defines as a function) and reads of variables
//    that earlier shared statements assign, or of reserved variables that
//    the script assigns only so or not at all; a statement depends on a
//    parameter when it reads it directly (Optimize is not pure) or through
//    another statement;
//  - no earlier statement can have changed the run differently from one
//    evaluation to the next: a statement with an effect (a call that is not
//    pure, an object, a method, a user function, a loop or branch with such
//    a call, a price assigned another way) that reads anything not of the
//    kind above ends the sharing for every later statement. An effect whose
//    inputs are all of that kind is the same in every evaluation
//    (SetTradeDelays(0, 0, 0, 0) sets the same delays), but a result that is
//    not pure is the evaluation's own (Optimize gives the combination's
//    value, Random new numbers), so what reads it is not shared.
//
// Calls, by their arguments: inside the statements that do depend on a
// parameter, a call of a pure built-in (not an element-wise one) that
// depends on some of the parameters but not on all of them is worked out
// once per ticker for each set of arguments and taken from here when the
// same arguments come again: `MA(r, n)` or `RSI(Close, n)` while only another
// parameter changes. What a call reads is its key: the call, the ticker,
// the bars it stands on (their close column, as a shared buffer) and its
// arguments (numbers, text, booleans and null by value, arrays as the very
// buffer, held with the value so that no other array can take its place).
// A call under a session layout is worked out each time (what the layout
// makes of the bars is not part of the key). At most kCallBytes of results
// and arguments are kept; later ones are worked out each time.
//
// A statement that fails keeps nothing; the next evaluation works it out
// again (and fails as the first did). Only plain values are kept (numbers,
// text, booleans, arrays, null); arrays are shared by reference, as arrays
// never change. At most kValueBytes of statement values are kept (a large
// universe would otherwise hold every shared array of every ticker for the
// whole optimisation); later ones are worked out each time.
//
// Threads: the evaluations of an optimisation's workers share one. Kept
// values are only ever added, so find and find_call read without a lock:
// each bucket is a list whose newest entry is published at its head, and an
// entry never changes once published. A lock every worker took for every
// lookup (several a combination) was a line of memory all of them wrote,
// moved between their cores on every take. keep and keep_call take a lock
// of their own; plan_for is safe to call from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/published_list.h"
#include "zir/array/array.h"
#include "zir/functions/catalogue.h"
#include "zir/parser/syntax_tree.h"
#include "zir/value/value.h"

namespace zir {

class FunctionRegistry;

// Whether two arrays are the very same values: one buffer, element type and
// shape (arrays never change).
bool same_array(const Array& a, const Array& b) noexcept;

// A call paired with a later one of the same built-in (see
// StatementSharePlan::swapped_pair_of).
struct SwappedPair {
  const Expression::FunctionCall* partner = nullptr;
  SwappedPairHandler both_ways = nullptr;
};

// The shared statements of one statement list, by position among them.
class StatementSharePlan {
 public:
  // The plan of the top-level `statements` (see above), as bound against
  // `functions`.
  StatementSharePlan(const StatementList& statements, const FunctionRegistry& functions);

  // The position of a shared assignment among the shared ones; nothing for
  // any other statement.
  std::optional<std::size_t> position_of(const Statement::Assignment* assignment) const noexcept {
    const auto found = positions_.find(assignment);
    if (found == positions_.end()) return std::nullopt;
    return found->second;
  }
  // Where the shared statements stand in the list, in order.
  const std::vector<std::size_t>& statement_indices() const noexcept { return indices_; }
  // Whether a call's values are kept by their arguments (see above).
  bool keeps_call(const Expression::FunctionCall* call) const noexcept { return kept_calls_.contains(call); }
  std::size_t kept_call_count() const noexcept { return kept_calls_.size(); }
  // For a call of a built-in that gives its value both ways at once
  // (FunctionRegistry::swapped_pair_at): the later call it is paired with,
  // the same built-in with the two arguments written the other way round
  // (`Cross(a, b)` and `Cross(b, a)`), and the built-in's pair handler;
  // null for any other call.
  const SwappedPair* swapped_pair_of(const Expression::FunctionCall* call) const noexcept {
    const auto found = swapped_partners_.find(call);
    return found == swapped_partners_.end() ? nullptr : &found->second;
  }
  const StatementList* statements() const noexcept { return statements_; }

 private:
  const StatementList* statements_;
  std::unordered_map<const Statement::Assignment*, std::size_t> positions_;
  std::vector<std::size_t> indices_;
  std::unordered_set<const Expression::FunctionCall*> kept_calls_;
  std::unordered_map<const Expression::FunctionCall*, SwappedPair> swapped_partners_;
};

// A call looked up by what it reads, without holding any of it: its
// arrays are the caller's, for the lookup alone.
struct CallProbe {
  const Expression::FunctionCall* call = nullptr;
  std::size_t ticker = 0;
  const Array* bars = nullptr;
  std::span<const Value> arguments;
  std::size_t hash = 0;
};

// What a kept call's value is found by (see above).
class CallKey {
 public:
  // The probe of `call` for the ticker in position `ticker`, on bars whose
  // close column is `bars`, with these arguments; nothing when an argument
  // is of a kind that is not kept (an editable array, a tuple, an object).
  // `bars` and `arguments` must outlive it.
  static std::optional<CallProbe> probe(const Expression::FunctionCall& call, std::size_t ticker, const Array& bars,
                                        std::span<const Value> arguments);
  // The key of a probe, taking over the arguments it was made of (no copy).
  static CallKey taking(const CallProbe& probe, std::vector<Value>& arguments);
  // The arguments it was made with.
  const std::vector<Value>& arguments() const noexcept { return arguments_; }

  bool operator==(const CallKey& other) const noexcept;
  // Whether the probe is of this key's call, ticker, bars and arguments.
  bool matches(const CallProbe& probe) const noexcept;
  // The key as a probe (valid while the key is).
  CallProbe as_probe() const noexcept { return CallProbe{call_, ticker_, &bars_, arguments_, hash_}; }
  std::size_t hash() const noexcept { return hash_; }
  // The bytes of the arrays it holds.
  std::size_t bytes() const noexcept;

 private:
  // The hash of a key of these arguments; nothing when one cannot be kept.
  static std::optional<std::size_t> hash_of(const Expression::FunctionCall& call, std::size_t ticker,
                                            const Array& bars, std::span<const Value> arguments);

  const Expression::FunctionCall* call_ = nullptr;
  std::size_t ticker_ = 0;
  Array bars_;
  std::vector<Value> arguments_;
  std::size_t hash_ = 0;
};

class SharedStatementValues {
 public:
  // `lent`: the values found hold borrowed arrays (Array::borrowed), for
  // readers that all end before the store does.
  explicit SharedStatementValues(bool lent = false);
  ~SharedStatementValues();
  SharedStatementValues(const SharedStatementValues&) = delete;
  SharedStatementValues& operator=(const SharedStatementValues&) = delete;

  // The plan of the list these values are for: worked out at the first call
  // (against `functions`); null when the values were first asked for with
  // another list, which then shares nothing.
  const StatementSharePlan* plan_for(const StatementList& statements, const FunctionRegistry& functions);

  // The value kept for a shared statement (its position in the plan) and a
  // ticker (its position in the run's ticker list), or nothing.
  std::optional<Value> find(std::size_t statement, std::size_t ticker) const;
  // Keeps the value unless one is kept already, it is not a plain value or
  // the bytes would go over kValueBytes.
  void keep(std::size_t statement, std::size_t ticker, const Value& value);
  // How many statement values are kept.
  std::size_t size() const;

  // The value kept for a call, or nothing.
  std::optional<Value> find_call(const CallProbe& probe) const;
  // Keeps a call's value unless one is kept for the key already, it is not
  // a plain value or the bytes would go over kCallBytes.
  void keep_call(CallKey key, const Value& value);
  std::size_t call_count() const;
  static constexpr std::size_t kCallBytes = std::size_t{128} << 20;
  static constexpr std::size_t kValueBytes = std::size_t{256} << 20;

 private:
  std::once_flag planned_;
  std::unique_ptr<const StatementSharePlan> plan_;

  // Entries are read without a lock and added to their bucket under their
  // lock.
  struct ValueEntry {
    std::size_t statement;
    std::size_t ticker;
    Value value;
  };
  struct CallEntry {
    CallKey key;
    Value value;
  };
  static constexpr std::size_t kValueBuckets = 256;
  static constexpr std::size_t kCallBuckets = 4096;
  static std::size_t value_bucket(std::size_t statement, std::size_t ticker) noexcept {
    return (ticker * 31 + statement) % kValueBuckets;
  }
  static std::size_t call_bucket(std::size_t hash) noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull) >> 52) %
           kCallBuckets;
  }
  std::unique_ptr<quenlor::PublishedList<ValueEntry>[]> values_;
  std::unique_ptr<quenlor::PublishedList<CallEntry>[]> calls_;
  mutable std::mutex values_mutex_;  // over adding entries, their count and bytes
  std::size_t value_count_ = 0;
  std::size_t value_bytes_ = 0;
  mutable std::mutex calls_mutex_;  // over adding entries, their count and bytes
  std::size_t call_count_ = 0;
  std::size_t call_bytes_ = 0;
  bool lent_;

  // The value to hand out for one kept.
  Value found(const Value& kept) const;
};

}  // namespace zir
