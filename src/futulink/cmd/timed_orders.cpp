// PlaceTimedMarket and PlaceTimedBracket: an order (or a bracket's parent)
// registered with the timed-order registry, to be released by the
// scheduler as a market order at the fire time. Nothing is sent to OpenD
// here; the reply echoes the command's own values.
//
// Checks, in this order (the first failing one is the reply's "error"):
//   "missing {cmd} arg"
//   "{cmd}.pending_id is required"           absent or blank
//   "place_timed_bracket.run_key is required" (bracket only)
//   "{cmd}.session_edge must be Open or Close" anything but 1 or 2
//   "place_timed_market.order is required" / "place_timed_bracket.parent is required"
//   the conversion's "place_order." texts, for the parent, the
//   take-profit, then the stop-loss
// then the registry's texts (timed/registry.h).
#include "common/codec/utf8.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_handlers.h"
#include "futulink/push/push_hooks.h"

namespace futulink::cmd {

namespace {

// Switches on the stored byte because a buffer may hold a value that is none of the enumerators;
// such a value gives none, which the handlers turn into a refusal.
std::optional<TimedSessionEdge> edge_of(futu_cmd::SessionEdge stored) {
  switch (static_cast<std::uint8_t>(stored)) {
    case 1: return TimedSessionEdge::Open;
    case 2: return TimedSessionEdge::Close;
    default: return std::nullopt;
  }
}

// Anything but Open reads as "Close", which is enough because the handlers pass only edges that
// edge_of has returned.
std::string_view edge_name(TimedSessionEdge edge) { return edge == TimedSessionEdge::Open ? "Open" : "Close"; }

// "order_id_ex", "session_edge" and "fire_at_utc_ms" appended to `out`.
void echo(JsonValue& out, std::string_view pending_id, TimedSessionEdge edge, std::int64_t fire_at_utc_ms) {
  // The command's pending_id goes out under the key "order_id_ex", in its trimmed form.
  out["order_id_ex"] = pending_id;
  out["session_edge"] = edge_name(edge);
  out["fire_at_utc_ms"] = fire_at_utc_ms;
}

}  // namespace

// Validates and converts everything first, without the lock, then registers under it and replies
// after releasing it. Every path ends in exactly one reply, so a new check must reply before it
// returns.
boost::asio::awaitable<void> handle_place_timed_market(CommandContext& context) {
  // Returns void, so "co_return fail(...)" sends the refusal and ends the coroutine in one
  // statement.
  const auto fail = [&](std::string_view text) { context.reply(error_reply(context.req_id, context.reply_type(), text)); };
  const futu_cmd::PlaceTimedMarketArg* arg = context.command.place_timed_market();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "place_timed_market"));
    co_return;
  }
  // An owned, trimmed copy: " a1 " is registered and echoed as "a1", and a text of white space
  // alone becomes empty and is refused by the next line.
  const std::string pending_id(quenlor::codec::trim_unicode_white_space(text_of(arg->pending_id())));
  if (pending_id.empty()) co_return fail("place_timed_market.pending_id is required");
  const std::optional<TimedSessionEdge> edge = edge_of(arg->session_edge());
  if (!edge) co_return fail("place_timed_market.session_edge must be Open or Close");
  if (arg->order() == nullptr) co_return fail("place_timed_market.order is required");
  // Converted before the lock is taken, so an order that fails conversion never reaches the
  // registry.
  FutuResult<FutuOrderSpec> order = place_order_spec_from_fb(*arg->order());
  if (!order) co_return fail(order.error());
  const std::int64_t fire_at = arg->fire_at_utc_ms();

  // Declared empty outside the block and filled inside it, so the result outlives the lock and the
  // mutex is not held while the reply is built and sent.
  std::optional<FutuResult<Done>> registered;
  {
    auto held = co_await context.parts.timed->mutex.lock();
    // The clock is read once the lock is held, so time spent waiting for the mutex is included in
    // what the registry sees. The order is moved out and must not be used afterwards.
    registered.emplace(context.parts.timed->value.register_inner(pending_id, *edge, fire_at, std::move(order).value(),
                                                                 std::nullopt, push::now_utc_ms(),
                                                                 "place_timed_market"));
  }
  // The arrow reaches through the optional, which the block above has filled by now; ok() is the
  // registry's own verdict, and its text becomes the reply's error.
  if (!registered->ok()) co_return fail(registered->error());
  JsonValue reply = reply_head(true, context.req_id, context.reply_type());
  JsonValue data = JsonValue::object();
  // The same three values go to the top level of the reply and into "data", so a key added to echo
  // appears in both places.
  echo(reply, pending_id, *edge, fire_at);
  echo(data, pending_id, *edge, fire_at);
  reply["emulation"] = "continuous-market order near the RTH edge; not an auction print";
  reply["data"] = std::move(data);
  context.reply(reply);
}

// Follows the same path as handle_place_timed_market, with a run key and up to two children. A
// failure in the parent or in either child refuses the whole bracket before anything is
// registered.
boost::asio::awaitable<void> handle_place_timed_bracket(CommandContext& context) {
  const auto fail = [&](std::string_view text) { context.reply(error_reply(context.req_id, context.reply_type(), text)); };
  const futu_cmd::PlaceTimedBracketArg* arg = context.command.place_timed_bracket();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "place_timed_bracket"));
    co_return;
  }
  const std::string pending_id(quenlor::codec::trim_unicode_white_space(text_of(arg->pending_id())));
  if (pending_id.empty()) co_return fail("place_timed_bracket.pending_id is required");
  // Trimmed like pending_id, and the trimmed key is what gets registered and echoed.
  const std::string run_key(quenlor::codec::trim_unicode_white_space(text_of(arg->run_key())));
  if (run_key.empty()) co_return fail("place_timed_bracket.run_key is required");
  const std::optional<TimedSessionEdge> edge = edge_of(arg->session_edge());
  if (!edge) co_return fail("place_timed_bracket.session_edge must be Open or Close");
  if (arg->parent() == nullptr) co_return fail("place_timed_bracket.parent is required");
  // The parent is converted before the children, so when both are wrong the reply carries the
  // parent's text.
  FutuResult<FutuOrderSpec> parent = place_order_spec_from_fb(*arg->parent());
  if (!parent) co_return fail(parent.error());
  FutuResult<ChildSpecs> children = child_specs_from_fb(arg->take_profit(), arg->stop_loss());
  if (!children) co_return fail(children.error());
  // References into children, not copies: the moves below empty the specs held there, so children
  // must outlive the registration and not be read after it.
  std::optional<FutuOrderSpec>& take_profit = children.value().take_profit;
  std::optional<FutuOrderSpec>& stop_loss = children.value().stop_loss;
  const std::int64_t fire_at = arg->fire_at_utc_ms();
  // Noted before the specs are handed over, since the reply needs to know only whether each child
  // was given.
  const bool has_tp = take_profit.has_value();
  const bool has_sl = stop_loss.has_value();

  std::optional<FutuResult<Done>> registered;
  {
    auto held = co_await context.parts.timed->mutex.lock();
    // pending_id and run_key are passed without a move because the reply still needs them; the
    // three specs are moved.
    registered.emplace(context.parts.timed->value.register_bracket(pending_id, *edge, fire_at, run_key,
                                                                   std::move(parent).value(), std::move(take_profit),
                                                                   std::move(stop_loss), push::now_utc_ms()));
  }
  if (!registered->ok()) co_return fail(registered->error());
  JsonValue reply = reply_head(true, context.req_id, context.reply_type());
  JsonValue data = JsonValue::object();
  echo(reply, pending_id, *edge, fire_at);
  echo(data, pending_id, *edge, fire_at);
  data["run_key"] = run_key;
  reply["run_key"] = run_key;
  // With only a stop-loss given, has_take_profit is false and has_stop_loss is true; both keys are
  // present either way.
  reply["has_take_profit"] = has_tp;
  reply["has_stop_loss"] = has_sl;
  reply["emulation"] = "timed continuous-market parent near the RTH edge with fill-driven software OCA children";
  // Moved last, after run_key has been added, because data is spent from here on.
  reply["data"] = std::move(data);
  context.reply(reply);
}

}  // namespace futulink::cmd
