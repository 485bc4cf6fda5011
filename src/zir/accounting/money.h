#pragma once
// Money rules of live runs: the point value of an instrument, broker FX
// rates and conversion into the capital currency, and the currency guard of
// run accounting. The record of one converted commission (ConvertedFee) is
// in accounting_records.h.
//
// Errors: see accounting.h.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zir/broker/broker_records.h"
#include "zir/market/market_codecs.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

// The money value of one point of price per unit: 1 for anything but
// futures; for futures the contract multiplier of the symbol index's terms,
// else of the terms made from a dated symbol. A multiplier that is not
// finite and positive fails ("futures point value unknown for ES=H25"), and
// one the index holds is never passed over for a made one.
double contract_point_value(const Ticker& ticker);

// The oldest broker FX rate a conversion accepts.
inline constexpr std::chrono::seconds kMaxBrokerFxAge{30 * 60};

// The first rate of the directed pair (base_currency == base, currency ==
// currency, exact text) in `rates`. It must be positive and finite, from
// "accountUpdates.ExchangeRate", not after `now` and at most 30 minutes old
// (exactly 30 passes), and every later rate of the pair must repeat it
// exactly (rate, source, as_of).
const BrokerFxRate& validated_fx_rate(std::span<const BrokerFxRate> rates, std::string_view base,
                                      std::string_view currency, UtcDateTime now);

// `amount` in `from` as `to` through the snapshot's base currency and FX
// rates (only those two members are read): multiplied by the rate of `from`
// unless it is the base, divided by the rate of `to` unless it is the base.
// Equal codes return the amount as it is, whatever the snapshot holds.
double convert_account_money(std::string_view from, std::string_view to, const BrokerAccountSnapshot& snapshot,
                             UtcDateTime now, double amount);

// Succeeds when the instrument may take part in the accounting of a run
// whose capital is in `capital`: not an option contract, its trading
// currency known and equal to `capital` (exact text).
void validate_instrument_currency(const Ticker& ticker, std::string_view capital);

}  // namespace zir
