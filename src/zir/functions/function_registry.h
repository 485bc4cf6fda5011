#pragma once

// The built-in function registry: a read-only table from the upper-case name
// of every callable built-in ZIR function to its handler.
//
// The process-wide registry (FUNCTION_REGISTRY) is built from the function
// catalogue by the function library (zir/functions/library/
// function_library.h: function_registry()) and installed into the
// evaluator's services at program start (install_function_library()). Tests
// and tools that need other built-ins build a FunctionRegistry of their own
// and hand it to one evaluator (InterpreterServices::functions).
//
// ---------------------------------------------------------------------------
// Where a new built-in goes
//
//  * Its row goes into its family's table, src/zir/functions/<family>/
//    <family>_table.cpp (name, handler, signature, facts); its handler into a
//    small file beside the table. A family folder never includes the
//    interpreter (a build check refuses it): a handler sees the run only
//    through CallContext (zir/context/call_context.h).
//  * A new family gets a folder, its name in the family list of
//    src/zir/functions/CMakeLists.txt and its place in the family order of
//    src/zir/functions/library/function_library.cpp.
//
// Rules for handler authors
//
//  * A handler is a plain function: Value handler(CallContext& call,
//    std::span<const Value> arguments). It receives the evaluated arguments
//    in call order, never a HotArray, never the call's name or location; it
//    reaches options, plots, parameters, bars and run state through `call`.
//  * VALIDATE ALL ARGUMENTS BEFORE ANY EFFECT. Check the count and the kind
//    of every argument first; only then touch the run (plots, options,
//    parameters, signals, static variables...). A handler that rejects its
//    arguments must leave nothing behind: the evaluator calls it again with
//    coerced copies of the arguments (integer arrays as f64, whole Doubles
//    and Booleans as Integers, numbers as bar-length arrays; a fractional
//    Double is never truncated), and an effect made before the rejection
//    would be made twice.
//  * Report argument problems with InterpreterError::invalid_args(function,
//    message), message usually "Expected (...)": only that kind reaches every
//    coercion retry. A TypeError, or an array-library error about an element
//    type, reaches the integer-array retry only. Any other failure (Runtime,
//    data, broker...) is reported at once, never retried.
//  * Never change an argument's array: build and return a new one.
//  * What every family shares (argument refusals, the rows of a ticker
//    batch, element types and their printed names, missing values, the
//    truth of a bar) is in zir/functions/conventions.h.
//  * Failures are thrown (InterpreterError; an ArrayError thrown by the array
//    library is taken as its TensorError variant).
// ---------------------------------------------------------------------------
//
// Binding: every registry has an id that changes whenever its contents do,
// and each key keeps a slot; the binder (zir/interpreter/binder.h) records
// (id, slot) in a call node once after parsing, and the evaluator then finds
// the handler without hashing the name.
//
// Errors of this library: registry operations do not fail (except
// std::bad_alloc).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/functions/catalogue.h"

namespace zir {

// One key and its handler, for registries built by hand.
struct BuiltinEntry {
  std::string_view name;  // upper case, e.g. "CUM", "_SECTION_BEGIN"
  BuiltinHandler handler;
};

class FunctionRegistry {
 public:
  FunctionRegistry();

  // Files the handler under the name, replacing an earlier handler of the
  // same name (the later family wins); `element_wise` as the catalogue row
  // says (BuiltinSpec::element_wise), `pure` as it says
  // (BuiltinSpec::pure), and its pair handler as it gives
  // (BuiltinSpec::swapped_pair).
  void insert(std::string_view name, BuiltinHandler handler, bool element_wise = false, bool pure = false,
              SwappedPairHandler swapped_pair = nullptr);
  void insert_all(std::span<const BuiltinEntry> entries);
  // Every catalogue row that has a handler, in order.
  void insert_all(std::span<const BuiltinSpec> rows);

  // The handler filed under exactly this (upper-case) key, or null.
  BuiltinHandler find(std::string_view key) const noexcept;
  // The handler for a call's name as written: its ASCII letters are
  // upper-cased, as the parser stores call names, and the name is looked up.
  // Null when there is none.
  BuiltinHandler lookup(std::string_view called_name) const;

  // --- Binding ---------------------------------------------------------------
  // Never 0 (0 marks an unbound call); a new value after every change.
  std::uint32_t id() const noexcept { return id_; }
  // The slot of the handler a call's name resolves to (as lookup does).
  std::optional<std::uint32_t> slot_of(std::string_view called_name) const;
  // The handler in a slot that slot_of gave under the current id.
  BuiltinHandler at_slot(std::uint32_t slot) const noexcept { return handlers_[slot]; }
  // Whether the handler in the slot is element-wise (BuiltinSpec::element_wise).
  bool element_wise_at(std::uint32_t slot) const noexcept { return element_wise_[slot]; }
  // Whether the handler in the slot is pure (BuiltinSpec::pure; every
  // element-wise handler is).
  bool pure_at(std::uint32_t slot) const noexcept { return pure_[slot] || element_wise_[slot]; }
  // The pair handler of the slot's handler (BuiltinSpec::swapped_pair), or null.
  SwappedPairHandler swapped_pair_at(std::uint32_t slot) const noexcept { return swapped_pairs_[slot]; }

  std::size_t size() const noexcept { return slots_.size(); }
  bool empty() const noexcept { return slots_.empty(); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::optional<std::uint32_t> slot_of_key(std::string_view key) const;

  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> slots_;
  std::vector<BuiltinHandler> handlers_;
  std::vector<bool> element_wise_;
  std::vector<bool> pure_;
  std::vector<SwappedPairHandler> swapped_pairs_;
  std::uint32_t id_;
};

// An empty registry, shared by evaluators that are given none.
const FunctionRegistry& empty_function_registry();

}  // namespace zir
