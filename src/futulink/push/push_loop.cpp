/*
 * Decodes each forwarded push by its protocol id and publishes it as JSON, after order and fill
 * pushes have passed through the registries. run_push_loop hands one push at a time to
 * handle_push, which awaits the hooks before it publishes, so a slow broker request made for one
 * push holds back the next. The hooks change a registry under its lock, release it, and then
 * publish a notice or drive the resulting actions. A failed hook does not suppress the push's own
 * document.
 */
#include "futulink/push/push_loop.h"

#include <chrono>

#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/qot_update_basic_qot.pb.h"
#include "futu_opend/proto/qot_update_kl.pb.h"
#include "futu_opend/proto/qot_update_order_book.pb.h"
#include "futu_opend/proto/qot_update_rt.pb.h"
#include "futu_opend/proto/qot_update_ticker.pb.h"
#include "futu_opend/proto/trd_update_order.pb.h"
#include "futu_opend/proto/trd_update_order_fill.pb.h"
#include "futu_opend/wire_decode.h"
#include "futulink/engine_tasks.h"
#include "futulink/push/push_hooks.h"

namespace futulink::push {

namespace {

namespace asio = boost::asio;
namespace pb = futu_opend::pb;
namespace ids = futu_opend::proto_id;
using quenlor::codec::JsonValue;

JsonValue push_head(bool ok, const futu_opend::FrameHeader& header) {
  JsonValue document = JsonValue::object();
  document["ok"] = ok;
  document["proto_id"] = header.proto_id;
  document["serial_no"] = header.serial;
  return document;
}

// Serves quotes and trades alike. A body that decodes but carries a nonzero ret_type, say -1,
// still publishes its full data with "ok" false; only a decode failure replaces the data with an
// error text.
template <class Response>
void publish_decoded(PushLoopParts& parts, std::string_view topic, const futu_opend::FrameHeader& header,
                     const futu_opend::Result<Response>& decoded, std::string_view name) {
  if (!decoded) {
    JsonValue document = push_head(false, header);
    document["error"] = "decode " + std::string(name) + " failed: " + decoded.error().text();
    publish_json(parts.publisher, topic, document);
    return;
  }
  JsonValue document = push_head(decoded->ret_type() == 0, header);
  document["data"] = futu_opend::json_form(*decoded);
  publish_json(parts.publisher, topic, document);
}

template <class Response>
void publish_quote(PushLoopParts& parts, std::string_view topic, const futu_opend::PushEvent& push,
                   std::string_view name) {
  publish_decoded(parts, topic, push.frame.header, futu_opend::decode_message<Response>(push.frame.body()), name);
}

FillFacts fill_facts(const pb::trd_common::OrderFill& fill) {
  FillFacts facts;
  facts.fill_key =
      fill_key(fill.has_fill_id_ex() ? std::optional<std::string>(fill.fill_id_ex()) : std::nullopt, fill.fill_id());
  facts.id.order_id = fill.has_order_id() ? fill.order_id() : 0;
  facts.id.order_id_ex =
      trimmed_id(fill.has_order_id_ex() ? std::optional<std::string>(fill.order_id_ex()) : std::nullopt);
  facts.qty = fill.qty();
  return facts;
}

// Both parameters are references held across suspensions, so the caller must keep them alive until
// this finishes; handle_push does so by awaiting it while the decoded message is still in scope.
asio::awaitable<void> order_hooks(PushLoopParts& parts, const pb::trd_common::Order& order) {
  const OrderFacts facts = order_facts(order);
  std::optional<JsonValue> timed_notice;
  {
    // The guard lives to the end of this block, which frees the timed registry before anything is
    // published or the bracket lock is awaited.
    auto held = co_await parts.timed->mutex.lock();
    timed_notice = settle_timed_order(parts.timed->value, facts.remark, now_utc_ms());
  }
  // A timed failure is only reported; the bracket step below runs regardless, since the two
  // registries settle the same remark independently.
  if (timed_notice) publish_json(parts.publisher, kTopicTimed, *timed_notice);
  // Declared outside the locked block so that the result outlives the guard.
  std::optional<FutuResult<LiveBracketActions>> outcome;
  {
    auto held = co_await parts.brackets->mutex.lock();
    outcome.emplace(apply_order_to_brackets(parts.brackets->value, facts));
  }
  if (!outcome->ok()) {
    publish_json(parts.publisher, kTopicBracket, bracket_order_notice(facts.remark, outcome->error()));
    co_return;
  }
  // The driver takes the bracket lock itself around its registry calls, so the guard above must be
  // gone by now or the driver would wait on its own caller.
  co_await drive_bracket_actions(parts.publisher, std::move(*outcome).value(), parts.client, parts.brackets);
}

// Takes the same course as the bracket half of order_hooks; fills do not touch the timed registry.
asio::awaitable<void> fill_hook(PushLoopParts& parts, const pb::trd_common::OrderFill& fill) {
  const FillFacts facts = fill_facts(fill);
  std::optional<FutuResult<LiveBracketActions>> outcome;
  {
    auto held = co_await parts.brackets->mutex.lock();
    outcome.emplace(apply_fill_to_brackets(parts.brackets->value, facts));
  }
  if (!outcome->ok()) {
    publish_json(parts.publisher, kTopicBracket, bracket_fill_notice(facts.fill_key, outcome->error()));
    co_return;
  }
  co_await drive_bracket_actions(parts.publisher, std::move(*outcome).value(), parts.client, parts.brackets);
}

// The document has no "ok" key, because the body is never decoded and there is no outcome to
// report.
void publish_undecoded(PushLoopParts& parts, std::string_view topic, const futu_opend::FrameHeader& header) {
  JsonValue document = JsonValue::object();
  document["proto_id"] = header.proto_id;
  document["serial_no"] = header.serial;
  document["body_len"] = header.body_len;
  publish_json(parts.publisher, topic, document);
}

}  // namespace

asio::awaitable<void> handle_push(PushLoopParts& parts, const futu_opend::PushEvent& push) {
  const futu_opend::FrameHeader& header = push.frame.header;
  switch (header.proto_id) {
    case ids::kQotUpdateBasicQot:
      publish_quote<pb::qot_update_basic_qot::Response>(parts, kTopicQuoteBasic, push, "QOT_UPDATE_BASIC_QOT");
      break;
    case ids::kQotUpdateKL:
      publish_quote<pb::qot_update_kl::Response>(parts, kTopicQuoteKl, push, "QOT_UPDATE_KL");
      break;
    case ids::kQotUpdateRT:
      publish_quote<pb::qot_update_rt::Response>(parts, kTopicQuoteRt, push, "QOT_UPDATE_RT");
      break;
    case ids::kQotUpdateTicker:
      publish_quote<pb::qot_update_ticker::Response>(parts, kTopicQuoteTicker, push, "QOT_UPDATE_TICKER");
      break;
    case ids::kQotUpdateOrderBook:
      publish_quote<pb::qot_update_order_book::Response>(parts, kTopicQuoteOrderBook, push, "QOT_UPDATE_ORDER_BOOK");
      break;
    case ids::kTrdUpdateOrder: {
      auto decoded = futu_opend::decode_message<pb::trd_update_order::Response>(push.frame.body());
      // An order without a remark cannot be matched to either engine, so it skips the hooks and is
      // only published.
      if (decoded && decoded->has_s2c() && decoded->s2c().order().has_remark()) {
        co_await order_hooks(parts, decoded->s2c().order());
      }
      // Reached on a decode failure too, which then becomes the error document.
      publish_decoded(parts, kTopicTradeOrder, header, decoded, "TRD_UPDATE_ORDER");
      break;
    }
    case ids::kTrdUpdateOrderFill: {
      auto decoded = futu_opend::decode_message<pb::trd_update_order_fill::Response>(push.frame.body());
      if (decoded && decoded->has_s2c()) {
        const auto& fill = decoded->s2c().order_fill();
        // The absent status is passed on as none rather than as protobuf's default value, so
        // fill_status_counts can tell the two apart.
        if (fill_status_counts(fill.has_status() ? std::optional<std::int32_t>(fill.status()) : std::nullopt)) {
          co_await fill_hook(parts, fill);
        }
      }
      publish_decoded(parts, kTopicTradeFill, header, decoded, "TRD_UPDATE_ORDER_FILL");
      break;
    }
    case ids::kNotify: publish_undecoded(parts, kTopicNotify, header); break;
    default: publish_undecoded(parts, kTopicPush, header); break;
  }
}

asio::awaitable<void> run_push_loop(PushLoopParts parts) {
  // An empty result from the channel ends the loop. The push stays in scope for the whole
  // iteration, which handle_push needs because it takes it by reference.
  while (std::optional<futu_opend::PushEvent> push = co_await parts.forwarded.recv()) {
    co_await handle_push(parts, *push);
  }
}

}  // namespace futulink::push
