#include "zir/doctor/classification.h"

#include <string>

#include "zir/doctor/syntax_helpers.h"

namespace zir::doctor {

FunctionClass classify_function(std::string_view name) {
  const std::string upper = ascii_upper(name);
  if (upper == "REF") return FunctionClass::RefShift;
  if (upper == "ZIG" || upper == "PEAK" || upper == "TROUGH" || upper == "PEAKBARS" || upper == "TROUGHBARS") {
    return FunctionClass::Repaint;
  }
  if (upper == "ENDVALUE" || upper == "LASTVALUE" || upper == "SELECTEDVALUE") return FunctionClass::WholeSeries;
  return FunctionClass::PassThrough;
}

}  // namespace zir::doctor
