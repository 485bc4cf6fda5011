/*
 * Translates the look-ahead a built-in declares in the catalogue into the doctor's own classes,
 * treating a name the catalogue does not hold like a built-in that declares none.
 */
#include "zir/doctor/classification.h"

#include "zir/functions/library/function_library.h"

namespace zir::doctor {

FunctionClass classify_function(std::string_view name) {
  const BuiltinSpec* spec = builtin_catalogue().find(name);
  if (spec == nullptr) return FunctionClass::PassThrough;
  switch (spec->look_ahead) {
    case LookAhead::RefShift: return FunctionClass::RefShift;
    case LookAhead::Repaint: return FunctionClass::Repaint;
    case LookAhead::WholeSeries: return FunctionClass::WholeSeries;
    case LookAhead::None: break;
  }
  return FunctionClass::PassThrough;
}

}  // namespace zir::doctor
