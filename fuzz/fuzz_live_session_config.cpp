// What a live session start reads from the view: its configuration as JSON
// text, through the parameter reader, the capital denomination, the ticker
// list, the daily loss limit and the collateral policy. Checks: a reader
// fails only with its own error (AppError), never otherwise; a parsed
// configuration holds the invariants its validation promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/live/supervisor/capital_denomination.h"
#include "app/live/supervisor/live_params.h"
#include "app/shell/app_error.h"
#include "common/codec/json_value_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  codec::JsonValue cfg;
  try {
    cfg = codec::JsonValue::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  try {
    const app::LiveParams p = app::parse_live_params(cfg);
    if (!(std::isfinite(p.allocated_capital) && p.allocated_capital > 0)) std::abort();
    if (!(std::isfinite(p.max_loss) && p.max_loss > 0 && p.max_loss <= p.allocated_capital)) std::abort();
    if (p.account && p.account->empty()) std::abort();
    if (p.auction_safety_margin_seconds < 0) std::abort();
  } catch (const app::AppError&) {
  }
  try {
    const auto denomination = app::CapitalDenomination::from_ds_cfg(cfg);
    const auto currency = denomination.effective_capital_currency().first;
    if (denomination.capital_currency && denomination.capital_currency->empty()) std::abort();
    (void)currency;
  } catch (const app::AppError&) {
  }
  try {
    for (const auto& symbol : app::explicit_ticker_symbols_from_ds_cfg(cfg)) {
      if (symbol.empty() || symbol.front() == '$') std::abort();
    }
    (void)app::resolve_max_daily_loss_percent(cfg, "MaxDailyLossPercent = 3;");
    (void)app::default_outside_rth(cfg);
  } catch (const app::AppError&) {
  }
  try {
    const std::vector<std::pair<zir::Ticker, zir::Ticker>> pairs = {
        {zir::Ticker::symbol("SYM"), zir::Ticker::symbol("SYM")}};
    (void)app::execution_collateral_policy(cfg, pairs);
  } catch (const app::AppError&) {
  }
  return 0;
}
