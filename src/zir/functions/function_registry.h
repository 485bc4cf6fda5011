#pragma once

// The built-in function registry: one process-wide, read-only table from the
// upper-case name of every built-in ZIR function to its handler.
//
// FUNCTION_REGISTRY is function_registry(): built on its first use (a
// function-local static, so concurrent first callers wait for the one build),
// never changed afterwards, read by every evaluating thread without a lock.
// Families add their keys in build_function_registry() (function_registry.cpp),
// each through its own register_functions(FunctionRegistry&).
//
// Tests and tools that need other built-ins build a FunctionRegistry of
// their own and hand it to the evaluator (ZirInterpreter's constructor takes
// an optional registry); the process-wide table is never touched by them.
//
// ---------------------------------------------------------------------------
// Rules for handler authors
//
//  * A handler is a plain function: Value handler(ZirInterpreter&,
//    std::span<const Value> arguments). It receives the evaluated arguments
//    in call order, never a HotArray, never the call's name or location.
//  * VALIDATE ALL ARGUMENTS BEFORE ANY EFFECT. Check the count and the kind
//    of every argument first; only then touch the context (plots, options,
//    parameters, signals, static variables...). A handler that rejects its
//    arguments must leave nothing behind: the evaluator calls it again with
//    coerced copies of the arguments (integer arrays as f64, whole Doubles
//    and Booleans as Integers, numbers as bar-length arrays, Doubles
//    truncated), and an effect made before the rejection would be made twice.
//  * Report argument problems with InterpreterError::invalid_args(function,
//    message), message usually "Expected (...)": only that kind reaches every
//    coercion retry. A TypeError, or an array-library error about an element
//    type, reaches the integer-array retry only. Any other failure (Runtime,
//    data, broker...) is reported at once, never retried.
//  * Never change an argument's array: build and return a new one.
//  * Failures are thrown (InterpreterError; an ArrayError thrown by the array
//    library is taken as its TensorError variant).
// ---------------------------------------------------------------------------
//
// Errors of this library: registry operations do not fail (except
// std::bad_alloc).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zir/value/value.h"

namespace zir {

class ZirInterpreter;

using BuiltinHandler = Value (*)(ZirInterpreter& interpreter, std::span<const Value> arguments);

// One row of a family's registration table.
struct BuiltinEntry {
  std::string_view name;  // upper case, e.g. "CUM", "_SECTION_BEGIN"
  BuiltinHandler handler;
};

class FunctionRegistry {
 public:
  // Files the handler under the name, replacing an earlier handler of the
  // same name (the later family wins).
  void insert(std::string_view name, BuiltinHandler handler);
  void insert_all(std::span<const BuiltinEntry> entries);

  // The handler filed under exactly this (upper-case) key, or null.
  BuiltinHandler find(std::string_view key) const noexcept;
  // The handler for a call's name as written: the name is upper-cased (full
  // Unicode upper-casing; a name that would not become plain ASCII matches
  // nothing) and looked up. Null when there is none.
  BuiltinHandler lookup(std::string_view called_name) const;

  std::size_t size() const noexcept { return handlers_.size(); }
  bool empty() const noexcept { return handlers_.empty(); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, BuiltinHandler, NameHash, std::equal_to<>> handlers_;
};

// FUNCTION_REGISTRY: the process-wide registry, built on first use.
const FunctionRegistry& function_registry();

// Fills a registry with every built-in family, in the fixed family order.
void build_function_registry(FunctionRegistry& registry);

}  // namespace zir
