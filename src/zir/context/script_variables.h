#pragma once
// ScriptVariables: the part of a run's context that holds what a script
// names: the scopes of user-function calls, the global variables (also per
// ticker), static variables, user functions and script objects.
//
// Names: variables and object keys compare byte for byte (the parser has
// already made the spelling of each identifier uniform); user-function names
// match in ASCII upper case and static-variable names in ASCII lower case.
//
// Errors: set_array_variable_at_index and dehot_array throw InterpreterError
// (texts at each); everything else cannot fail. Pointers returned by lookups
// stay valid until the variables next change.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zir/context/name_hash.h"
#include "zir/context/user_function.h"
#include "zir/context/version_stamp.h"
#include "zir/value/value.h"

namespace zir {

using VariableMap = NameMap<Value>;

// One call of a user function.
struct LocalScope {
  VariableMap variables;  // the call's locals, parameters included
  // Read and written in the global variables instead; never null. Shared,
  // not copied: a script's functions may see hundreds of outer names.
  std::shared_ptr<const NameSet> global_names;
  // Renewed when the scope is made and whenever a local is added to it (a
  // new local hides the global of its name).
  VersionStamp version;
};

// Where a name lies now: what get() would read, where set() would write an
// existing variable, and (for a global while a ticker is current) its
// per-ticker record. Null where there is no such variable yet. The pointers
// stay good while ScriptVariables::version() and the ticker are unchanged.
struct VariablePlace {
  Value* read = nullptr;
  Value* write = nullptr;
  Value* record = nullptr;
  bool global = false;
};

// Global variables recorded per ticker: name -> ticker display text -> value.
using TickerGlobals = NameMap<NameMap<Value>>;

class ScriptVariables {
 public:
  // --- Scopes and variables ------------------------------------------------
  // A new innermost scope with no variables. The names must stay alive and
  // unchanged until the scope is popped.
  void push_scope(NameSet global_names);
  void push_shared_scope(std::shared_ptr<const NameSet> global_names);
  // Removes the innermost scope and returns its variables; nothing (and no
  // change) without a scope.
  std::optional<VariableMap> pop_scope();
  std::size_t scope_depth() const noexcept { return scopes_.size(); }

  // The innermost scope's variable (unless the name is declared global
  // there), else the global one; enclosing scopes are never consulted. Null
  // when neither holds the name.
  const Value* get(const PrehashedName& name) const;
  // Stores in the innermost scope, or in the globals without a scope or for
  // a name declared global (then also recorded under `ticker`, the current
  // ticker's display text, when there is one). When the name's current value
  // is an ObjectRef, that object is removed from the object store first.
  void set(const PrehashedName& name, Value value, const PrehashedName* ticker);

  // Writes one element of an array variable. The first write turns an Array
  // into a HotArray: f32/f64 arrays as f64 in values_f, u8/i64 arrays as i64
  // in values_i; later writes edit the lists. An Integer goes into either
  // kind, a Double only into a float one. Throws TypeError "Variable is not
  // an array" (missing or not an array), TypeError "Unsupported dtype" (other
  // element types, other value kinds, a Double into an integer array),
  // Runtime "Index {i} out of bounds for array of length {n}", and the array
  // error of a read-out (an array that is not rank 1).
  void set_array_element(const PrehashedName& name, std::size_t index, const Value& value,
                         const PrehashedName* ticker);
  // An Array unchanged (shared); a HotArray rebuilt as an Array of its dtype.
  // Throws TypeError "Unsupported dtype" or "Expected array value".
  static Value dehot_array(const Value& value);

  // Where the name lies for get() and set() (see VariablePlace).
  VariablePlace place(const PrehashedName& name, const PrehashedName* ticker);
  // Changes whenever a place found by place() may no longer be where get()
  // and set() go: a scope pushed or popped, a local added to the innermost
  // scope, the global tables handed out for rewriting. Two numbers: the
  // innermost scope's (0 without one) and the globals'.
  std::uint64_t scope_version() const noexcept { return scopes_.empty() ? 0 : scopes_.back().version.value(); }
  std::uint64_t globals_version() const noexcept { return globals_version_.value(); }

  const VariableMap& globals() const noexcept { return globals_; }
  // Calls visit(const Value&) for every value held: the locals of every
  // scope, the globals, the per-ticker records and the static variables.
  template <class Visit>
  void for_each_value(Visit&& visit) const {
    for (const LocalScope& scope : scopes_) {
      for (const auto& [name, value] : scope.variables) visit(value);
    }
    for (const auto& [name, value] : globals_) visit(value);
    for (const auto& [name, records] : ticker_globals_) {
      for (const auto& [ticker, value] : records) visit(value);
    }
    for (const auto& [name, value] : static_vars_) visit(value);
  }
  const TickerGlobals& ticker_globals() const noexcept { return ticker_globals_; }
  // Every global value and every per-ticker record, for rewrites of the
  // whole run (trimming bars); writes through them skip the object
  // bookkeeping of set().
  VariableMap& globals_for_rewrite() noexcept {
    globals_version_.renew();
    return globals_;
  }
  TickerGlobals& ticker_globals_for_rewrite() noexcept {
    globals_version_.renew();
    return ticker_globals_;
  }

  // --- Static variables (names matched in lower case) --------------------
  const Value* static_var(std::string_view name) const;
  void set_static_var(std::string_view name, Value value);
  // "prefix*" removes every entry whose key starts with the lower-cased
  // prefix ("*" alone removes all); any other pattern at most the one entry.
  void remove_static_vars(std::string_view pattern);

  // --- User functions (names matched in upper case) ----------------------
  // Replaces an earlier function of the same name.
  void register_function(std::string_view name, UserFunction function);
  // Shared, so that a call keeps its body alive even if the body redefines
  // the function.
  std::shared_ptr<const UserFunction> get_function(std::string_view name) const;
  bool has_functions() const noexcept { return !functions_.empty(); }
  // Changes whenever a function is registered.
  std::uint64_t functions_version() const noexcept { return functions_version_.value(); }

  // --- Script objects -------------------------------------------------------
  // Files the object under "{name}_{counter}", or under its name when that
  // begins with "*"; an existing key keeps its object and is returned as is.
  std::string store_object(const ObjectHandle& object);
  // Files the object under exactly `name`, replacing any object there.
  std::string store_global_object(const ObjectHandle& object, std::string name);
  // Null when no object is filed under the key.
  ObjectHandle get_object(std::string_view key) const;
  std::uint64_t object_counter() const noexcept { return object_counter_; }

 private:
  std::vector<LocalScope> scopes_;
  VariableMap globals_;
  TickerGlobals ticker_globals_;
  VariableMap static_vars_;
  NameMap<std::shared_ptr<const UserFunction>> functions_;
  NameMap<ObjectHandle> objects_;
  std::uint64_t object_counter_ = 0;
  VersionStamp globals_version_;
  VersionStamp functions_version_;
};

}  // namespace zir
