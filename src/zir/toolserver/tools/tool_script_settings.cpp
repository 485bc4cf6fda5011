/*
 * Builds the script in two passes: the settings block goes in first, then the financing is applied
 * to that result. The second pass replaces effective_script alone; the other prepared fields stay
 * as prepare_loaded_script left them.
 */
#include "zir/toolserver/tools/tool_script_settings.h"

#include "zir/toolserver/tools/leverage_settings.h"

namespace zir::toolserver {

PreparedBacktestScript prepare_tool_script(std::string_view script, const BacktestScriptSettings& settings,
                                           bool portfolio, const StockFinancing& financing) {
  PreparedBacktestScript prepared = prepare_loaded_script(script, settings, portfolio);
  prepared.effective_script =
      apply_leverage_settings(prepared.effective_script, financing.leverage, financing.margin_rate,
                              financing.long_maintenance_margin, financing.short_maintenance_margin);
  return prepared;
}

}  // namespace zir::toolserver
