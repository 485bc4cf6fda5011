// libFuzzer target for the chart-data API's split answer as the split
// history reads it: any body must end in splits or an AppError, never a
// crash or a sanitizer report. Splits that read are in time order with a
// finite ratio other than 1, and each becomes an engine action whose id
// names its ticker.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "app/live/corporate_actions/corporate_actions.h"
#include "app/shell/app_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  quenlor::codec::JsonValue answer;
  try {
    answer = quenlor::codec::JsonValue::parse(text);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  static const zir::Ticker kTicker = zir::FutuSecurity{zir::FutuMarket::US, "AAPL", std::nullopt};
  try {
    const auto splits = quenlor::app::parse_yahoo_splits(kTicker, answer);
    for (std::size_t i = 0; i < splits.size(); ++i) {
      if (!std::isfinite(splits[i].ratio) || splits[i].ratio == 1) std::abort();
      if (i > 0 && splits[i].effective_at < splits[i - 1].effective_at) std::abort();
      const zir::CorporateAction action = splits[i].to_zir();
      if (!action.id || action.id->rfind("US.AAPL:", 0) != 0) std::abort();
    }
  } catch (const quenlor::app::AppError&) {
  }
  return 0;
}
