/*
 * Answers both zone questions from get_contract_timezone, except that a zone already used for the
 * request takes precedence when sessions are cut.
 */
#include "zir/instruments/instrument_hours.h"

#include "zir/instruments/currency_timezone.h"

namespace zir {

std::optional<std::string> request_zone(const Ticker& ticker) { return get_contract_timezone(ticker); }

std::optional<std::string> session_zone(const Ticker& ticker, const std::optional<std::string>& request_zone) {
  if (request_zone) return request_zone;
  return get_contract_timezone(ticker);
}

}  // namespace zir
