#pragma once
// Commission rules: what one fill costs, chosen by the run's CommissionMode.
//
//   mode  rule                            one fill of `units` at `price`
//   0     commission table                not supported
//   1     fraction of traded value        amount x units x price x point value
//   2     fixed amount per fill           amount
//   3     amount per unit                 amount x units
//
// In mode 1 the amount is a plain fraction (0.001 is a tenth of a percent);
// the point value is the contract multiplier for futures, 1 otherwise.
//
// Errors: InterpreterError Runtime "Commission table unsupported now" (mode
// 0), "Invalid commission mode" (above 3), and from mode 1 on a futures
// contract without a multiplier "Point value not specified for futures
// contract: {ticker}".
#include <cstdint>
#include <memory>

#include "zir/capital/instrument.h"

namespace zir {

class CommissionModel {
 public:
  virtual ~CommissionModel() = default;
  virtual double fill_commission(const Instrument& instrument, double units, double price) const = 0;
  // Whether a stock-like fill at `price` never costs less for more units
  // (false when that is not known), which lets sizing take the largest
  // count at once when the money covers it.
  virtual bool non_decreasing_in_units(double price) const = 0;
};

std::shared_ptr<const CommissionModel> make_commission_model(std::uint64_t mode, double amount);

// One fill under `mode` and `amount`.
double calc_commission(std::uint64_t mode, const Instrument& instrument, double amount, double units, double price);

}  // namespace zir
