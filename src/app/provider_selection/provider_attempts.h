#pragma once
// The market-data providers a bar request may use, in the order to try
// them: the TWS bridge, the Futu bridge and the maker's data service.
//
// provider_attempts: a requested name (trimmed of Unicode white space,
// ASCII lower-cased) of "tws" or "futu" is that provider alone, whatever is
// connected; absent, blank or "auto" leave the choice to the rules below,
// and so do "vesko" and "yahoo", which add the data service first for
// daily bars (an intraday request ignores them). Daily bars: the data
// service, then each connected broker (TWS before Futu). Intraday bars: the
// connected brokers, Futu first for a Hong Kong symbol.
//
// Errors are values: "Unsupported provider: {name}" (the normalised name),
// "Intraday bar sizes require IB TWS or Futu OpenD to be connected".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quenlor::app::provider_selection {

enum class ProviderChoice : std::uint8_t { Tws = 0, Futu = 1, Vesko = 2 };

// "Tws", "Futu", "Vesko": the name log lines and collected errors use.
std::string_view debug_name(ProviderChoice choice) noexcept;
// "tws", "futu", "vesko": the name passed on (payloads, ticker resolution).
std::string_view source_name(ProviderChoice choice) noexcept;

struct ProviderAttemptRequest {
  std::optional<std::string_view> requested_provider;
  bool intraday = false;
  bool hk_symbols = false;
  bool tws_available = false;
  bool futu_available = false;
};

inline constexpr std::string_view kIntradayNeedsBroker =
    "Intraday bar sizes require IB TWS or Futu OpenD to be connected";

// The ordered list (one to three distinct choices), or the error text.
using ProviderAttempts = std::variant<std::vector<ProviderChoice>, std::string>;
ProviderAttempts provider_attempts(const ProviderAttemptRequest& request);

// A live chart's reordering: every Futu entry first, the others in their
// order (a stable sort).
void prioritize_futu_provider(std::vector<ProviderChoice>& choices);

}  // namespace quenlor::app::provider_selection
