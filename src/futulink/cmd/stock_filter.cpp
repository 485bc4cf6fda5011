// StockFilter's paging (stock_filter.h).
#include "futulink/cmd/stock_filter.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "futu_opend/messages.h"
#include "futulink/cmd/handlers.h"
#include "futulink/cmd/reply.h"
#include "futulink/command_convert.h"

namespace futulink::cmd {

namespace {

namespace filter = futu_opend::pb::qot_stock_filter;

std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  std::int32_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
}

// The reply's "data" when OpenD did not refuse: a whole Response of the
// rows gathered.
struct Merged {
  filter::Response response;

  Merged() {
    response.set_ret_type(0);
    response.set_ret_msg("");
    response.set_err_code(0);
    filter::S2c& s2c = *response.mutable_s2c();
    s2c.set_last_page(false);
    s2c.set_all_count(0);
  }
  filter::S2c& s2c() { return *response.mutable_s2c(); }
};

JsonValue finished_reply(const CommandContext& context, const char* warning, std::int32_t pages, const Merged& merged) {
  JsonValue reply = reply_head(true, context.req_id, context.reply_type());
  if (warning != nullptr) reply["warning"] = warning;
  reply["pages"] = pages;
  reply["data"] = futu_opend::json_form(merged.response);
  return reply;
}

}  // namespace

filter::C2s stock_filter_template(const futu_cmd::StockFilterArg& arg) {
  filter::C2s c2s;
  c2s.set_begin(0);
  c2s.set_num(0);
  c2s.set_market(qot_market(static_cast<std::uint8_t>(arg.market())));
  if (std::optional<Security> plate = pb_security_from_fb(arg.plate())) *c2s.mutable_plate() = std::move(*plate);
  for (auto& f : convert_all<filter::BaseFilter>(arg.base_filter_list(), pb_base_filter_from_fb)) {
    c2s.mutable_base_filter_list()->Add(std::move(f));
  }
  for (auto& f : convert_all<filter::AccumulateFilter>(arg.accumulate_filter_list(), pb_accumulate_filter_from_fb)) {
    c2s.mutable_accumulate_filter_list()->Add(std::move(f));
  }
  for (auto& f : convert_all<filter::FinancialFilter>(arg.financial_filter_list(), pb_financial_filter_from_fb)) {
    c2s.mutable_financial_filter_list()->Add(std::move(f));
  }
  for (auto& f : convert_all<filter::PatternFilter>(arg.pattern_filter_list(), pb_pattern_filter_from_fb)) {
    c2s.mutable_pattern_filter_list()->Add(std::move(f));
  }
  for (auto& f : convert_all<filter::CustomIndicatorFilter>(arg.custom_indicator_filter_list(),
                                                             pb_custom_indicator_filter_from_fb)) {
    c2s.mutable_custom_indicator_filter_list()->Add(std::move(f));
  }
  return c2s;
}

boost::asio::awaitable<void> handle_stock_filter(CommandContext& context) {
  const futu_cmd::StockFilterArg* arg = context.command.stock_filter();
  if (arg == nullptr) {
    context.reply(missing_arg_reply(context.req_id, context.reply_type(), "stock_filter"));
    co_return;
  }
  const std::int32_t num = arg->num();
  if (num > kMaxStockFilterNum) {
    context.reply(error_reply(context.req_id, context.reply_type(),
                              "stock_filter.num must be at most 1000, got " + std::to_string(num)));
    co_return;
  }
  Merged merged;
  if (num < 1) {
    context.reply(finished_reply(context, "requested num <= 0; returning empty result", 0, merged));
    co_return;
  }
  const filter::C2s page_template = stock_filter_template(*arg);
  std::int32_t offset = arg->begin();
  std::int32_t remaining = num;
  std::int32_t pages = 0;
  const bool several = num > kStockFilterPageRows;
  std::optional<std::int32_t> total;
  auto& rows = *merged.s2c().mutable_data_list();
  boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (pages > 0 && several) {
      pause.expires_after(kStockFilterPageWait);
      co_await pause.async_wait(boost::asio::use_awaitable);
    }
    filter::Request request;
    filter::C2s& c2s = *request.mutable_c2s();
    c2s = page_template;
    c2s.set_begin(offset);
    c2s.set_num(several ? std::min(kStockFilterPageRows, remaining) : remaining);
    auto reply = co_await context.client.request<filter::Response>(futu_opend::proto_id::kQotStockFilter, request);
    if (!reply) {
      context.reply(error_reply(context.req_id, context.reply_type(), reply.error().display()));
      co_return;
    }
    if (reply->ret_type() != 0) {
      context.reply(data_reply(false, context.req_id, context.reply_type(), futu_opend::json_form(*reply)));
      co_return;
    }
    if (!reply->has_s2c()) {
      context.reply(error_reply(context.req_id, context.reply_type(), "missing s2c in StockFilter response"));
      co_return;
    }
    ++pages;
    filter::S2c& page = *reply->mutable_s2c();
    if (!total) total = page.all_count();
    const std::int32_t held = page.data_list_size();
    const std::int32_t kept = std::min(held, remaining);
    rows.Reserve(rows.size() + kept);
    for (std::int32_t i = 0; i < kept; ++i) rows.Add(std::move(*page.mutable_data_list(i)));
    offset = saturating_add(offset, held);
    remaining = saturating_add(remaining, -held);
    merged.s2c().set_all_count(*total);
    if (page.last_page() || remaining <= 0) {
      merged.s2c().set_last_page(page.last_page());
      context.reply(finished_reply(context, nullptr, pages, merged));
      co_return;
    }
    if (held == 0) {
      context.reply(finished_reply(context, "server returned empty page; returning partial results", pages, merged));
      co_return;
    }
  }
}

}  // namespace futulink::cmd
