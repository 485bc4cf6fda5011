// libFuzzer target for what the TWS client reads from the bridge about the
// broker side: order, completed-order, execution and commission events,
// account-update payloads (completeness, values, cash, positions, FX rates),
// contract-details replies, the correlated replies and error events of order
// commands, margin previews, and Time & Sales batches through the page
// collector. The input is one payload as text. Any input must end in a value,
// an InterpreterError or a CodecError, never a crash or a sanitizer report,
// and what the readers make must hold:
//   - every broker record is finite, and its JSON form reads back;
//   - an FX rate list is sorted by currency, every rate positive;
//   - a margin side has positive margins and no negative commission;
//   - a correlated reply gives an order id of at least 1;
//   - the collector keeps each print once: taking a page in again adds
//     nothing, and the events are numbered in order.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "zir/bridge/tws/tws_broker_replies.h"
#include "zir/bridge/tws/tws_margin.h"
#include "zir/bridge/tws/tws_trades.h"
#include "zir/market/utc_time.h"

namespace {

using quenlor::codec::JsonValue;

template <class F>
void guarded(F&& call) {
  try {
    call();
  } catch (const zir::InterpreterError&) {
  } catch (const quenlor::codec::CodecError&) {
  }
}

// A record the client made: finite, and its JSON form reads back.
template <class T>
void check_record(const T& record) {
  if (!record.all_finite()) std::abort();
  const std::string text = quenlor::codec::to_json_text(record);
  try {
    (void)quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError&) {
    std::abort();
  }
}

void check_broker_readers(const JsonValue& value) {
  if (const auto order = zir::parse_tws_order(value)) {
    if (order->order_id.empty()) std::abort();
    check_record(*order);
  }
  if (const auto completed = zir::parse_tws_completed_order(value)) {
    if (!zir::parse_tws_order(value)) std::abort();
    check_record(*completed);
  }
  if (const auto execution = zir::parse_tws_execution(value)) check_record(*execution);
  if (const auto commission = zir::parse_tws_commission(value)) check_record(*commission);
  for (const zir::BrokerPosition& position : zir::parse_tws_positions(value, std::string("DU1"))) {
    check_record(position);
  }
  zir::BrokerAccountSnapshot snapshot = zir::account_snapshot_values(value);
  snapshot.account = "DU1";
  check_record(snapshot);
  for (std::size_t i = 0; i < snapshot.fx_rates.size(); ++i) {
    if (!(snapshot.fx_rates[i].base_per_unit > 0)) std::abort();
    if (i > 0 && snapshot.fx_rates[i - 1].currency > snapshot.fx_rates[i].currency) std::abort();
  }
  (void)zir::account_update_skip_reason(value, "DU1");
  (void)zir::parse_tws_cash_balance(value);
  if (const auto id = zir::correlated_order_id(value, "placeOrder", 50000, std::nullopt); id && *id < 1) std::abort();
  if (const auto text = zir::order_rejection(value, 17); text && !text->starts_with("TWS order 17: code ")) std::abort();
}

void check_margin_preview(const JsonValue& value) {
  const zir::Ticker eur(zir::IbContract{"ES", 495512563, "FUT", "CME", "EUR", std::nullopt});
  for (const char* account : {"", "DU1"}) {
    guarded([&] {
      const auto side = zir::parse_futures_margin_preview(value, 7, eur, account, "BUY");
      if (!side) return;
      if (!(side->initial > 0) || !(side->maintenance > 0)) std::abort();
      if (side->commission && !(*side->commission >= 0)) std::abort();
      guarded([&] { (void)zir::futures_margin_snapshot(*side, *side, eur, "ES_495512563_FUT_EUR_CME", zir::make_utc(2024, 3, 15)); });
    });
  }
}

void check_trade_pages(JsonValue value) {
  guarded([&] {
    const zir::TwsHistoricalTradeBatch batch = zir::read_historical_trade_batch(std::move(value));
    const zir::Ticker spy(zir::IbContract{"SPY", 756733, "STK", "ARCA", "USD", std::nullopt});
    const zir::UtcDateTime start = zir::make_utc(1970, 1, 1);
    const zir::UtcDateTime end = zir::make_utc(2200, 1, 1);
    zir::TwsHistoricalTradeCollector collector(spy, start, end, zir::TwsTradeEvidence::whole_window());
    (void)collector.ingest_page(start, batch.ticks);
    (void)collector.ingest_page(start, batch.ticks);
    const std::vector<zir::TradeEvent> events = std::move(collector).finish();
    if (events.size() > batch.ticks.size()) std::abort();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].source_ordinal != i) std::abort();
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto tick = zir::parse_min_tick(input); tick && !(std::isfinite(*tick) && *tick > 0)) std::abort();
  // A reply judged another contract's is one the request may not take; one
  // that is not a JSON array is no contract-details reply at all.
  if (zir::contract_details_for(input, "ES", 7) && input.find('[') == std::string_view::npos) std::abort();
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(input);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  check_broker_readers(value);
  check_margin_preview(value);
  check_trade_pages(std::move(value));
  return 0;
}
