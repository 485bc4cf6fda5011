// StockFilter against the fake gateway, page by page: what each page asks
// for and when, how the rows are gathered, and every way a screen ends. The
// waits between pages run on the real timer; the screens that wait run at
// once, each before a gateway of its own.
#include <gtest/gtest.h>

#include <array>
#include <future>

#include "futu_opend/json_form.h"
#include "futulink/cmd/stock_filter.h"
#include "loop_fixtures.h"

namespace {

using futulink_test::command;
using futulink_test::Json;
using futulink_test::Published;
using quenlor::testing::FakeOpend;

// Rows "S{from}" to "S{from + count - 1}" of market HK.
Json rows(int from, int count) {
  Json out = Json::array();
  for (int i = from; i < from + count; ++i) {
    out.push_back({{"security", {{"market", 1}, {"code", "S" + std::to_string(i)}}}, {"name", "N" + std::to_string(i)}});
  }
  return out;
}

Json page(int begin, int num, Json reply) {
  return {{"on", {{"proto_id", 3215}, {"c2s.begin", begin}, {"c2s.num", num}}}, {"reply", std::move(reply)}};
}

Json rows_reply(Json list, bool last_page, int all_count) {
  return {{"ret_type", 0}, {"s2c", {{"last_page", last_page}, {"all_count", all_count}, {"data_list", std::move(list)}}}};
}

std::string screen(int req_id, const std::string& arg) {
  return command(R"({"type_":"StockFilter","req_id":)" + std::to_string(req_id) + R"(,"stock_filter":)" + arg + "}");
}

std::vector<std::string> codes(const Json& payload) {
  std::vector<std::string> out;
  for (const Json& row : payload["data"]["s2c"]["data_list"]) out.push_back(row["security"]["code"]);
  return out;
}

std::vector<std::string> codes_from(int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) out.push_back("S" + std::to_string(i));
  return out;
}

// What a run of screens published, and the pages each asked for:
// (begin, num, milliseconds since the previous page's request).
struct ScreenRun {
  std::vector<Published> published;
  std::vector<std::array<long long, 3>> pages;
  std::vector<Json> asked;  // each page's c2s but its begin and num
};

ScreenRun run_screens(const Json& rules, const std::vector<std::string>& commands,
                std::chrono::milliseconds request_timeout = std::chrono::seconds(5)) {
  FakeOpend opend(Json{{"rules", rules}}.dump());
  ScreenRun run;
  run.published = futulink_test::run_commands(opend, commands, futulink_test::sub_registry(), request_timeout);
  long long previous = -1;
  for (const Json& request : opend.requests(3215)) {
    const long long at = request["at_ms"].get<long long>();
    run.pages.push_back({request["request"]["c2s"]["begin"].get<long long>(),
                         request["request"]["c2s"]["num"].get<long long>(), previous < 0 ? 0 : at - previous});
    previous = at;
    Json c2s = request["request"]["c2s"];
    c2s.erase("begin");
    c2s.erase("num");
    run.asked.push_back(std::move(c2s));
  }
  return run;
}

constexpr long long kWaitMs = 3100;

TEST(StockFilterTemplate, MarketPlateAndTheFiveLists) {
  const auto c2s = [](const std::string& arg) {
    const std::string bytes = screen(1, arg);
    return futu_opend::json_form(futulink::cmd::stock_filter_template(*futulink::command_root(bytes).stock_filter()));
  };
  // A market byte outside the kept set is 0; a plate without a code is none.
  const Json odd = c2s(R"({"market":5,"plate":{"market":"HK"}})");
  EXPECT_EQ(odd["market"], 0);
  EXPECT_TRUE(odd["plate"].is_null());
  const Json full = c2s(R"({"market":"US","plate":{"market":"US","code":""},
      "base_filter_list":[{"field":5,"filter_min":0,"sort_dir":-1,"is_no_filter":2},{"field":6,"filter_min":1e308}],
      "accumulate_filter_list":[{"field":1,"days":5}],"financial_filter_list":[{"field":2,"quarter":1}],
      "pattern_filter_list":[{"field":3,"kl_type":10,"consecutive_period":0}],
      "custom_indicator_filter_list":[{"first_field":1,"second_field":2,"is_no_filter":0}]})");
  EXPECT_EQ(full["market"], 11);
  EXPECT_EQ(full["plate"].dump(), R"({"market":11,"code":""})");
  EXPECT_EQ(full["base_filter_list"].dump(),
            R"([{"field_name":5,"filter_min":0.0,"filter_max":null,"is_no_filter":null,"sort_dir":null},{"field_name":6,"filter_min":null,"filter_max":null,"is_no_filter":null,"sort_dir":null}])");
  EXPECT_EQ(full["accumulate_filter_list"][0]["days"], 5);
  EXPECT_EQ(full["financial_filter_list"][0]["quarter"], 1);
  EXPECT_EQ(full["pattern_filter_list"][0].dump(),
            R"({"field_name":3,"kl_type":0,"is_no_filter":null,"consecutive_period":null})");
  EXPECT_EQ(full["custom_indicator_filter_list"][0]["is_no_filter"], false);
}

TEST(StockFilterCommand, ScreensWithoutWaits) {
  const Json rules = {
      page(0, 50, rows_reply(rows(0, 50), false, 900)),
      // 150 of 200, not the last: the rest at once.
      page(1000, 200, rows_reply(rows(1000, 150), false, 300)),
      page(1150, 50, rows_reply(rows(1150, 50), true, 301)),
      page(5000, 30, rows_reply(rows(5000, 10), true, 10)),
      page(6000, 50, {{"ret_type", 0}}),
      page(7000, 50, {{"ret_type", -1}, {"ret_msg", "bad filter"}, {"err_code", 3}}),
      // More rows than remain: only those are kept.
      page(8000, 3, rows_reply(rows(8000, 5), false, 99)),
      // Empty but the last: no warning.
      page(9000, 50, rows_reply(Json::array(), true, 0)),
  };
  const ScreenRun run = run_screens(
      rules, {screen(1, "{}"), screen(2, R"({"num":0})"), screen(3, R"({"num":-5})"), screen(4, R"({"num":1001})"),
              command(R"({"type_":"StockFilter","req_id":5})"), screen(6, R"({"begin":1000,"num":200})"),
              screen(7, R"({"begin":5000,"num":30})"), screen(8, R"({"begin":6000})"), screen(9, R"({"begin":7000})"),
              screen(10, R"({"begin":8000,"num":3})"), screen(11, R"({"begin":9000})")});
  ASSERT_EQ(run.published.size(), 11u);
  const auto reply = [&](int req_id) -> const Json& { return run.published[req_id - 1].payload; };

  EXPECT_EQ(reply(1)["pages"], 1);
  EXPECT_EQ(codes(reply(1)), codes_from(0, 50));
  EXPECT_EQ(reply(1)["data"]["s2c"]["all_count"], 900);
  EXPECT_EQ(reply(1)["data"]["s2c"]["last_page"], false);
  const std::string empty =
      R"("warning":"requested num <= 0; returning empty result","pages":0,"data":{"ret_type":0,"ret_msg":"","err_code":0,"s2c":{"last_page":false,"all_count":0,"data_list":[]}}})";
  EXPECT_EQ(reply(2).dump(), R"({"ok":true,"req_id":2,"type":"StockFilter",)" + empty);
  EXPECT_EQ(reply(3).dump(), R"({"ok":true,"req_id":3,"type":"StockFilter",)" + empty);
  EXPECT_EQ(reply(4).dump(),
            R"({"ok":false,"req_id":4,"type":"StockFilter","error":"stock_filter.num must be at most 1000, got 1001"})");
  EXPECT_EQ(reply(5).dump(), R"({"ok":false,"req_id":5,"type":"StockFilter","error":"missing stock_filter arg"})");

  const Json& two = reply(6);
  EXPECT_TRUE(two.dump().starts_with(R"({"ok":true,"req_id":6,"type":"StockFilter","pages":2,"data":{)")) << two;
  EXPECT_EQ(codes(two), codes_from(1000, 200));
  EXPECT_EQ(two["data"]["s2c"]["all_count"], 300);  // the first page's
  EXPECT_EQ(two["data"]["s2c"]["last_page"], true);
  EXPECT_EQ(two["data"]["ret_msg"], "");

  EXPECT_EQ(reply(7)["pages"], 1);
  EXPECT_EQ(reply(7)["data"]["s2c"]["last_page"], true);
  EXPECT_EQ(codes(reply(7)).size(), 10u);
  EXPECT_EQ(reply(8).dump(),
            R"({"ok":false,"req_id":8,"type":"StockFilter","error":"missing s2c in StockFilter response"})");
  EXPECT_EQ(reply(9).dump(),
            R"({"ok":false,"req_id":9,"type":"StockFilter","data":{"ret_type":-1,"ret_msg":"bad filter","err_code":3,"s2c":null}})");
  EXPECT_EQ(codes(reply(10)), codes_from(8000, 3));
  EXPECT_EQ(reply(10)["pages"], 1);
  EXPECT_EQ(reply(11).dump(),
            R"({"ok":true,"req_id":11,"type":"StockFilter","pages":1,"data":{"ret_type":0,"ret_msg":"","err_code":0,"s2c":{"last_page":true,"all_count":0,"data_list":[]}}})");

  // Nothing was sent for num 0, -5 and 1001 or without the table.
  const std::vector<std::array<long long, 2>> asked = {{0, 50},    {1000, 200}, {1150, 50}, {5000, 30},
                                                       {6000, 50}, {7000, 50},  {8000, 3}, {9000, 50}};
  ASSERT_EQ(run.pages.size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(run.pages[i][0], asked[i][0]) << i;
    EXPECT_EQ(run.pages[i][1], asked[i][1]) << i;
  }
  EXPECT_LT(run.pages[2][2], 1000);  // no wait for a screen of 200
}

TEST(StockFilterCommand, ScreensOfSeveralPagesWait) {
  const std::string filters = R"("market":"HK","base_filter_list":[{"field":5,"filter_min":1}])";
  // 500 in full pages, all_count changing on the way.
  auto five_hundred = std::async(std::launch::async, [&] {
    return run_screens({page(0, 200, rows_reply(rows(0, 200), false, 800)),
                        page(200, 200, rows_reply(rows(200, 200), false, 801)),
                        page(400, 100, rows_reply(rows(400, 100), false, 802))},
                       {screen(1, "{" + filters + R"(,"num":500})")});
  });
  // 201 from 10: a full first page, then one row 3.1 s later.
  auto full_then_one = std::async(std::launch::async, [] {
    return run_screens({page(10, 200, rows_reply(rows(10, 200), false, 500)),
                        page(210, 1, rows_reply(rows(210, 1), false, 500))},
                       {screen(1, R"({"begin":10,"num":201})")});
  });
  // 201 from 10: a short first page moves the offset by what it held, and
  // the second, longer than what remains, gives only that.
  auto two_hundred_one = std::async(std::launch::async, [] {
    return run_screens({page(10, 200, rows_reply(rows(10, 199), false, 500)),
                        page(209, 2, rows_reply(rows(209, 5), false, 500))},
                       {screen(1, R"({"begin":10,"num":201})")});
  });
  // The second of three pages empty.
  auto empty_second = std::async(std::launch::async, [] {
    return run_screens({page(0, 200, rows_reply(rows(0, 200), false, 600)),
                        page(200, 200, rows_reply(Json::array(), false, 600))},
                       {screen(1, R"({"num":600})")});
  });
  // The second page refused, or unanswered.
  auto refused_second = std::async(std::launch::async, [] {
    return run_screens({page(0, 200, rows_reply(rows(0, 200), false, 400)),
                        page(200, 200, {{"ret_type", -1}, {"ret_msg", "too fast"}})},
                       {screen(1, R"({"num":400})")});
  });
  auto lost_second = std::async(std::launch::async, [] {
    Json rules = {page(0, 200, rows_reply(rows(0, 200), false, 400))};
    rules.push_back({{"on", {{"proto_id", 3215}, {"c2s.begin", 200}}}, {"no_reply", true}});
    return run_screens(rules, {screen(1, R"({"num":400})")}, std::chrono::milliseconds(500));
  });

  {
    const ScreenRun run = five_hundred.get();
    ASSERT_EQ(run.published.size(), 1u);
    const Json& reply = run.published[0].payload;
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["pages"], 3);
    EXPECT_EQ(codes(reply), codes_from(0, 500));
    EXPECT_EQ(reply["data"]["s2c"]["all_count"], 800);
    ASSERT_EQ(run.pages.size(), 3u);
    EXPECT_EQ(run.pages[1][0], 200);
    EXPECT_EQ(run.pages[2][0], 400);
    EXPECT_EQ(run.pages[2][1], 100);
    EXPECT_GE(run.pages[1][2], kWaitMs - 1);
    EXPECT_GE(run.pages[2][2], kWaitMs - 1);
    // Every page asks with the same market and filters.
    EXPECT_EQ(run.asked[0]["market"], 1);
    EXPECT_EQ(run.asked[0]["base_filter_list"][0]["filter_min"], 1.0);
    EXPECT_EQ(run.asked[1], run.asked[0]);
    EXPECT_EQ(run.asked[2], run.asked[0]);
  }
  {
    const ScreenRun run = full_then_one.get();
    ASSERT_EQ(run.pages.size(), 2u);
    EXPECT_EQ(run.pages[0][0], 10);
    EXPECT_EQ(run.pages[0][1], 200);
    EXPECT_EQ(run.pages[1][0], 210);
    EXPECT_EQ(run.pages[1][1], 1);
    EXPECT_GE(run.pages[1][2], kWaitMs - 1);
    EXPECT_EQ(codes(run.published[0].payload), codes_from(10, 201));
  }
  {
    const ScreenRun run = two_hundred_one.get();
    ASSERT_EQ(run.pages.size(), 2u);
    EXPECT_EQ(run.pages[1][0], 209);
    EXPECT_EQ(run.pages[1][1], 2);
    EXPECT_GE(run.pages[1][2], kWaitMs - 1);
    EXPECT_EQ(codes(run.published[0].payload), codes_from(10, 201));
    EXPECT_EQ(run.published[0].payload["pages"], 2);
  }
  {
    const ScreenRun run = empty_second.get();
    const Json& reply = run.published[0].payload;
    EXPECT_TRUE(reply.dump().starts_with(
        R"({"ok":true,"req_id":1,"type":"StockFilter","warning":"server returned empty page; returning partial results","pages":2,"data":{)"));
    EXPECT_EQ(codes(reply), codes_from(0, 200));
    EXPECT_EQ(reply["data"]["s2c"]["last_page"], false);
    EXPECT_EQ(reply["data"]["s2c"]["all_count"], 600);
    EXPECT_EQ(run.pages.size(), 2u);
  }
  {
    const ScreenRun run = refused_second.get();
    EXPECT_EQ(run.published[0].payload.dump(),
              R"({"ok":false,"req_id":1,"type":"StockFilter","data":{"ret_type":-1,"ret_msg":"too fast","err_code":null,"s2c":null}})");
  }
  {
    const ScreenRun run = lost_second.get();
    EXPECT_EQ(run.published[0].payload.dump(),
              R"({"ok":false,"req_id":1,"type":"StockFilter","error":"Timeout: await response"})");
  }
}

}  // namespace
