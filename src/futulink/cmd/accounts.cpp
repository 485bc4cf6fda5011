// GetAccList, UnlockTrade and SubAccPush, and the bridge's own account push
// subscription.
#include "futu_opend/messages.h"
#include "futu_opend/proto/trd_get_acc_list.pb.h"
#include "futu_opend/proto/trd_sub_acc_push.pb.h"
#include "futu_opend/proto/trd_unlock_trade.pb.h"
#include "futulink/cmd/account_push.h"
#include "futulink/cmd/reply.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/cmd/trade_handlers.h"

namespace futulink::cmd {

namespace {

namespace pb = futu_opend::pb;
namespace ids = futu_opend::proto_id;

constexpr std::string_view kPasswordRequired =
    "unlock_trade.pwd_md5 is required when unlock=true (32-char lowercase md5)";

}  // namespace

// Reads no argument: both request fields are fixed, so the command's content changes nothing but
// the req_id and type of the reply.
boost::asio::awaitable<void> handle_get_acc_list(CommandContext& context) {
  pb::trd_get_acc_list::Request request;
  request.mutable_c2s()->set_user_id(0);
  request.mutable_c2s()->set_need_general_sec_account(true);
  const auto reply = co_await context.client.request<pb::trd_get_acc_list::Response>(ids::kTrdGetAccList, request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

// Only unlocking demands a digest. With unlock=false the request goes out without one, though a
// digest that was given is still passed on. Both refusals return before OpenD is asked.
boost::asio::awaitable<void> handle_unlock_trade(CommandContext& context) {
  const futu_cmd::UnlockTradeArg* arg = context.command.unlock_trade();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "unlock_trade"));
    co_return;
  }
  const bool unlock = arg->unlock();
  // The digest lives only in this request: never in a log line, a reply or
  // an error text.
  pb::trd_unlock_trade::Request request;
  std::optional<std::string> password = optional_text(arg->pwd_md5());
  if (unlock && !password) {
    context.reply(error_reply(context.req_id, context.reply_type(), kPasswordRequired));
    co_return;
  }
  const std::int32_t security_firm = arg->security_firm();
  // Logged before the request is sent, so an unlock attempt leaves a trace even when no answer
  // comes; the fields are chosen one by one to keep the digest out.
  kTradeLog.info("TrdUnlockTrade request",
                 {{"req_id", context.req_id}, {"unlock", unlock}, {"security_firm", security_firm}});
  pb::trd_unlock_trade::C2s& c2s = *request.mutable_c2s();
  c2s.set_unlock(unlock);
  // Moved into the message, so `password` must not be read after this.
  if (password) c2s.set_pwd_md5(std::move(*password));
  // Zero stands for "not given": the field is left unset rather than sent as 0.
  if (security_firm != 0) c2s.set_security_firm(security_firm);
  const auto reply = co_await context.client.request<pb::trd_unlock_trade::Response>(ids::kTrdUnlockTrade, request);
  request.Clear();
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

boost::asio::awaitable<void> handle_sub_acc_push(CommandContext& context) {
  const futu_cmd::SubAccPushArg* arg = context.command.sub_acc_push();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "sub_acc_push"));
    co_return;
  }
  // An absent FlatBuffers vector is a null pointer, so that test has to come before size(). An
  // empty list is refused in the same way.
  if (arg->acc_ids() == nullptr || arg->acc_ids()->size() == 0) {
    context.reply(error_reply(context.req_id, context.reply_type(), "sub_acc_push.acc_ids is required"));
    co_return;
  }
  pb::trd_sub_acc_push::Request request;
  // The whole list goes into one request, so the accounts share a single answer and one reply.
  for (const std::uint64_t id : u64_list_from_fb(arg->acc_ids())) request.mutable_c2s()->add_acc_id_list(id);
  const auto reply = co_await context.client.request<pb::trd_sub_acc_push::Response>(ids::kTrdSubAccPush, request);
  context.reply(response_reply(context.req_id, context.reply_type(), reply));
}

// A value in the result means failure, the reverse of the usual reading of an optional. The
// coroutine holds `client` by reference, so the caller must keep the client alive until the await
// is over.
boost::asio::awaitable<std::optional<std::string>> ensure_account_push(const futu_opend::FutuClient& client,
                                                                      std::uint64_t acc_id) {
  pb::trd_sub_acc_push::Request request;
  request.mutable_c2s()->add_acc_id_list(acc_id);
  const auto reply = co_await client.request<pb::trd_sub_acc_push::Response>(ids::kTrdSubAccPush, request);
  // Has to come first, since the lines below dereference the reply.
  if (!reply) co_return reply.error().display();
  if (reply->ret_type() == 0) co_return std::nullopt;
  // Tests presence, not content: a refusal with an empty ret_msg returns an empty string, which
  // the caller still sees as a failure because the optional is set.
  if (reply->has_ret_msg()) co_return reply->ret_msg();
  co_return std::string(kSubAccPushFailed);
}

}  // namespace futulink::cmd
