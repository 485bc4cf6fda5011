/*
 * Checks every number before any text is built, so bad input throws instead of giving a partial
 * script, then copies the script and adds one SetOption line per value through a small helper.
 */
#include "zir/runs/leverage.h"

#include <algorithm>
#include <cmath>

#include "zir/error/interpreter_error.h"
#include "zir/parser/expression_source.h"

namespace zir {
namespace leverage_detail {

// The name goes between the quotes unescaped, so it must hold no quote or backslash.
void append_option(std::string& out, std::string_view name, double value) {
  out += "SetOption(\"";
  out += name;
  out += "\", ";
  expression_source::append_real_literal(out, value);
  out += ");\n";
}

}  // namespace leverage_detail

std::string apply_leverage_with_maintenance(std::string_view script, double leverage, std::optional<double> margin_rate,
                                            double long_maintenance_margin, double short_maintenance_margin) {
  const bool long_ok = std::isfinite(long_maintenance_margin) && long_maintenance_margin >= 0.0 &&
                       long_maintenance_margin <= 100.0;
  // Exactly 100 is refused, while 0 passes.
  const bool short_ok =
      std::isfinite(short_maintenance_margin) && (short_maintenance_margin == 0.0 || short_maintenance_margin > 100.0);
  if (!long_ok || !short_ok) throw InterpreterError::runtime("Invalid long/short maintenance margin");
  if (!(std::isfinite(leverage) && leverage > 0.0)) throw InterpreterError::runtime("Leverage must be positive and finite");
  if (margin_rate && !(std::isfinite(*margin_rate) && *margin_rate >= 0.0)) {
    throw InterpreterError::runtime("Margin rate must be nonnegative and finite");
  }

  // Leverage below 1 keeps the account margin at 100: 0.5 gives AccountMargin 100,
  // PositionSizeMultiplier 0.5 and ShortMargin 200.
  const double account_margin = 100.0 / std::max(leverage, 1.0);
  const double short_margin = account_margin + 100.0;
  std::string out(script);
  // The leading newlines keep the options off the script's last line, which may lack a line end or
  // be a // comment that would swallow them.
  out += "\n\n// Quenlor stock/ETF leverage (entry sizing; not daily rebalancing).\n";
  leverage_detail::append_option(out, "AccountMargin", account_margin);
  leverage_detail::append_option(out, "PositionSizeMultiplier", leverage);
  leverage_detail::append_option(out, "ShortMargin", short_margin);
  leverage_detail::append_option(out, "LongMaintenanceMargin", long_maintenance_margin);
  leverage_detail::append_option(out, "ShortMaintenanceMargin", short_maintenance_margin);
  if (margin_rate) leverage_detail::append_option(out, "MarginRate", *margin_rate);
  return out;
}

}  // namespace zir
