// The requests of the quote queries (quote_queries.h); their handlers are in
// query_handlers.cpp.
#include "futulink/cmd/quote_queries.h"

#include "common/codec/utf8.h"

namespace futulink::cmd {

namespace {

namespace ticker = futu_opend::pb::qot_get_ticker;
namespace rt = futu_opend::pb::qot_get_rt;
namespace snapshot = futu_opend::pb::qot_get_security_snapshot;
namespace future_info = futu_opend::pb::qot_get_future_info;

// Both the upper limit and the count used when the command has no get_ticker table.
constexpr std::int32_t kMaxTickerCount = 1000;

// A request of these securities, in order.
template <class Request>
Request security_list_request(std::vector<Security> securities) {
  Request request;
  // mutable_c2s creates the c2s even for an empty list, so the callers refuse empty lists
  // beforehand.
  auto& list = *request.mutable_c2s()->mutable_security_list();
  list.Reserve(static_cast<int>(securities.size()));
  for (Security& security : securities) list.Add(std::move(security));
  return request;
}

}  // namespace

// A get_ticker table, when there is one, decides alone: if its security is missing the request is
// refused, without falling back to the securities list. Only a command without the table uses that
// list's first entry.
Built<ticker::Request> build_get_ticker_request(const futu_cmd::Command& command) {
  const futu_cmd::SecurityArg* security = nullptr;
  std::int32_t max_ret_num = kMaxTickerCount;
  if (const futu_cmd::GetTickerArg* arg = command.get_ticker()) {
    if (arg->security() == nullptr || arg->security()->code() == nullptr) {
      return std::string("missing get_ticker.security");
    }
    security = arg->security();
    max_ret_num = arg->max_ret_num();
  } else {
    security = first_security_arg(command.securities());
    if (security == nullptr || security->code() == nullptr) return std::string("missing get_ticker security");
  }
  const std::string_view code = text_of(security->code());
  // Trimming serves this test only. A code of three blanks gets past the null checks above and is
  // refused here.
  if (quenlor::codec::trim_unicode_white_space(code).empty()) return std::string("missing get_ticker security code");
  // Both ends are allowed: 1 and 1000 pass, while 0 and 1001 are refused with the number in the
  // text. Nothing is clamped.
  if (max_ret_num < 1 || max_ret_num > kMaxTickerCount) {
    return "max_ret_num out of range [1,1000]: " + std::to_string(max_ret_num);
  }
  ticker::Request request;
  ticker::C2s& c2s = *request.mutable_c2s();
  *c2s.mutable_security() = *pb_security_from_fb(security);
  c2s.set_max_ret_num(max_ret_num);
  return request;
}

Built<rt::Request> build_get_rt_request(const futu_cmd::Command& command) {
  // Whatever keeps the first entry from converting, the answer is the same error text.
  std::optional<Security> security = pb_security_from_fb(first_security_arg(command.securities()));
  if (!security) return std::string("missing securities[0]");
  rt::Request request;
  *request.mutable_c2s()->mutable_security() = std::move(*security);
  return request;
}

// Takes the list by value so that its entries can be moved into the request instead of copied.
Built<snapshot::Request> build_security_snapshot_request(std::vector<Security> securities) {
  if (securities.empty()) return std::string("securities is required");
  return security_list_request<snapshot::Request>(std::move(securities));
}

Built<future_info::Request> build_future_info_request(const futu_cmd::Command& command) {
  const futu_cmd::GetFutureInfoArg* arg = command.get_future_info();
  // A command without the get_future_info table is not refused for that: the selection gets null
  // for the table's list and the command itself to choose from.
  const SecurityArgs* chosen = selected_security_args(arg != nullptr ? arg->securities() : nullptr, command);
  // Folds a conversion that yields no list into the empty list, so one check covers both.
  std::vector<Security> securities = pb_security_list_from_fb(chosen).value_or(std::vector<Security>{});
  if (securities.empty()) return std::string("missing securities");
  return security_list_request<future_info::Request>(std::move(securities));
}

}  // namespace futulink::cmd
