#pragma once
// StockFilter: a stock screen on OpenD, paged. Each page is one
// Qot_StockFilter with the same market, plate and filter lists (converted
// once) and its own begin and num; the offset advances by every row a page
// held and the rows are gathered, moved out of each page, up to `num`.
//
// num (50 when absent) above 1000 is refused ("stock_filter.num must be at
// most 1000, got {n}") and below 1 answers at once with an empty result;
// neither sends anything. Over 200 rows are asked for 200 a page at most,
// with a wait of 3.1 s on the loop's task before each page after the first:
// the command loop serves nothing else meanwhile, so the cap bounds that to
// four waits. Paging ends at a last page, when num rows are there, or at an
// empty page (then a warning). The first failing page (a client error, a
// refusal, a reply without s2c) ends the command without the rows gathered.
//
// Replies, keys in this order:
//   {"ok":false,"req_id","type","error"}       no table, num too large, a
//                                               client error, no s2c
//   {"ok":false,"req_id","type","data"}        a refused page, its reply
//   {"ok":true,"req_id","type","warning","pages","data"}  num below 1 or an
//                                               empty page
//   {"ok":true,"req_id","type","pages","data"}
// "data" but for a refusal is a Qot_StockFilter Response built here:
// ret_type 0, ret_msg "", err_code 0, s2c {last_page of the last page
// (false after an empty page or without pages), all_count of the first page
// (0 without pages), data_list the rows gathered}.
#include <chrono>
#include <cstdint>
#include <optional>

#include "futu_opend/proto/qot_stock_filter.pb.h"
#include "futulink/command_reader.h"

namespace futulink::cmd {

inline constexpr std::int32_t kMaxStockFilterNum = 1000;
inline constexpr std::int32_t kStockFilterPageRows = 200;
inline constexpr std::chrono::milliseconds kStockFilterPageWait{3100};

// What every page of a screen asks with, begin and num aside: the market,
// the plate when it has a code, and the five filter lists.
futu_opend::pb::qot_stock_filter::C2s stock_filter_template(const futu_cmd::StockFilterArg& arg);

// One screen's pages, from its argument (num 1 to 1000): what each page asks
// for, and the rows and counts gathered from the pages OpenD accepted.
class StockFilterPaging {
 public:
  enum class Step { NextPage, Finished, EmptyPage };

  explicit StockFilterPaging(const futu_cmd::StockFilterArg& arg);

  // Whether the next page waits kStockFilterPageWait first.
  bool waits_before_next_page() const { return pages_ > 0 && several_; }
  futu_opend::pb::qot_stock_filter::Request next_request() const;
  // Counts an accepted page and moves its rows, no more than remain; the
  // page's rows are left empty.
  Step take_page(futu_opend::pb::qot_stock_filter::S2c& page);

  std::int32_t pages() const { return pages_; }
  // The reply's "data": the rows gathered so far.
  const futu_opend::pb::qot_stock_filter::Response& merged() const { return merged_; }

 private:
  futu_opend::pb::qot_stock_filter::C2s template_;
  std::int32_t offset_;
  std::int32_t remaining_;
  std::int32_t pages_ = 0;
  bool several_;
  std::optional<std::int32_t> total_;
  futu_opend::pb::qot_stock_filter::Response merged_;
};

// The merged result of a screen without pages (num below 1).
futu_opend::pb::qot_stock_filter::Response empty_stock_filter_result();

}  // namespace futulink::cmd
