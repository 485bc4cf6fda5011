#pragma once
// The broker's what-if margin of one futures contract: a BUY and a SELL
// preview of one contract on the trading account, each reply checked
// strictly (request id, account, side, contract, account currency and FX
// provenance, usable amounts), converted into the contract's currency and
// assembled into a FuturesMarginSnapshot.
//
// Errors: InterpreterError, Runtime variant:
//   "TWS futures margin preview failed: {error}; specify explicit futures margin settings"
//   "TWS futures margin preview contract/account/side mismatch"
//   "TWS futures margin preview account base currency is unknown; specify explicit futures margin settings"
//   "TWS margin account currency lacks authoritative summary provenance"
//   "TWS margin preview missing valid account-to-contract FX rate"
//   "TWS margin preview lacks authoritative FX provenance"
//   "TWS margin preview missing FX timestamp"
//   "TWS futures margin preview returned unusable {key} (missing, offsetting, or unset); specify explicit
//     futures margin settings"
//   "TWS converted margin amounts are invalid"
//   "TWS futures margin preview currency or FX rate changed between sides; retry preview"
//   the exchange's: "TWS margin command ACK failed: {e}", "TWS margin command rejected: {ack}",
//   "TWS futures margin preview receive failed: {e}; specify explicit futures margin settings",
//   "TWS futures margin preview timed out; specify explicit futures margin settings",
//   "Invalid TWS margin preview JSON: {e}", and the ZeroMQ text of a socket step
//   and FuturesMarginSnapshot::validate's.

#include <cstdint>
#include <optional>
#include <string>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only
#include "zir/bridge/tws/tws_link.h"
#include "zir/instruments/futures_margin.h"
#include "zir/market/ticker.h"

namespace zir {

// One side's figures, in the contract's currency.
struct TwsMarginSide {
  std::optional<double> commission;
  std::string currency;  // the contract's
  std::string account;   // named in the reply
  std::optional<FuturesMarginCurrencyConversion> conversion;  // none when the currencies are equal
  double initial = 0;
  double maintenance = 0;

  bool operator==(const TwsMarginSide&) const = default;
};

// One reply read for the request: nothing when it is another request's
// ("reqId" missing, unreadable or different); the side, or the error.
// `account` empty accepts any non-empty reply account.
std::optional<TwsMarginSide> parse_futures_margin_preview(const quenlor::codec::JsonValue& reply, std::int32_t req_id,
                                                          const Ticker& ticker, const std::string& account,
                                                          const std::string& side);

// The snapshot of both sides (the sides must agree on currency and on the
// conversion's currencies and rate), validated. `contract` is the contract's
// unique id, `now` the preview's time.
FuturesMarginSnapshot futures_margin_snapshot(const TwsMarginSide& buy, const TwsMarginSide& sell,
                                              const Ticker& ticker, const std::string& contract, UtcDateTime now);

// One side against the bridge: its own subscriber and request socket, a
// fresh live request id, 5000 ms to send and acknowledge, 15 s for the reply.
// The command carries `account`; the reply must name `expected_account`
// when that is not empty.
TwsMarginSide request_futures_margin_side(const TwsEndpoint& endpoint, const Ticker& ticker,
                                          const std::string& account, const std::string& expected_account,
                                          const std::string& side);

}  // namespace zir
