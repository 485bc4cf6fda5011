// libFuzzer target for what the Futu client reads from the bridge: the
// "futu:sync" envelope and its request id, k-line replies and pushes, the
// gateway's clock, recent trade ticks with their exchange-local times, and
// the account records (accounts, orders, timed orders, positions, fills,
// funds, order ids, price spreads). The input is split at its first NUL
// into a local time text and a payload. Any input must end in a value, an
// InterpreterError or a CodecError, never a crash or a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "zir/bridge/futu/futu_account_replies.h"
#include "zir/bridge/futu/futu_commands.h"
#include "zir/bridge/futu/futu_replies.h"

namespace {

template <class F>
void guarded(F&& call) {
  try {
    call();
  } catch (const zir::InterpreterError&) {
  } catch (const quenlor::codec::CodecError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view time = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  const std::string_view payload = split == std::string_view::npos ? input : input.substr(split + 1);
  const zir::Ticker hk(zir::FutuSecurity{zir::FutuMarket::HK, "00700", std::nullopt});
  const zir::Ticker us(zir::FutuSecurity{zir::FutuMarket::US, "AAPL", std::nullopt});

  (void)zir::futu_sync_req_id(payload);
  guarded([&] {
    const zir::FutuJsonEnvelope envelope = zir::read_futu_json_envelope(payload);
    (void)zir::futu_sync_error_message(envelope.error, envelope.data);
  });
  guarded([&] { (void)zir::futu_history_bars(zir::read_futu_kl_reply(payload, hk)); });
  guarded([&] {
    const std::size_t all = zir::parse_futu_kl_bars(payload, hk).size();
    // A subscription's pushes are a part of what the security's are.
    if (zir::parse_futu_kl_bars(payload, hk, 11).size() > all) std::abort();
  });
  guarded([&] { (void)zir::parse_futu_global_state_time(payload); });
  guarded([&] { (void)zir::parse_futu_get_ticker_trades(payload, hk); });
  guarded([&] { (void)zir::parse_futu_get_ticker_trades(payload, us); });
  guarded([&] { (void)zir::futu_ticker_event_time(std::nullopt, time, us); });

  guarded([&] {
    const quenlor::codec::JsonValue value = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(payload);
    const zir::FutuTradeConfig config{1, 2, 1};
    (void)zir::futu_payload_matches_ticker(value, hk);
    (void)zir::select_executable_futu_trade_account(zir::parse_futu_trade_accounts(value));
    (void)zir::parse_futu_order_id(value);
    (void)zir::parse_futu_cash_balance(value);
    (void)zir::parse_futu_funds_currency(value, 15);
    (void)zir::parse_futu_orders(value, config);
    (void)zir::parse_futu_positions(value, config);
    (void)zir::parse_futu_executions(value, config);
    if (const std::optional<double> spread = zir::parse_futu_price_spread(value); spread && !(*spread > 0)) std::abort();
  });
  return 0;
}
