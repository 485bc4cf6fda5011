/*
 * Adds stock financing options to a script after checking their ranges. apply_leverage_settings
 * validates all four values before it touches the text, then takes one of two routes: with a
 * leverage it delegates to apply_leverage_with_maintenance, and without one it appends a SetOption
 * line for each value present.
 */
#include "zir/toolserver/tools/leverage_settings.h"

#include <cmath>

#include "common/float_text.h"
#include "zir/error/interpreter_error.h"
#include "zir/runs/leverage.h"
#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/tools/backtest_settings.h"

namespace zir::toolserver {
namespace leverage_settings_detail {

// The leading newline starts a fresh line even if the script ends without one, so the option
// cannot be swallowed by a trailing comment.
void append_line(std::string& out, std::string_view name, double value) {
  out += "\nSetOption(\"";
  out += name;
  out += "\", ";
  append_zir_real(out, value);
  out += ");\n";
}

}  // namespace leverage_settings_detail

void validate_leverage_args(std::optional<double> leverage, std::optional<double> margin_rate) {
  if (leverage && !(std::isfinite(*leverage) && *leverage > 0.0)) throw ToolError("leverage must be positive and finite");
  if (margin_rate && !(std::isfinite(*margin_rate) && *margin_rate >= 0.0)) {
    throw ToolError("margin_rate must be nonnegative and finite");
  }
}

// Zero is allowed for both sides, yet a short value above zero must exceed 100: 130 passes, 50 and
// 100 do not.
void validate_maintenance_args(std::optional<double> long_maintenance_margin,
                               std::optional<double> short_maintenance_margin) {
  if (long_maintenance_margin && !(std::isfinite(*long_maintenance_margin) && *long_maintenance_margin >= 0.0 &&
                                   *long_maintenance_margin <= 100.0)) {
    throw ToolError("long_maintenance_margin must be finite and between 0 and 100");
  }
  if (short_maintenance_margin &&
      !(std::isfinite(*short_maintenance_margin) &&
        (*short_maintenance_margin == 0.0 || *short_maintenance_margin > 100.0))) {
    throw ToolError("short_maintenance_margin must be finite and either zero or greater than 100");
  }
}

std::string apply_leverage_settings(std::string_view script, std::optional<double> leverage,
                                    std::optional<double> margin_rate, std::optional<double> long_maintenance_margin,
                                    std::optional<double> short_maintenance_margin) {
  validate_leverage_args(leverage, margin_rate);
  validate_maintenance_args(long_maintenance_margin, short_maintenance_margin);
  if (leverage) {
    try {
      // Absent maintenance margins become 25 and 130 here, whereas an absent margin rate is handed
      // on as absent.
      return apply_leverage_with_maintenance(script, *leverage, margin_rate, long_maintenance_margin.value_or(25.0),
                                             short_maintenance_margin.value_or(130.0));
    } catch (const InterpreterError& error) {
      throw ToolError(error.text());
    }
  }
  // Without a leverage no defaults are filled in, so a call with no values at all returns the
  // script unchanged.
  std::string out(script);
  if (margin_rate) leverage_settings_detail::append_line(out, "MarginRate", *margin_rate);
  if (long_maintenance_margin) {
    leverage_settings_detail::append_line(out, "LongMaintenanceMargin", *long_maintenance_margin);
  }
  if (short_maintenance_margin) {
    leverage_settings_detail::append_line(out, "ShortMaintenanceMargin", *short_maintenance_margin);
  }
  return out;
}

}  // namespace zir::toolserver
