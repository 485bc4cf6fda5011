/*
 * Carries out bracket actions one after another at the broker and publishes one event for each on
 * the bracket topic. A placement or an amendment first looks in the registry and is skipped when
 * its bracket or order is no longer there; a cancellation is sent without that look. The
 * registry's lock is held only for short looks and updates, never during a broker request, so the
 * registry may change while a request is under way. Only placements write their outcome back to
 * it.
 */
#include "futulink/push/bracket_driver.h"

#include <cmath>
#include <variant>

#include "common/codec/json_value_codec.h"
#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futulink/cmd/order_request.h"

namespace futulink {

namespace {

namespace asio = boost::asio;
namespace trd_modify_order = futu_opend::pb::trd_modify_order;
using quenlor::codec::JsonValue;

// JSON has no NaN or infinity, so such a quantity becomes null.
JsonValue qty_value(double qty) { return std::isfinite(qty) ? JsonValue(qty) : JsonValue(); }
JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

// The members shared by the events of a placement that was sent. The flag, when given, is the name
// of an extra member set to true, such as "ambiguous".
JsonValue place_head(bool ok, std::optional<std::string_view> flag, const LiveBracketAction::Place& place) {
  JsonValue event = JsonValue::object();
  event["ok"] = ok;
  if (flag) event[std::string(*flag)] = true;
  event["action"] = "place";
  event["run_key"] = place.run_key;
  event["leg"] = leg_name(place.leg);
  event["qty"] = qty_value(place.qty);
  return event;
}

// Null when the registry took the change, so the member is present either way.
template <class Op>
JsonValue state_error(const FutuResult<Op>& result) {
  return result.ok() ? JsonValue() : JsonValue(result.error());
}

// Ends in one of five events: skipped, no reply, refused, accepted without an id, or accepted with
// one. The registry is changed for the refusal and the last case only.
asio::awaitable<void> drive_place(const PublishSender& publisher, const futu_opend::FutuClient& client,
                                  const BracketRegistryHandle& brackets, const LiveBracketAction::Place& place) {
  bool tracked = false;
  {
    // The inner block ends the lock before the broker is asked; holding it across the request
    // would keep other users of the registry waiting for the reply.
    auto held = co_await brackets->mutex.lock();
    tracked = brackets->value.find(place.run_key) != nullptr;
  }
  if (!tracked) {
    JsonValue event = JsonValue::object();
    event["ok"] = true;
    event["action"] = "place";
    event["run_key"] = place.run_key;
    event["skipped"] = push::kNoLongerTracked;
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  auto outcome = co_await cmd::submit_place_order(client, place.spec, place.qty);
  // Without a reply the order may still exist at the broker, so the registry is told neither of a
  // refusal nor of an order.
  if (!outcome) {
    JsonValue event = place_head(false, "ambiguous", place);
    event["error"] = outcome.error();
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  const auto& response = outcome.value();
  if (response.ret_type() != 0) {
    // An optional, so that the result can be made under the lock and read after it is released.
    std::optional<FutuResult<bool>> rejected;
    {
      auto held = co_await brackets->mutex.lock();
      rejected.emplace(brackets->value.reject_child_place(place.run_key, place.leg));
    }
    JsonValue event = place_head(false, std::nullopt, place);
    event["state_error"] = state_error(*rejected);
    event["data"] = futu_opend::json_form(response);
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  const std::optional<FutuOrderId> id = cmd::order_id_from_place_response(response);
  // The broker accepted, but without an id there is nothing to record, so the registry stays as it
  // was.
  if (!id) {
    JsonValue event = place_head(false, "ambiguous", place);
    event["error"] = push::kAcceptedWithoutId;
    event["data"] = futu_opend::json_form(response);
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  std::optional<FutuResult<bool>> recorded;
  {
    auto held = co_await brackets->mutex.lock();
    recorded.emplace(brackets->value.record_child_order(place.run_key, place.leg, *id));
  }
  // Here "ok" follows the recording, not the broker: if the order is accepted but recording it
  // fails, the event has ok false, broker_accepted true and the reason in state_error.
  JsonValue event = place_head(recorded->ok(), "broker_accepted", place);
  event["order_id"] = id->order_id;
  event["order_id_ex"] = text_or_null(id->order_id_ex);
  event["state_error"] = state_error(*recorded);
  event["data"] = futu_opend::json_form(response);
  publish_json(publisher, kTopicBracket, event);
}

// Serves amendments and cancellations alike: op tells them apart, and a cancellation passes no
// quantity. Each call takes a new packet id.
asio::awaitable<futu_opend::Result<trd_modify_order::Response>> send_modify(const futu_opend::FutuClient& client,
                                                                             const FutuOrderSpec& spec,
                                                                             const FutuOrderId& order_id,
                                                                             std::int32_t op,
                                                                             std::optional<double> qty) {
  const trd_modify_order::Request request =
      cmd::engine_modify_request(spec, order_id, op, qty, cmd::next_packet_id(client));
  // Awaiting here, instead of handing the awaitable back, keeps the local request alive until the
  // reply is in.
  co_return co_await client.request<trd_modify_order::Response>(futu_opend::proto_id::kTrdModifyOrder, request);
}

asio::awaitable<void> drive_modify(const PublishSender& publisher, const futu_opend::FutuClient& client,
                                   const BracketRegistryHandle& brackets, const LiveBracketAction::Modify& modify) {
  bool tracked = false;
  {
    auto held = co_await brackets->mutex.lock();
    // Looked up by order id across all brackets. The answer holds for this moment only; the order
    // may leave the registry before the request goes out.
    tracked = push::tracks_leg_order(brackets->value, modify.order_id);
  }
  if (!tracked) {
    JsonValue event = JsonValue::object();
    event["ok"] = true;
    event["action"] = "amend";
    event["order_id"] = modify.order_id.order_id;
    event["skipped"] = push::kNoLongerTracked;
    publish_json(publisher, kTopicBracket, event);
    co_return;
  }
  const auto outcome = co_await send_modify(client, modify.spec, modify.order_id, cmd::kModifyNormal, modify.qty);
  push::publish_modify_result(publisher, "amend", modify.order_id, outcome);
}

}  // namespace

namespace push {

void publish_modify_result(const PublishSender& publisher, std::string_view label, const FutuOrderId& order_id,
                           const futu_opend::Result<trd_modify_order::Response>& outcome) {
  JsonValue event = JsonValue::object();
  // True needs both a reply and a return type of 0. A refusal has ok false with "data"; a request
  // that got no reply has ok false with "error".
  event["ok"] = outcome && outcome->ret_type() == 0;
  event["action"] = label;
  event["order_id"] = order_id.order_id;
  event["order_id_ex"] = text_or_null(order_id.order_id_ex);
  if (!outcome) {
    event["error"] = outcome.error().display();
  } else {
    event["data"] = futu_opend::json_form(*outcome);
  }
  publish_json(publisher, kTopicBracket, event);
}

// Goes through every bracket until one of its three ids matches; a leg without an id matches
// nothing.
bool tracks_leg_order(const LiveBracketRegistry& registry, const FutuOrderId& order_id) {
  const auto holds = [&](const std::optional<FutuOrderId>& leg) { return leg && leg->matches(order_id); };
  for (const auto& [run_key, bracket] : registry.brackets()) {
    if (holds(bracket.take_profit_id) || holds(bracket.stop_loss_id) || holds(bracket.exit_id)) return true;
  }
  return false;
}

}  // namespace push

// The parameters are taken by value, so the coroutine owns them across its waits, and the helpers
// can take references because each is awaited before the next step.
boost::asio::awaitable<void> drive_bracket_actions(PublishSender publisher, LiveBracketActions actions,
                                                   SharedClientHandle client, BracketRegistryHandle brackets) {
  for (const LiveBracketAction& action : actions) {
    // Asked for anew with each action, so a client replaced by a reconnection is used from the
    // next action on; an action under way keeps the one it began with.
    const futu_opend::FutuClient current = co_await client->current();
    if (const auto* place = std::get_if<LiveBracketAction::Place>(&action.value)) {
      co_await drive_place(publisher, current, brackets, *place);
    } else if (const auto* modify = std::get_if<LiveBracketAction::Modify>(&action.value)) {
      co_await drive_modify(publisher, current, brackets, *modify);
    } else {
      // Whatever is neither a placement nor an amendment is taken for a cancellation; std::get
      // would throw if another kind were added without a branch of its own.
      const auto& cancel = std::get<LiveBracketAction::Cancel>(action.value);
      const auto outcome = co_await send_modify(current, cancel.spec, cancel.order_id, cmd::kModifyCancel, std::nullopt);
      push::publish_modify_result(publisher, "cancel", cancel.order_id, outcome);
    }
  }
}

}  // namespace futulink
