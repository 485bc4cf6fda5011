#pragma once
// A broker's margin preview of one futures contract, with its two optional
// attachments: the broker's commission estimate and the currency conversion
// applied when the broker quoted in another currency. Data providers that
// talk to a broker produce it (DataProvider::futures_margin); the futures
// collateral policy of the capital rules stores a map of them in a script
// option as JSON text.
//
// JSON form (record codec): an object with the keys below in declared order,
// also read from an array of all field values in that order; the optional
// members are left out when absent and read as absent from null. Timestamps
// are RFC 3339 text in UTC ("Z"), read with any offset.
//
// Errors: validate() throws InterpreterError (Runtime) with one of the four
// texts at its declaration; the JSON readers throw
// quenlor::codec::CodecError. Nothing else fails.
#include <optional>
#include <string>

#include "common/codec/record.h"
#include "zir/market/market_codecs.h"
#include "zir/market/utc_time.h"

namespace zir {

struct FuturesCommissionEstimate {
  double long_per_contract = 0;   // in `currency`
  double short_per_contract = 0;  // in `currency`
  std::string currency;           // must equal the snapshot's, ignoring ASCII case
  UtcDateTime as_of{};
  std::string source;  // provenance line

  QUENLOR_RECORD(FuturesCommissionEstimate,
                 QUENLOR_FIELD(long_per_contract, "long_per_contract"),
                 QUENLOR_FIELD(short_per_contract, "short_per_contract"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(as_of, "as_of"),
                 QUENLOR_FIELD(source, "source"))
  bool operator==(const FuturesCommissionEstimate&) const = default;
};

struct FuturesMarginCurrencyConversion {
  std::string source_currency;  // what the broker quoted in
  std::string target_currency;  // must equal the snapshot's currency, ignoring ASCII case
  double source_per_target = 0;
  UtcDateTime as_of{};

  QUENLOR_RECORD(FuturesMarginCurrencyConversion,
                 QUENLOR_FIELD(source_currency, "source_currency"),
                 QUENLOR_FIELD(target_currency, "target_currency"),
                 QUENLOR_FIELD(source_per_target, "source_per_target"),
                 QUENLOR_FIELD(as_of, "as_of"))
  bool operator==(const FuturesMarginCurrencyConversion&) const = default;
};

struct FuturesMarginSnapshot {
  std::optional<FuturesCommissionEstimate> commission_estimate;
  double long_initial = 0;  // initial margin of one long contract, in `currency`
  double short_initial = 0;
  double long_maintenance = 0;
  double short_maintenance = 0;
  std::string currency;
  std::string account;           // the account the preview was made for
  std::string requested_ticker;  // display text of the ticker asked about
  std::string contract;          // the broker's identification of the priced contract
  UtcDateTime as_of{};
  std::string source;  // provenance line
  std::optional<FuturesMarginCurrencyConversion> currency_conversion;

  // Checks, in this order: the commission estimate (amounts finite, not
  // negative, below 1e100; currency equal ignoring ASCII case; source not
  // blank) "Invalid futures commission estimate or currency provenance"; the
  // four margins positive and finite "Futures margin preview must contain
  // positive finite initial and maintenance amounts"; currency, account,
  // requested ticker, contract and source not blank "Futures margin preview
  // lacks account, currency or contract provenance"; the conversion (rate
  // positive and finite, source currency not blank, target currency equal
  // ignoring ASCII case) "Invalid futures margin currency conversion
  // provenance". Neither timestamp is checked.
  void validate() const;

  QUENLOR_RECORD(FuturesMarginSnapshot,
                 QUENLOR_FIELD(commission_estimate, "commission_estimate"),
                 QUENLOR_FIELD(long_initial, "long_initial"),
                 QUENLOR_FIELD(short_initial, "short_initial"),
                 QUENLOR_FIELD(long_maintenance, "long_maintenance"),
                 QUENLOR_FIELD(short_maintenance, "short_maintenance"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(account, "account"),
                 QUENLOR_FIELD(requested_ticker, "requested_ticker"),
                 QUENLOR_FIELD(contract, "contract"),
                 QUENLOR_FIELD(as_of, "as_of"),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(currency_conversion, "currency_conversion"))
  bool operator==(const FuturesMarginSnapshot&) const = default;
};

}  // namespace zir
