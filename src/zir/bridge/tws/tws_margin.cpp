/*
 * Asks the bridge what one contract of a future would add to the account's margin, once for BUY
 * and once for SELL, and joins the two answers into one snapshot. futures_margin checks the
 * contract and the connection, then runs the two requests one after the other. Each request
 * listens before it sends its command and hands replies to the parser until one carries its
 * request id. The parser converts the amounts into the contract's currency, and the snapshot step
 * refuses sides that were converted differently. An unusable margin amount raises an error; only
 * the commission may be left out.
 */
#include "zir/bridge/tws/tws_margin.h"

#include <cmath>
#include <thread>

#include "common/codec/json_value_codec.h"
#include "zir/bridge/command_exchange.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_broker_replies.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/bridge/tws/tws_provider_state.h"
#include "zir/market/request_ids.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;
using namespace std::chrono_literals;

constexpr std::string_view kMarginTopic = "ibtws:margin:preview";
// Keeps out finite but meaningless amounts, such as the largest double, with which IB's API marks
// an unset value.
constexpr double kCeiling = 1e100;
constexpr const char* kMismatch = "TWS futures margin preview contract/account/side mismatch";

// A margin or a rate must be above zero, since rates are divided by; a commission may be zero. NaN
// and infinity fail both tests.
bool positive_below_ceiling(double value) { return std::isfinite(value) && value > 0 && value < kCeiling; }
bool commission_amount(double value) { return std::isfinite(value) && value >= 0 && value < kCeiling; }

// Null when the value is not an object, the key is missing or its value is not a string. The
// pointer leads into `value` and is valid only as long as that is.
const std::string* margin_text(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A zero or negative change, as when the order offsets a held position, is refused, because it
// does not tell what a new position would need.
double margin_amount(const JsonValue& reply, std::string_view key) {
  const std::optional<double> amount = json_f64(reply, key);
  if (!amount || !positive_below_ceiling(*amount)) {
    tws_runtime("TWS futures margin preview returned unusable " + std::string(key) +
                " (missing, offsetting, or unset); specify explicit futures margin settings");
  }
  return *amount;
}

}  // namespace

// Nothing returned means the reply belongs to another request and the caller should keep waiting.
// A reply with the right id either yields a complete side or throws.
std::optional<TwsMarginSide> parse_futures_margin_preview(const JsonValue& reply, std::int32_t req_id,
                                                          const Ticker& ticker, const std::string& account,
                                                          const std::string& side) {
  // Tested before the error field, so that another request's failure cannot fail this one. A reply
  // without an id counts as another's.
  if (json_i64(reply, {"reqId"}) != std::optional<std::int64_t>(req_id)) return std::nullopt;
  if (const std::string* error = margin_text(reply, "error")) {
    tws_runtime("TWS futures margin preview failed: " + *error + "; specify explicit futures margin settings");
  }
  const IbContract* contract = ticker.if_ib_contract();
  const std::string* reply_account = margin_text(reply, "account");
  const std::string* reply_side = margin_text(reply, "side");
  const JsonValue* reply_contract = reply.is_object() && reply.contains("contract") ? &reply["contract"] : nullptr;
  const std::optional<std::int64_t> conid =
      reply_contract != nullptr ? json_i64(*reply_contract, {"conId"}) : std::nullopt;
  // An empty `account` accepts whichever account the bridge names, but it must name one. Side and
  // contract id must match exactly, so that a reply for the wrong order is not taken for this one.
  if (reply_account == nullptr || reply_account->empty() || (!account.empty() && *reply_account != account) ||
      reply_side == nullptr || *reply_side != side || !conid ||
      *conid != (contract != nullptr ? contract->contract_id : 0)) {
    tws_runtime(kMismatch);
  }
  const std::string* account_currency = margin_text(reply, "accountCurrency");
  if (account_currency == nullptr || !is_currency_code(*account_currency)) {
    tws_runtime("TWS futures margin preview account base currency is unknown; specify explicit futures margin settings");
  }
  const std::string* currency_source = margin_text(reply, "accountCurrencySource");
  // The currency decides whether amounts are converted at all, so it is taken only if the reply
  // says it came from the account summary.
  if (currency_source == nullptr || *currency_source != "accountSummary.NetLiquidation") {
    tws_runtime("TWS margin account currency lacks authoritative summary provenance");
  }
  TwsMarginSide out;
  out.currency = contract != nullptr ? contract->currency : std::string();
  out.account = *reply_account;
  // Units of account currency per unit of contract currency. It stays 1, and no exchange data is
  // required, when both currencies are the same.
  double rate = 1.0;
  if (out.currency != *account_currency) {
    const std::optional<double> quoted = json_f64(reply, "accountBasePerContractCurrency");
    if (!quoted || !positive_below_ceiling(*quoted)) tws_runtime("TWS margin preview missing valid account-to-contract FX rate");
    const std::string* fx_source = margin_text(reply, "accountFxSource");
    if (fx_source == nullptr || *fx_source != "accountSummary.ExchangeRate") {
      tws_runtime("TWS margin preview lacks authoritative FX provenance");
    }
    const std::optional<std::int64_t> millis = json_i64(reply, {"accountFxTimestampMs"});
    // Seconds and milliseconds are converted apart: 1700000000123 gives 1700000000 s plus 123 ms.
    // Requiring a positive value keeps the remainder from being negative.
    const std::optional<UtcDateTime> whole =
        millis && *millis > 0 ? utc_from_unix_seconds(*millis / 1000) : std::nullopt;
    if (!whole) tws_runtime("TWS margin preview missing FX timestamp");
    rate = *quoted;
    out.conversion = FuturesMarginCurrencyConversion{*account_currency, out.currency, rate,
                                                     *whole + std::chrono::milliseconds(*millis % 1000)};
  }
  const double initial = margin_amount(reply, "initialMarginChange");
  const double maintenance = margin_amount(reply, "maintenanceMarginChange");
  // Amounts arrive in the account's currency, so they are divided: 12500 at a rate of 1.25 becomes
  // 10000 in the contract's currency.
  out.initial = initial / rate;
  out.maintenance = maintenance / rate;
  // Both inputs can be in range and the quotient still not: 1e99 / 1e-300 overflows to infinity,
  // and 1e-300 / 1e99 becomes 0.
  if (!(std::isfinite(out.initial) && out.initial > 0 && std::isfinite(out.maintenance) && out.maintenance > 0)) {
    tws_runtime("TWS converted margin amounts are invalid");
  }
  // The commission is optional: if it is missing, out of range or in a third currency, it is left
  // empty and the margin still stands. In the account's currency it is converted like the margin,
  // so 2.50 at 1.25 becomes 2.00.
  if (const std::optional<double> commission = json_f64(reply, "commission"); commission && commission_amount(*commission)) {
    const std::string* commission_currency = margin_text(reply, "commissionCurrency");
    std::optional<double> converted;
    if (commission_currency != nullptr && *commission_currency == out.currency) {
      converted = *commission;
    } else if (commission_currency != nullptr && *commission_currency == *account_currency) {
      converted = *commission / rate;
    }
    if (converted && commission_amount(*converted)) out.commission = converted;
  }
  return out;
}

FuturesMarginSnapshot futures_margin_snapshot(const TwsMarginSide& buy, const TwsMarginSide& sell,
                                              const Ticker& ticker, const std::string& contract, UtcDateTime now) {
  // Either neither side was converted or both were, between the same currencies at exactly the
  // same rate. The rates' timestamps are not compared.
  const bool same_conversion =
      (!buy.conversion && !sell.conversion) ||
      (buy.conversion && sell.conversion && buy.conversion->source_currency == sell.conversion->source_currency &&
       buy.conversion->target_currency == sell.conversion->target_currency &&
       buy.conversion->source_per_target == sell.conversion->source_per_target);
  if (buy.currency != sell.currency || !same_conversion) {
    tws_runtime("TWS futures margin preview currency or FX rate changed between sides; retry preview");
  }
  FuturesMarginSnapshot snapshot;
  // An estimate needs both sides; one commission alone is dropped.
  if (buy.commission && sell.commission) {
    snapshot.commission_estimate = FuturesCommissionEstimate{
        *buy.commission, *sell.commission, buy.currency, now,
        "IB current one-contract what-if OrderState.commission estimate; BUY/SELL, not historical fees"};
  }
  snapshot.long_initial = buy.initial;
  snapshot.long_maintenance = buy.maintenance;
  snapshot.short_initial = sell.initial;
  snapshot.short_maintenance = sell.maintenance;
  snapshot.currency = buy.currency;
  // The BUY side's conversion stands for both, as the check above found the same currencies and
  // rate; its timestamp is the one kept.
  snapshot.currency_conversion = buy.conversion;
  snapshot.account = buy.account;
  snapshot.requested_ticker = ticker.to_string();
  snapshot.contract = contract;
  snapshot.as_of = now;
  snapshot.source = "IB current account one-contract what-if incremental margin; FX accountSummary.ExchangeRate (not historical)";
  snapshot.validate();
  return snapshot;
}

// `account` goes into the command and may be empty; `expected_account` is what the reply is
// checked against. They differ when the bridge chose the account for the BUY side and the SELL
// side must follow it.
TwsMarginSide request_futures_margin_side(const TwsEndpoint& endpoint, const Ticker& ticker,
                                          const std::string& account, const std::string& expected_account,
                                          const std::string& side) {
  const std::int32_t req_id = next_live_req_id();
  bridge::ZmqStatus status;
  bridge::Socket subscriber =
      bridge::open_subscriber(endpoint.pub_endpoint(), {std::string(kMarginTopic)}, 5000ms, status);
  if (!status.ok()) tws_runtime(status.text());
  // Lets the subscription reach the publisher before the command is sent, as a reply published
  // earlier would not be repeated.
  std::this_thread::sleep_for(80ms);
  const TwsCommand command = futures_margin_command(ticker, account, side, req_id);
  const bridge::AckOutcome ack = bridge::exchange_command(endpoint, command, 5000ms);
  if (ack.failed == bridge::AckStep::Receive) tws_runtime("TWS margin command ACK failed: " + ack.status.text());
  if (!ack.received()) tws_runtime(ack.status.text());
  if (ack.frame != "OK") tws_runtime("TWS margin command rejected: " + bridge::utf8_lossy(ack.frame));

  // One deadline for the whole wait: replies to other requests use up the time and do not extend
  // it.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  std::vector<std::string> frames;
  for (;;) {
    const std::chrono::milliseconds left = bridge::milliseconds_until(deadline);
    if (left.count() == 0) {
      tws_runtime("TWS futures margin preview timed out; specify explicit futures margin settings");
    }
    // ZeroMQ takes 0 as "return at once" and a negative time-out as "wait for ever", so at least 1
    // ms is passed.
    status = subscriber.set_receive_timeout(std::max(left, 1ms));
    if (status.ok()) status = subscriber.receive_message(frames);
    if (!status.ok()) {
      tws_runtime("TWS futures margin preview receive failed: " + status.text() +
                  "; specify explicit futures margin settings");
    }
    if (frames.size() != 2 || frames[0] != kMarginTopic) continue;
    JsonValue reply;
    try {
      reply = quenlor::codec::read_json_text<JsonValue>(frames[1]);
    } catch (const quenlor::codec::CodecError& error) {
      tws_runtime("Invalid TWS margin preview JSON: " + error.message());
    }
    // Another request's reply gives nothing and the loop goes on; an error in this request's own
    // reply leaves the function as an exception.
    if (std::optional<TwsMarginSide> parsed = parse_futures_margin_preview(reply, req_id, ticker, expected_account, side)) {
      return std::move(*parsed);
    }
  }
}

std::shared_ptr<const FuturesMarginSnapshot> TWSDataProvider::futures_margin(
    const Ticker& ticker, const std::optional<std::string>& account) const {
  const IbContract* contract = ticker.if_ib_contract();
  if (contract == nullptr || contract->security_type != "FUT" || contract->contract_id <= 0) {
    tws_runtime("TWS margin preview requires a resolved dated FUT contract; use explicit margins for continuous or expired contracts");
  }
  if (!state_->link.has_command_socket()) {
    tws_runtime("TWS must be connected for current futures margin preview; specify explicit futures margin settings when offline");
  }
  std::string chosen;
  // A given account is used without its surrounding spaces; a blank one counts as not given and
  // falls back to the configured account. With neither, the empty text leaves the choice to the
  // bridge.
  if (account && !bridge::trim_unicode_space(*account).empty()) {
    chosen = std::string(bridge::trim_unicode_space(*account));
  } else {
    chosen = configured_trade_account().value_or("");
  }
  const TwsEndpoint endpoint = state_->link.endpoint();
  const std::string contract_id = get_contract_unique_id(ticker);
  try {
    const TwsMarginSide buy = request_futures_margin_side(endpoint, ticker, chosen, chosen, "BUY");
    // With no account asked for, the bridge picks one; the SELL side must
    // come from the account the BUY side did.
    const TwsMarginSide sell =
        request_futures_margin_side(endpoint, ticker, chosen, chosen.empty() ? buy.account : chosen, "SELL");
    // Taken after both replies, so the snapshot is dated when its data was complete.
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    return std::make_shared<const FuturesMarginSnapshot>(futures_margin_snapshot(buy, sell, ticker, contract_id, now));
  } catch (const InterpreterError&) {
    // Errors that already have their text pass unchanged, and so does running out of memory; only
    // other exceptions are turned into a runtime error below.
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    tws_runtime(std::string("TWS margin preview task failed: ") + error.what());
  }
}

}  // namespace zir
