#include "zir/accounting/accounting_records.h"

#include <cmath>

#include "zir/capital/option_reading.h"
#include "zir/error/interpreter_error.h"

namespace zir {
namespace {

// Not a mode charging accepts: the first charge reports the bad option
// instead of a mode it never named.
constexpr std::uint8_t kRefusedMode = 0;

}  // namespace

LiveCommissionModel LiveCommissionModel::from_context(const ZirContext& context) {
  LiveCommissionModel model{2, 0};  // a script that sets nothing is charged nothing
  try {
    if (const auto mode = read_count_option(context, "CommissionMode")) {
      model.mode = *mode <= 255 ? static_cast<std::uint8_t>(*mode) : kRefusedMode;
    }
  } catch (const InterpreterError&) {
    model.mode = kRefusedMode;  // negative or not a whole number
  }
  model.amount = read_real_option(context, "CommissionAmount").value_or(0);
  return model;
}

double LiveCommissionModel::charge(bool first_fill, double qty, double price, double point_value) const {
  if (!std::isfinite(amount) || amount < 0) throw InterpreterError::runtime("invalid modeled commission");
  switch (mode) {
    case 1: return ((qty * price) * point_value) * amount;
    case 2: return first_fill ? amount : 0;
    case 3: return qty * amount;
    default: throw InterpreterError::runtime("unsupported commission model");
  }
}

}  // namespace zir
