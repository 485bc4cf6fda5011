#pragma once
// The JSON records of the broker's contracts, orders, order states and
// executions: the one place their published names are fixed. Objects are
// nlohmann::json, whose keys are kept in ascending byte order ("trailStopPrice"
// before "trailingPercent"), and are written compactly by bridge_json_text.
// TWS's unset values pass as they are (1.7976931348623157e+308, 2147483647);
// a Decimal is its display text, "" when unset. Pure; no errors.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "twslink/api/records.h"

namespace twslink {

using Json = nlohmann::json;

Json contractToJson(const api::Contract& contract);
Json orderToJson(const api::Order& order);
Json orderStateToJson(const api::OrderState& state);
Json executionToJson(const api::Execution& execution);

// An account value as stored: a number when the whole text reads as one
// double by stream extraction ("100" -> 100.0, " 5" -> 5.0), else the text
// itself ("", "1,000", "5 ", "USD").
Json typedAccountValue(const std::string& text);

namespace UtilsNS {
// The 38 capitalised keys of a contract's details; "UnderConId" and
// "AggGroup" as decimal text, "" when unset.
Json contractDetailsJson(const api::ContractDetails& details);
}  // namespace UtilsNS

inline Json decimal_json(api::Decimal value) { return Json(api::decimalStringToDisplay(value)); }

// The compact text of a published value. Text that is not valid UTF-8 is
// written with U+FFFD in place of each bad sequence, so a broker's odd
// bytes never stop a publication.
std::string bridge_json_text(const Json& value);

}  // namespace twslink
