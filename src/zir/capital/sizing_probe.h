#pragma once
// What the minimum-capital estimate needs to know of one instrument after a
// strategy script has run on it (filled by the backtester's capital probe).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "zir/market/ticker.h"

namespace zir {

struct InstrumentSizingProbe {
  Ticker ticker;
  double last_close = 0.0;               // close of the reference bar
  std::size_t bar_count = 0;             // number of close values
  std::optional<std::string> last_date;  // RFC 3339 (UTC) of the reference bar
  // Present together: the script's size and sizing method (0 to 4) at the
  // reference bar.
  std::optional<double> position_size;
  std::optional<std::uint8_t> position_size_method;
  std::size_t buy_bars = 0;    // finite, non-zero Buy values
  std::size_t short_bars = 0;  // finite, non-zero Short values
};

}  // namespace zir
