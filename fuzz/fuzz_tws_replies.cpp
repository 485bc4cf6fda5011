// libFuzzer target for what the TWS client reads from the bridge: the
// acknowledgement frame, the historical reply [topic, payload] with its bar
// records and dates, the live bar and tick events, Time & Sales pages,
// synchronous replies and live error payloads. The input is split at its
// first NUL into a topic and a payload. Any input must end in a value, an
// InterpreterError or a CodecError, never a crash or a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/json_value_codec.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_replies.h"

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
  const std::string_view topic = split == std::string_view::npos ? std::string_view("ibtws:hist:1") : input.substr(0, split);
  const std::string_view payload = split == std::string_view::npos ? input : input.substr(split + 1);

  const std::string ack = zir::bridge::decode_ack(input);
  if (ack != zir::bridge::trim_unicode_space(ack)) std::abort();  // trimming is idempotent
  (void)zir::bridge::utf8_error(input);
  (void)zir::bridge::utf8_lossy(input);
  (void)zir::hist_topic_req_id(topic);

  guarded([&] {
    const zir::TwsHistReply reply = zir::read_hist_reply(zir::bridge::utf8_lossy(topic), payload);
    for (const zir::OHLCVItem& bar : reply.bars) guarded([&] { (void)zir::parse_tws_date(bar.date); });
    (void)zir::classify_tws_historical_error(reply.code, reply.message);
  });
  guarded([&] { (void)zir::read_hist_reply("ibtws:error", payload); });
  guarded([&] { (void)zir::parse_tws_date(payload); });
  guarded([&] { (void)zir::read_realtime_bar_event(payload); });
  guarded([&] { (void)zir::read_tick_by_tick_event(payload); });
  guarded([&] { (void)zir::parse_managed_accounts(payload); });
  guarded([&] { (void)zir::parse_tws_current_time(payload); });
  (void)zir::is_foreign_sync_reply(zir::TwsSyncReply::CurrentTime, payload);
  (void)zir::is_foreign_sync_reply(zir::TwsSyncReply::Accounts, payload);
  guarded([&] {
    quenlor::codec::JsonValue value = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(payload);
    (void)zir::live_request_rejection(value, 50000);
    (void)zir::parse_json_volume_value(value);
    guarded([&] { (void)zir::read_historical_trade_record(value); });
    guarded([&] { (void)zir::read_historical_trade_batch(std::move(value)); });
  });
  return 0;
}
