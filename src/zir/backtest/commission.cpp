/*
 * Prices a fill under one of three rules, each a small immutable model that holds nothing but its
 * amount. make_commission_model picks the model from the mode number, and calc_commission builds
 * one, prices one fill and drops it. A caller with many fills can keep the model, since no state
 * passes between them.
 */
#include "zir/backtest/commission.h"

#include "zir/error/interpreter_error.h"

namespace zir {
namespace commission_detail {

class FractionOfValue final : public CommissionModel {
 public:
  explicit FractionOfValue(double amount) : amount_(amount) {}
  double fill_commission(const Instrument& instrument, double units, double price) const override {
    double point_value = 1;
    if (instrument.is_futures()) {
      if (!instrument.point_value) {
        throw InterpreterError::runtime("Point value not specified for futures contract: " + instrument.symbol);
      }
      point_value = *instrument.point_value;
    }
    // For a futures contract with point value 50, an amount of 0.001 on 2 units at 5000 costs
    // 0.001 x 2 x 5000 x 50 = 500.
    return amount_ * units * price * point_value;
  }
  // With a point value of 1 each unit adds amount_ x price, so two non-negative factors suffice; a
  // NaN in either gives false.
  bool non_decreasing_in_units(double price) const override { return amount_ >= 0 && price >= 0; }

 private:
  double amount_;
};

class PerFill final : public CommissionModel {
 public:
  explicit PerFill(double amount) : amount_(amount) {}
  double fill_commission(const Instrument&, double, double) const override { return amount_; }
  // Units do not enter the cost, so this holds even for a negative amount.
  bool non_decreasing_in_units(double) const override { return true; }

 private:
  double amount_;
};

class PerUnit final : public CommissionModel {
 public:
  explicit PerUnit(double amount) : amount_(amount) {}
  double fill_commission(const Instrument&, double units, double) const override { return amount_ * units; }
  bool non_decreasing_in_units(double) const override { return amount_ >= 0; }

 private:
  double amount_;
};

}  // namespace commission_detail

std::shared_ptr<const CommissionModel> make_commission_model(std::uint64_t mode, double amount) {
  switch (mode) {
    case 0: throw InterpreterError::runtime("Commission table unsupported now");
    case 1: return std::make_shared<commission_detail::FractionOfValue>(amount);
    case 2: return std::make_shared<commission_detail::PerFill>(amount);
    case 3: return std::make_shared<commission_detail::PerUnit>(amount);
    default: throw InterpreterError::runtime("Invalid commission mode");
  }
}

double calc_commission(std::uint64_t mode, const Instrument& instrument, double amount, double units, double price) {
  return make_commission_model(mode, amount)->fill_commission(instrument, units, price);
}

}  // namespace zir
