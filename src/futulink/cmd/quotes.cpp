// SubQuote, UnsubQuote and UnsubAll: one Qot_Sub each, and the
// subscription registry brought up to date once OpenD has accepted it
// (ret_type 0), under the registry's lock for that one operation. A refused
// or failed Qot_Sub leaves the registry as it was.
//
// Qot_Sub as each fills it: SubQuote the securities and types, subscribe
// and register pushes true; UnsubQuote the same lists, both flags false;
// UnsubAll both lists empty, both flags false and is_unsub_all true. The
// push rehab type list is empty and nothing else is set.
#include "futu_opend/messages.h"
#include "futu_opend/proto/qot_sub.pb.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/reply.h"
#include "futulink/command_convert.h"

namespace futulink::cmd {

namespace {

namespace qot_sub = futu_opend::pb::qot_sub;

enum class SubKind { Subscribe, Unsubscribe };

boost::asio::awaitable<void> sub_or_unsub(CommandContext& context, SubKind kind) {
  const futu_cmd::SubQuoteArg* arg = context.command.sub_quote();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "sub_quote"));
    co_return;
  }
  std::vector<Security> securities = pb_security_list_from_fb(arg->securities()).value_or(std::vector<Security>{});
  if (securities.empty()) {
    context.reply(error_reply(context.req_id, context.reply_type(), "sub_quote.securities is required"));
    co_return;
  }
  const std::vector<std::int32_t> sub_types = sub_types_from_fb(arg->sub_types());
  if (sub_types.empty()) {
    context.reply(error_reply(context.req_id, context.reply_type(), "sub_quote.sub_types is required"));
    co_return;
  }
  const std::vector<SubKey> keys = registry_pairs_from_securities(securities);
  const bool subscribe = kind == SubKind::Subscribe;
  qot_sub::Request request;
  qot_sub::C2s& c2s = *request.mutable_c2s();
  for (Security& security : securities) *c2s.add_security_list() = std::move(security);
  for (const std::int32_t type : sub_types) c2s.add_sub_type_list(type);
  c2s.set_is_sub_or_un_sub(subscribe);
  c2s.set_is_reg_or_un_reg_push(subscribe);
  auto reply = co_await context.client.request<qot_sub::Response>(futu_opend::proto_id::kQotSub, request);
  if (reply && reply->ret_type() == 0) {
    auto held = co_await context.parts.subscriptions->mutex.lock();
    SubRegistry& registry = context.parts.subscriptions->value;
    if (subscribe) {
      registry.record_sub(keys, sub_types);
    } else {
      registry.record_unsub(keys, sub_types);
    }
  }
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace

boost::asio::awaitable<void> handle_sub_quote(CommandContext& context) {
  co_await sub_or_unsub(context, SubKind::Subscribe);
}

boost::asio::awaitable<void> handle_unsub_quote(CommandContext& context) {
  co_await sub_or_unsub(context, SubKind::Unsubscribe);
}

boost::asio::awaitable<void> handle_unsub_all(CommandContext& context) {
  qot_sub::Request request;
  qot_sub::C2s& c2s = *request.mutable_c2s();
  c2s.set_is_sub_or_un_sub(false);
  c2s.set_is_reg_or_un_reg_push(false);
  c2s.set_is_unsub_all(true);
  auto reply = co_await context.client.request<qot_sub::Response>(futu_opend::proto_id::kQotSub, request);
  if (reply && reply->ret_type() == 0) {
    auto held = co_await context.parts.subscriptions->mutex.lock();
    context.parts.subscriptions->value.clear();
  }
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

}  // namespace futulink::cmd
