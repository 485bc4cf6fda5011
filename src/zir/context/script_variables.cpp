// The variables part of a run's context: scopes, globals (also per ticker),
// static variables, user functions, script objects, and element writes to
// array variables through the editable HotArray form.
#include "zir/context/script_variables.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/ascii_case.h"
#include "zir/context/column_ops.h"
#include "zir/error/interpreter_error.h"
#include "zir/parser/unicode.h"
#include "zir/value/zir_object.h"

namespace zir {
namespace {

std::string upper(std::string_view name) { return quenlor::ascii_upper(name); }
// Static variable names are matched in any letter case of any alphabet, with
// the full lower-casing that unifies the spellings of a script's identifiers.
std::string lower(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? quenlor::ascii_lower(name) : unicode::to_lower(name);
}

using context_detail::type_error;

bool holds_floats(DType dtype) { return dtype == DType::F32 || dtype == DType::F64; }
bool holds_integers(DType dtype) { return dtype == DType::U8 || dtype == DType::I64; }

// The editable form of a rank-1 array: floats as f64, integers as i64.
HotArray make_hot(const Array& array) {
  if (!holds_floats(array.dtype()) && !holds_integers(array.dtype())) throw type_error("Unsupported dtype");
  if (array.rank() != 1) {
    throw InterpreterError(ArrayError(ArrayErrorKind::ShapeMismatch,
                                      "expected a rank-1 array, got rank " + std::to_string(array.rank())));
  }
  HotArray hot;
  hot.device = array.device();
  if (holds_floats(array.dtype())) {
    hot.dtype = DType::F64;
    hot.values_f = array.to_f64_vector();
  } else {
    hot.dtype = DType::I64;
    hot.values_i = array.to_i64_vector();
  }
  return hot;
}

// One checked element write: every check comes before the write.
class ElementWrite {
 public:
  ElementWrite(const HotArray& target, std::size_t index, const Value& value) : index_(index) {
    floats_ = holds_floats(target.dtype);
    if (!floats_ && !holds_integers(target.dtype)) throw type_error("Unsupported dtype");
    const std::size_t length = floats_ ? target.values_f.size() : target.values_i.size();
    if (index >= length) {
      throw InterpreterError::runtime("Index " + std::to_string(index) + " out of bounds for array of length " +
                                      std::to_string(length));
    }
    if (const std::int64_t* integer = value.get_if<std::int64_t>()) {
      integer_ = *integer;
      number_ = static_cast<double>(*integer);
    } else if (const double* number = value.get_if<double>(); number != nullptr && floats_) {
      number_ = *number;
    } else {
      throw type_error("Unsupported dtype");
    }
  }

  // Applies the write to an array of the same kind and length.
  void apply(HotArray& target) const {
    if (floats_) {
      target.values_f[index_] = number_;
    } else {
      target.values_i[index_] = integer_;
    }
  }

  // Whether `other` has the kind and length of the checked target.
  bool fits(const HotArray& other) const {
    return floats_ ? holds_floats(other.dtype) && index_ < other.values_f.size()
                   : holds_integers(other.dtype) && index_ < other.values_i.size();
  }

 private:
  std::size_t index_;
  bool floats_ = false;
  std::int64_t integer_ = 0;
  double number_ = 0.0;
};

}  // namespace

// --- Scopes and variables -----------------------------------------------------

void ScriptVariables::push_scope(NameSet global_names) {
  push_shared_scope(std::make_shared<const NameSet>(std::move(global_names)));
}

void ScriptVariables::push_shared_scope(std::shared_ptr<const NameSet> global_names) {
  scopes_.push_back(LocalScope{VariableMap{}, std::move(global_names), VersionStamp{}});
}

std::optional<VariableMap> ScriptVariables::pop_scope() {
  if (scopes_.empty()) return std::nullopt;
  VariableMap variables = std::move(scopes_.back().variables);
  scopes_.pop_back();
  return variables;
}

const Value* ScriptVariables::get(const PrehashedName& key) const {
  // One hash of the name serves every map consulted.
  if (!scopes_.empty()) {
    const LocalScope& scope = scopes_.back();
    if (!scope.global_names->contains(key)) {
      if (auto found = scope.variables.find(key); found != scope.variables.end()) return &found->second;
    }
  }
  auto found = globals_.find(key);
  return found == globals_.end() ? nullptr : &found->second;
}

void ScriptVariables::set(const PrehashedName& key, Value value, const PrehashedName* ticker) {
  const std::string_view name = key.text;
  // An object lives as long as the variable that holds its key. Only the
  // variable being overwritten releases its object: a local or parameter that
  // shares its name with a global must not take the global's object with it.
  auto release_object_held_by = [this](const Value& old) {
    if (const ObjectRef* ref = old.get_if<ObjectRef>()) {
      if (auto found = objects_.find(ref->key); found != objects_.end()) objects_.erase(found);
    }
  };

  if (!scopes_.empty() && !scopes_.back().global_names->contains(key)) {
    VariableMap& locals = scopes_.back().variables;
    if (auto found = locals.find(key); found != locals.end()) {
      release_object_held_by(found->second);
      found->second = std::move(value);
    } else {
      locals.emplace(std::string(name), std::move(value));
      scopes_.back().version.renew();
    }
    return;
  }

  if (ticker != nullptr) {
    auto per_name = ticker_globals_.find(key);
    if (per_name == ticker_globals_.end()) per_name = ticker_globals_.emplace(std::string(name), NameMap<Value>{}).first;
    NameMap<Value>& by_ticker = per_name->second;
    auto slot = by_ticker.find(*ticker);
    if (slot != by_ticker.end()) {
      release_object_held_by(slot->second);
      slot->second = value;
    } else {
      by_ticker.emplace(std::string(ticker->text), value);
    }
  }

  if (auto found = globals_.find(key); found != globals_.end()) {
    release_object_held_by(found->second);
    found->second = std::move(value);
  } else {
    globals_.emplace(std::string(name), std::move(value));
  }
}

VariablePlace ScriptVariables::place(const PrehashedName& key, const PrehashedName* ticker) {
  VariablePlace place;
  const bool scoped = !scopes_.empty() && !scopes_.back().global_names->contains(key);
  if (scoped) {
    VariableMap& locals = scopes_.back().variables;
    if (auto found = locals.find(key); found != locals.end()) {
      place.read = place.write = &found->second;
      return place;
    }
  }
  auto found = globals_.find(key);
  if (found == globals_.end()) return place;
  place.read = &found->second;
  if (scoped) return place;  // set() would add a local
  place.write = place.read;
  place.global = true;
  if (ticker != nullptr) {
    if (auto per_name = ticker_globals_.find(key); per_name != ticker_globals_.end()) {
      if (auto entry = per_name->second.find(*ticker); entry != per_name->second.end()) place.record = &entry->second;
    }
  }
  return place;
}

// --- Static variables ---------------------------------------------------------------

const Value* ScriptVariables::static_var(std::string_view name) const {
  auto found = static_vars_.find(lower(name));
  return found == static_vars_.end() ? nullptr : &found->second;
}

void ScriptVariables::set_static_var(std::string_view name, Value value) {
  static_vars_.insert_or_assign(lower(name), std::move(value));
}

void ScriptVariables::remove_static_vars(std::string_view pattern) {
  const std::string key = lower(pattern);
  if (!key.empty() && key.back() == '*') {
    const std::string_view prefix = std::string_view(key).substr(0, key.size() - 1);
    std::erase_if(static_vars_, [prefix](const auto& entry) { return entry.first.starts_with(prefix); });
    return;
  }
  if (auto found = static_vars_.find(key); found != static_vars_.end()) static_vars_.erase(found);
}

// --- User functions -----------------------------------------------------------------

void ScriptVariables::register_function(std::string_view name, UserFunction function) {
  functions_.insert_or_assign(upper(name), std::make_shared<const UserFunction>(std::move(function)));
  functions_version_.renew();
}

std::shared_ptr<const UserFunction> ScriptVariables::get_function(std::string_view name) const {
  auto found = functions_.find(upper(name));
  return found == functions_.end() ? nullptr : found->second;
}

// --- Script objects -------------------------------------------------------------------

std::string ScriptVariables::store_object(const ObjectHandle& object) {
  std::string name = object->lock()->name();
  std::string key;
  if (name.starts_with('*')) {
    key = std::move(name);
  } else {
    key = std::move(name);
    key.push_back('_');
    key.append(std::to_string(object_counter_));
  }
  if (objects_.contains(key)) return key;
  ++object_counter_;
  objects_.emplace(key, object);
  return key;
}

std::string ScriptVariables::store_global_object(const ObjectHandle& object, std::string name) {
  if (auto found = objects_.find(name); found != objects_.end()) {
    found->second = object;
  } else {
    ++object_counter_;
    objects_.emplace(name, object);
  }
  return name;
}

ObjectHandle ScriptVariables::get_object(std::string_view key) const {
  auto found = objects_.find(key);
  return found == objects_.end() ? nullptr : found->second;
}


void ScriptVariables::set_array_element(const PrehashedName& key, std::size_t index, const Value& value,
                                        const PrehashedName* ticker) {
  // Resolves the name once: the slot set_variable would write (the innermost
  // scope's own variable, or the global) and the value get_variable reads
  // (that slot, else the global a scope falls back to).
  const bool global = scopes_.empty() || scopes_.back().global_names->contains(key);
  VariableMap& target = global ? globals_ : scopes_.back().variables;
  Value* slot = nullptr;
  if (auto found = target.find(key); found != target.end()) slot = &found->second;
  const Value* current = slot;
  if (current == nullptr && !global) {
    if (auto found = globals_.find(key); found != globals_.end()) current = &found->second;
  }
  if (current == nullptr || (!current->is(ValueKind::Array) && !current->is(ValueKind::HotArray))) {
    throw type_error("Variable is not an array");
  }

  // A loop of element writes edits the lists in place: no copy per element.
  if (slot != nullptr && slot->is(ValueKind::HotArray)) {
    HotArray& hot = *slot->get_if<HotArray>();
    const ElementWrite write(hot, index, value);
    if (global && ticker != nullptr) {
      // Keep the per-ticker record of the global in step with it.
      Value* recorded = nullptr;
      if (auto per_name = ticker_globals_.find(key); per_name != ticker_globals_.end()) {
        if (auto entry = per_name->second.find(*ticker); entry != per_name->second.end()) {
          recorded = &entry->second;
        }
      }
      HotArray* recorded_hot = recorded != nullptr ? recorded->get_if<HotArray>() : nullptr;
      write.apply(hot);
      if (recorded_hot != nullptr && write.fits(*recorded_hot)) {
        write.apply(*recorded_hot);
      } else {
        set(key, Value(hot), ticker);
      }
      return;
    }
    write.apply(hot);
    return;
  }

  HotArray hot = current->is(ValueKind::Array) ? make_hot(*current->get_if<Array>()) : *current->get_if<HotArray>();
  ElementWrite(hot, index, value).apply(hot);
  set(key, Value(std::move(hot)), ticker);
}

Value ScriptVariables::dehot_array(const Value& value) {
  if (const Array* array = value.get_if<Array>()) return Value(*array);
  const HotArray* hot = value.get_if<HotArray>();
  if (hot == nullptr) throw type_error("Expected array value");
  try {
    if (holds_floats(hot->dtype)) {
      return Value(Array::from_span<double>(hot->values_f, Shape::vector(hot->values_f.size())).cast(hot->dtype));
    }
    if (holds_integers(hot->dtype)) {
      return Value(
          Array::from_span<std::int64_t>(hot->values_i, Shape::vector(hot->values_i.size())).cast(hot->dtype));
    }
  } catch (const ArrayError& error) {
    throw InterpreterError(error);
  }
  throw type_error("Unsupported dtype");
}

}  // namespace zir
