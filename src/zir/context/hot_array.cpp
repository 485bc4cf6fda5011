// Element assignment to array variables through the editable HotArray form.
#include <string>

#include "zir/context/column_ops.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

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

void ZirContext::set_array_variable_at_index(const PrehashedName& key, std::size_t index, const Value& value) {
  // Resolves the name once: the slot set_variable would write (the innermost
  // scope's own variable, or the global) and the value get_variable reads
  // (that slot, else the global a scope falls back to).
  const bool global = scopes_.empty() || scopes_.back().global_names.contains(key);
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
    if (global && current_ticker_text_) {
      // Keep the per-ticker record of the global in step with it.
      Value* recorded = nullptr;
      if (auto per_name = ticker_globals_.find(key); per_name != ticker_globals_.end()) {
        if (auto entry = per_name->second.find(current_ticker_key()); entry != per_name->second.end()) {
          recorded = &entry->second;
        }
      }
      HotArray* recorded_hot = recorded != nullptr ? recorded->get_if<HotArray>() : nullptr;
      write.apply(hot);
      if (recorded_hot != nullptr && write.fits(*recorded_hot)) {
        write.apply(*recorded_hot);
      } else {
        set_variable(key, Value(hot));
      }
      return;
    }
    write.apply(hot);
    return;
  }

  HotArray hot = current->is(ValueKind::Array) ? make_hot(*current->get_if<Array>()) : *current->get_if<HotArray>();
  ElementWrite(hot, index, value).apply(hot);
  set_variable(key, Value(std::move(hot)));
}

Value ZirContext::dehot_array(const Value& value) {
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
