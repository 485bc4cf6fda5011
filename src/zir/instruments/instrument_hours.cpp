#include "zir/instruments/instrument_hours.h"

namespace zir {

std::optional<std::string> session_zone(const Ticker& ticker, const std::optional<std::string>& request_zone) {
  if (request_zone) return request_zone;
  return get_contract_timezone(ticker);
}

}  // namespace zir
