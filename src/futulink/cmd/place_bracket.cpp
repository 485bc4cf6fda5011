// PlaceBracket: the entry of a software bracket. The children are staged in
// the bracket registry, never sent here; the bracket engine arms them when
// the entry fills. The entry is sent at most once per run key: the bracket
// is durable before the order goes out, a repeat of a bracket with a known
// entry answers with its identity, and a repeat of one whose entry's outcome
// is unknown (no answer, or accepted without an id) is held for the pushes
// and the reconciliation instead of being sent again. A refused entry
// removes the bracket, so the run key can be used again.
//
// Checks before anything is sent, in this order: the table, the run key, the
// parent, the take-profit, the stop-loss ("place_order." texts of the
// conversion), at least one child, then each child against the parent:
//   "place_bracket parent and children must share account and security"
//   "place_bracket children must be on the opposite side of the parent"
// (a child on another account or security, or on the parent's own side,
// would add to a position instead of protecting it).
#include "common/codec/utf8.h"
#include "common/crash/crash_point.h"
#include "futu_opend/json_form.h"
#include "futulink/cmd/account_push.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_handlers.h"

namespace futulink::cmd {

namespace {

constexpr std::string_view kAwaitingReconciliation = "AwaitingReconciliation";
constexpr std::string_view kStagedWithoutId =
    "bracket parent is durably staged without a broker id; awaiting push/reconciliation instead of resubmitting";

JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

// The first text that refuses the bracket's children, or none.
std::optional<std::string> children_refusal(const FutuOrderSpec& parent, const std::optional<FutuOrderSpec>& tp,
                                            const std::optional<FutuOrderSpec>& sl) {
  for (const std::optional<FutuOrderSpec>* child : {&tp, &sl}) {
    if (!*child) continue;
    const FutuOrderSpec& spec = **child;
    if (spec.header.trd_env != parent.header.trd_env || spec.header.acc_id != parent.header.acc_id ||
        spec.header.trd_market != parent.header.trd_market || spec.code != parent.code) {
      return "place_bracket parent and children must share account and security";
    }
  }
  for (const std::optional<FutuOrderSpec>* child : {&tp, &sl}) {
    if (*child && (*child)->trd_side == parent.trd_side) {
      return "place_bracket children must be on the opposite side of the parent";
    }
  }
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> handle_place_bracket(CommandContext& context) {
  const auto fail = [&](std::string_view text) { context.reply(error_reply(context.req_id, context.reply_type(), text)); };
  const futu_cmd::PlaceBracketArg* arg = context.command.place_bracket();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "place_bracket"));
    co_return;
  }
  const std::string run_key(quenlor::codec::trim_unicode_white_space(text_of(arg->run_key())));
  if (run_key.empty()) co_return fail("place_bracket.run_key is required");
  if (arg->parent() == nullptr) co_return fail("place_bracket.parent is required");
  FutuResult<FutuOrderSpec> parent = place_order_spec_from_fb(*arg->parent());
  if (!parent) co_return fail(parent.error());
  FutuResult<ChildSpecs> children = child_specs_from_fb(arg->take_profit(), arg->stop_loss());
  if (!children) co_return fail(children.error());
  std::optional<FutuOrderSpec>& take_profit = children.value().take_profit;
  std::optional<FutuOrderSpec>& stop_loss = children.value().stop_loss;
  if (!take_profit && !stop_loss) co_return fail("place_bracket requires at least one child");
  if (std::optional<std::string> refused = children_refusal(parent.value(), take_profit, stop_loss)) {
    co_return fail(*refused);
  }
  const FutuOrderSpec& entry = parent.value();

  if (std::optional<std::string> failed = co_await ensure_account_push(context.client, entry.header.acc_id)) {
    co_return fail(*failed);
  }

  BracketRegistryHandle& brackets = context.parts.brackets;
  const bool has_tp = take_profit.has_value();
  const bool has_sl = stop_loss.has_value();
  std::optional<FutuResult<bool>> staged;
  std::optional<FutuOrderId> known_parent;
  {
    auto held = co_await brackets->mutex.lock();
    staged.emplace(brackets->value.register_bracket(run_key, take_profit, stop_loss));
    if (staged->ok() && !staged->value()) known_parent = brackets->value.parent_order_id(run_key);
  }
  if (!staged->ok()) co_return fail(staged->error());
  if (!staged->value()) {
    if (known_parent) {
      JsonValue reply = reply_head(true, context.req_id, context.reply_type());
      reply["idempotent"] = true;
      reply["run_key"] = run_key;
      reply["parent_order_id"] = known_parent->order_id;
      reply["parent_order_id_ex"] = text_or_null(known_parent->order_id_ex);
      context.reply(reply);
    } else {
      JsonValue reply = reply_head(false, context.req_id, context.reply_type());
      reply["ambiguous"] = true;
      reply["run_key"] = run_key;
      reply["error"] = kStagedWithoutId;
      context.reply(reply);
    }
    co_return;
  }

  QUENLOR_CRASH_POINT("futu.bracket.after_stage");
  auto outcome = co_await submit_place_order(context.client, entry, entry.qty);
  QUENLOR_CRASH_POINT("futu.bracket.after_send");
  if (!outcome) {
    JsonValue reply = reply_head(false, context.req_id, context.reply_type());
    reply["ambiguous"] = true;
    reply["state"] = kAwaitingReconciliation;
    reply["error"] = outcome.error();
    context.reply(reply);
    co_return;
  }
  const trd_place_order::Response& response = outcome.value();
  if (response.ret_type() != 0) {
    std::optional<FutuResult<bool>> removed;
    {
      auto held = co_await brackets->mutex.lock();
      removed.emplace(brackets->value.remove(run_key));
    }
    JsonValue reply = reply_head(false, context.req_id, context.reply_type());
    reply["state_error"] = removed->ok() ? JsonValue() : JsonValue(removed->error());
    reply["data"] = futu_opend::json_form(response);
    context.reply(reply);
    co_return;
  }
  const std::optional<FutuOrderId> id = order_id_from_place_response(response);
  std::optional<std::string> state_error;
  if (id) {
    std::optional<FutuResult<bool>> recorded;
    {
      auto held = co_await brackets->mutex.lock();
      recorded.emplace(brackets->value.record_parent_order(run_key, *id));
    }
    if (!recorded->ok()) state_error = recorded->error();
  }
  JsonValue reply = JsonValue::object();
  reply["ok"] = id.has_value() && !state_error;
  reply["broker_accepted"] = true;
  reply["ambiguous"] = !id.has_value();
  reply["state"] = id ? JsonValue() : JsonValue(kAwaitingReconciliation);
  reply["req_id"] = context.req_id;
  reply["type"] = context.reply_type();
  reply["run_key"] = run_key;
  reply["parent_order_id"] = id ? JsonValue(id->order_id) : JsonValue();
  reply["parent_order_id_ex"] = id ? text_or_null(id->order_id_ex) : JsonValue();
  reply["has_take_profit"] = has_tp;
  reply["has_stop_loss"] = has_sl;
  reply["state_error"] = text_or_null(state_error);
  reply["data"] = futu_opend::json_form(response);
  context.reply(reply);
}

}  // namespace futulink::cmd
