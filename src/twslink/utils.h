#pragma once
// The bridge's stateless helpers: the contract of a command, the texts of
// the command schema's enumerations and of TWS's tick types, the number
// formatting of log lines (blank for TWS's unset values), Base64 and the
// small text tests of the account callbacks. No errors: every helper has a
// result for every input.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "twslink/api/records.h"

namespace ibcmd {
struct ContractArg;
}

namespace twslink {

namespace UtilsNS {

// The command's contract: conId when not 0; symbol, currency, exchange,
// primary exchange, trading class, last trade date, right and multiplier
// when present and not empty; the security type when not 0; the strike when
// finite and not 0; include-expired for "FUT". Null gives a default one.
api::Contract createContract(const ibcmd::ContractArg* arg);
// 1..14 -> "STK" .. "FIGI"; anything else "".
std::string secTypeString(int secType);
// The tags' texts joined by ",", an unknown tag contributing "".
std::string acctSummaryTagsString(std::span<const std::int8_t> tags);
// Whole text read as a 32-bit integer / a double by stream extraction.
bool isInteger(const std::string& text);
bool isDouble(const std::string& text);
// The key of a position in an account's "Portfolio": "X, STK #42" with a
// contract id, else "Y, FUT @ Z" with the primary exchange or the
// exchange, else "X, STK".
std::string accountPositionKey(const api::Contract& contract);
// Pieces between delimiters as line reading yields them ("" -> none, a
// trailing delimiter gives no empty last piece).
std::vector<std::string> splitString(const std::string& text, char delimiter);

}  // namespace UtilsNS

namespace Utils {

// 0 "AccountType" .. 31 "$LEDGER:ALL"; anything else "".
std::string acctSummaryTagString(int tag);
// "" for TWS's unset values, else the decimal text.
std::string intMaxString(int value);
std::string longMaxString(long long value);
std::string llongMaxString(long long value);
// `fallback` for the unset value (the largest double); else fixed with 8
// decimals, trailing zeros and a trailing point taken off: 1.5, 2, 0, -0.25.
std::string doubleMaxString(double value, std::string_view fallback = "");
std::string decimalString(api::Decimal value);
// Log blocks: one line per field, a tab, the label, ": " and the value.
std::string contractString(const api::Contract& contract);
std::string contractDetailsString(const api::ContractDetails& details);
// The enumerator name of a tick type, "UNKNOWN" outside 0..103.
std::string tickTypeString(int tickType);
// The C library's fixed date line of the epoch seconds, with its own line
// feed.
std::string ctimeText(long long seconds);
bool is_base64(unsigned char c);
// Standard alphabet; stops at the first "=" or character outside it.
std::string base64_decode(std::string_view text);

}  // namespace Utils

}  // namespace twslink
