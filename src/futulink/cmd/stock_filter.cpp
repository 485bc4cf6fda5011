// StockFilter's pages (stock_filter.h): what each asks for and what is
// gathered from them. The handler, with its waits, is in query_handlers.cpp.
#include "futulink/cmd/stock_filter.h"

#include <algorithm>
#include <limits>
#include <string>

#include "futulink/command_convert.h"

namespace futulink::cmd {

namespace {

namespace filter = futu_opend::pb::qot_stock_filter;

// Adds without signed overflow, which would be undefined behaviour. Two numbers overflow only when
// they share a sign, so the sign of b tells which limit to return: 2147483600 + 200 gives
// 2147483647.
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  std::int32_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
}

}  // namespace

// Serves both as the whole result of a screen without pages and as the starting value of merged_,
// where take_page later overwrites all_count and last_page.
filter::Response empty_stock_filter_result() {
  filter::Response response;
  response.set_ret_type(0);
  response.set_ret_msg("");
  response.set_err_code(0);
  filter::S2c& s2c = *response.mutable_s2c();
  s2c.set_last_page(false);
  s2c.set_all_count(0);
  return response;
}

filter::C2s stock_filter_template(const futu_cmd::StockFilterArg& arg) {
  filter::C2s c2s;
  // Placeholders: next_request overwrites begin and num in its copy for each page.
  c2s.set_begin(0);
  c2s.set_num(0);
  c2s.set_market(qot_market(static_cast<std::uint8_t>(arg.market())));
  // A plate that does not convert is left unset, and the screen goes on without it instead of
  // failing.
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

// several_ is fixed from the full num because remaining_ shrinks: with num 450 the last page asks
// for only 50 rows, yet it must still wait.
StockFilterPaging::StockFilterPaging(const futu_cmd::StockFilterArg& arg)
    : template_(stock_filter_template(arg)),
      offset_(arg.begin()),
      remaining_(arg.num()),
      several_(arg.num() > kStockFilterPageRows),
      merged_(empty_stock_filter_result()) {}

// Changes no state, so it gives the same request until take_page moves the offset. With begin 0
// and num 450 the pages ask for 200 from 0, 200 from 200 and 50 from 400.
filter::Request StockFilterPaging::next_request() const {
  filter::Request request;
  filter::C2s& c2s = *request.mutable_c2s();
  c2s = template_;
  c2s.set_begin(offset_);
  c2s.set_num(several_ ? std::min(kStockFilterPageRows, remaining_) : remaining_);
  return request;
}

StockFilterPaging::Step StockFilterPaging::take_page(filter::S2c& page) {
  ++pages_;
  // The optional tells "no page yet" from a first page that counted 0; later pages cannot change
  // the total.
  if (!total_) total_ = page.all_count();
  filter::S2c& merged = *merged_.mutable_s2c();
  merged.set_all_count(*total_);
  const std::int32_t held = page.data_list_size();
  // A page may hold more rows than remain, and the surplus is dropped; the floor of 0 keeps the
  // count valid for Reserve.
  const std::int32_t kept = std::max(0, std::min(held, remaining_));
  auto& rows = *merged.mutable_data_list();
  rows.Reserve(rows.size() + kept);
  for (std::int32_t i = 0; i < kept; ++i) rows.Add(std::move(*page.mutable_data_list(i)));
  page.clear_data_list();
  // The offset moves by all rows held, not by those kept. After 200 rows of 450, offset_ is 200
  // and remaining_ is 250.
  offset_ = saturating_add(offset_, held);
  remaining_ = saturating_add(remaining_, -held);
  // Tested before the empty page, so an empty page marked as the last is a normal finish. When num
  // is reached first, last_page stays false if OpenD has more rows.
  if (page.last_page() || remaining_ <= 0) {
    merged.set_last_page(page.last_page());
    return Step::Finished;
  }
  // An empty page leaves the offset where it was, so the next request would be the same again; the
  // separate step lets the caller stop.
  return held == 0 ? Step::EmptyPage : Step::NextPage;
}

}  // namespace futulink::cmd
