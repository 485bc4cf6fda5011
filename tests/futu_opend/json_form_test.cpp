// The JSON form: keys, order, absence, number text and the records whose
// key lists carry surprises; and reading the form back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "futu_opend/json_form.h"
#include "futu_opend/messages.h"
#include "futu_opend/proto/get_global_state.pb.h"
#include "futu_opend/proto/qot_common.pb.h"
#include "futu_opend/proto/qot_get_security_snapshot.pb.h"
#include "futu_opend/proto/qot_request_history_kl.pb.h"
#include "futu_opend/proto/qot_sub.pb.h"
#include "futu_opend/proto/qot_update_order_book.pb.h"
#include "futu_opend/proto/trd_common.pb.h"
#include "futu_opend/proto/trd_get_funds.pb.h"
#include "futu_opend/proto/trd_modify_order.pb.h"
#include "futu_opend/proto/trd_place_order.pb.h"
#include "futu_opend/wire_decode.h"

namespace {

namespace pb = futu_opend::pb;
using futu_opend::json_form;
using futu_opend::json_form_text;
using quenlor::codec::JsonValue;

// Lists the keys in the order items() yields them, so comparing with a vector checks the order as
// well as the set of keys.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST(JsonForm, BareResponseHasEveryKeyInOrder) {
  pb::qot_request_history_kl::Response reply;
  reply.set_ret_type(0);
  EXPECT_EQ(json_form_text(reply), R"({"ret_type":0,"ret_msg":null,"err_code":null,"s2c":null})");
  pb::qot_sub::Response sub;
  sub.set_ret_type(0);
  // mutable_s2c() marks the record as present without setting a field in it. A present but empty
  // record is written as {}, an absent one as null.
  sub.mutable_s2c();
  EXPECT_EQ(json_form_text(sub), R"({"ret_type":0,"ret_msg":null,"err_code":null,"s2c":{}})");
}

TEST(JsonForm, AnEmptyBodyReadsAsMinus400) {
  // A body of no bytes decodes without an error although ret_type is missing; the field then shows
  // its default of -400, which callers see as a failed reply.
  auto reply = futu_opend::decode_message<pb::qot_get_security_snapshot::Response>("");
  ASSERT_TRUE(reply);
  EXPECT_EQ(json_form_text(*reply), R"({"ret_type":-400,"ret_msg":null,"err_code":null,"s2c":null})");
}

TEST(JsonForm, NumbersAndBytes) {
  pb::trd_place_order::S2c placed;
  // The largest unsigned 64-bit value, and below it the largest signed one. Both must come out
  // digit for digit; passing through a double would round them, since it is exact only up to 2^53.
  placed.mutable_header()->set_acc_id(18446744073709551615ull);
  placed.set_order_id(9223372036854775807ull);
  EXPECT_EQ(json_form_text(placed),
            R"({"header":{"trd_env":0,"acc_id":18446744073709551615,"trd_market":0},"order_id":9223372036854775807,)"
            R"("order_id_ex":null})");

  pb::qot_request_history_kl::S2c history;
  // The explicit length keeps both bytes. The second must come out as 255 and not -1, so bytes
  // have to be read as unsigned even where char is signed.
  history.set_next_req_key(std::string("\x01\xff", 2));
  EXPECT_EQ(json_form(history)["next_req_key"].dump(), "[1,255]");

  // Pins where the notation changes: 1e15 and 0.00001 are written out, 1e16 and 0.000001 take an
  // exponent. Whole values keep ".0", negative zero keeps its sign, and NaN and infinity become
  // null because JSON has no number for them.
  const std::pair<double, const char*> doubles[] = {
      {100.0, "100.0"},  {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {0.00001, "0.00001"},
      {0.000001, "1e-6"}, {0.1 + 0.2, "0.30000000000000004"},        {-0.0, "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"}, {-std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& [value, text] : doubles) {
    pb::qot_common::KLine kline;
    kline.set_close_price(value);
    const std::string json = json_form_text(kline);
    // The quote before the name keeps last_close_price from matching, and the comma after the
    // number rules out a longer one that merely begins with the same digits.
    EXPECT_NE(json.find(std::string("\"close_price\":") + text + ","), std::string::npos) << json;
    EXPECT_EQ(json_form(kline)["close_price"].is_null(), std::string(text) == "null");
  }
  pb::qot_common::Ticker ticker;  // a required double holding NaN
  ticker.set_price(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(json_form(ticker)["price"].is_null());
}

TEST(JsonForm, KLineOfTimeAndBlankFlagOnly) {
  pb::qot_common::KLine kline;
  kline.set_time("2024-01-02 09:31:00");
  kline.set_is_blank(true);
  const JsonValue form = json_form(kline);
  // Fields that were never set still have their keys, and high_price comes before open_price.
  // Sorting the keys or dropping the nulls would break this list.
  EXPECT_EQ(keys_of(form), (std::vector<std::string>{"time", "is_blank", "high_price", "open_price", "low_price",
                                                     "close_price", "last_close_price", "volume", "turnover",
                                                     "turnover_rate", "pe", "change_rate", "timestamp"}));
  int nulls = 0;
  for (const auto& [key, value] : form.items()) nulls += value.is_null();
  // Of the 13 keys only time and is_blank were set, which leaves 11 nulls; the bool adds one for
  // each.
  EXPECT_EQ(nulls, 11);
}

TEST(JsonForm, RecordsKeepTheirPublishedKeys) {
  pb::qot_common::OrderBook level;
  // The key oreder_count is expected with exactly this spelling, so changing it changes the
  // published form.
  EXPECT_EQ(keys_of(json_form(level)), (std::vector<std::string>{"price", "volume", "oreder_count", "detail_list"}));
  // An empty list is written as [] and not as null, unlike an optional single value that was not
  // sent.
  EXPECT_EQ(json_form(level)["detail_list"].dump(), "[]");

  const auto option = keys_of(json_form(pb::qot_common::OptionBasicQotExData()));
  ASSERT_EQ(option.size(), 18u);
  EXPECT_EQ(option[2], "contract_size_float");
  EXPECT_EQ(option.back(), "index_option_type");

  const auto basic = keys_of(json_form(pb::qot_common::BasicQot()));
  EXPECT_LT(std::find(basic.begin(), basic.end(), "high_price"), std::find(basic.begin(), basic.end(), "open_price"));

  pb::get_global_state::S2c state;
  EXPECT_EQ(keys_of(json_form(state)),
            (std::vector<std::string>{"market_hk", "market_us", "market_sh", "market_sz", "market_hk_future",
                                      "market_us_future", "market_sg_future", "market_jp_future", "qot_logined",
                                      "trd_logined", "server_ver", "server_build_no", "time", "local_time",
                                      "program_status", "qot_svr_ip_addr", "trd_svr_ip_addr", "conn_id"}));
  EXPECT_TRUE(json_form(state)["conn_id"].is_null());
  EXPECT_TRUE(json_form(state)["program_status"].is_null());

  const auto snapshot = json_form(pb::qot_get_security_snapshot::Snapshot());
  // The counts catch a field added to or dropped from the form where listing all the names would
  // be long.
  EXPECT_EQ(keys_of(snapshot).size(), 8u);
  EXPECT_EQ(keys_of(snapshot["basic"]).size(), 42u);
  EXPECT_EQ(snapshot["basic"]["price_spread"].dump(), "0.0") << "a missing required double shows 0.0";
}

TEST(JsonForm, MissingRequiredRecordsShowDefaults) {
  pb::qot_common::BasicQot quote;
  const JsonValue form = json_form(quote);
  EXPECT_EQ(form["security"].dump(), R"({"market":0,"code":""})");
  for (const char* key : {"option_ex_data", "future_ex_data", "warrant_ex_data", "pre_market", "after_market", "overnight"}) {
    EXPECT_TRUE(form[key].is_null()) << key;
  }
  pb::trd_modify_order::S2c modified;
  EXPECT_EQ(json_form(modified)["order_id"].dump(), "0") << "required: 0 when OpenD sent none";
  pb::trd_place_order::S2c placed;
  EXPECT_TRUE(json_form(placed)["order_id"].is_null()) << "optional: null when OpenD sent none";
  pb::trd_get_funds::S2c funds;
  EXPECT_TRUE(json_form(funds)["funds"].is_null());
  EXPECT_EQ(json_form(pb::trd_common::Funds())["cash_info_list"].dump(), "[]");
}

TEST(JsonForm, OrderBookPushWithoutReceiveTimes) {
  pb::qot_update_order_book::S2c book;
  const JsonValue form = json_form(book);
  for (const char* key : {"svr_recv_time_bid", "svr_recv_time_bid_timestamp", "svr_recv_time_ask",
                          "svr_recv_time_ask_timestamp"}) {
    EXPECT_TRUE(form[key].is_null()) << key;
  }
}

TEST(JsonForm, TextAndValueAgree) {
  // Every known message, filled with one value of every field, gives the
  // same text through the JSON value as straight from the message.
  for (const auto& info : futu_opend::known_messages()) {
    auto message = futu_opend::new_message(info.response);
    ASSERT_TRUE(message) << info.name;
    // The accented letter and the inner quotes make both paths deal with non-ASCII text and
    // escaping, not just plain words.
    const JsonValue seed = {{"ret_type", 5}, {"ret_msg", "é \"q\""}, {"err_code", -3}};
    // read_json_form returns the failure text, or nothing on success, so ASSERT_FALSE here means
    // that the seed was read.
    ASSERT_FALSE(futu_opend::read_json_form(seed, *message)) << info.name;
    // The concrete type is unknown in this loop, so s2c is made present through reflection. Its
    // fields stay unset, and both paths must then write the same defaults and nulls for it.
    message->GetReflection()->MutableMessage(message.get(), message->GetDescriptor()->FindFieldByName("s2c"));
    std::string via_value;
    quenlor::codec::JsonTextWriter writer(via_value);
    writer.json_value(json_form(*message));
    EXPECT_EQ(via_value, json_form_text(*message)) << info.name;
  }
}

TEST(ReadJsonForm, RoundTripsAndRefusesWhatDoesNotFit) {
  const JsonValue form = JsonValue::parse(
      R"({"c2s":{"packet_id":{"conn_id":1001,"serial_no":3},"header":{"trd_env":1,"acc_id":18446744073709551615,"trd_market":1},)"
      R"("trd_side":1,"order_type":2,"code":"00700","qty":100.0,"price":null,"remark":"quenlor:x"}})");
  pb::trd_place_order::Request request;
  ASSERT_FALSE(futu_opend::read_json_form(form, request));
  EXPECT_EQ(request.c2s().header().acc_id(), 18446744073709551615ull);
  EXPECT_FALSE(request.c2s().has_price()) << "null leaves the field unset";
  EXPECT_EQ(json_form(request)["c2s"]["remark"], "quenlor:x");

  // Each text starts with the dotted path to the value. 1.5 is not an integer at all, while
  // 3000000000 is one but exceeds the 32-bit maximum of 2147483647, and -1 cannot go into the
  // unsigned acc_id. An unknown key is refused, not ignored, and a failure at the top has no path.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"c2s":{"qty":"100"}})", "c2s.qty: expected a number"},
      {R"({"c2s":{"trd_side":1.5}})", "c2s.trd_side: expected an integer"},
      {R"({"c2s":{"trd_side":3000000000}})", "c2s.trd_side: integer out of range"},
      {R"({"c2s":{"header":{"acc_id":-1}}})", "c2s.header.acc_id: integer out of range"},
      {R"({"c2s":{"colour":1}})", "c2s: unknown key \"colour\" in C2s"},
      {R"([])", "expected an object for Request"},
  };
  for (const auto& [text, failure] : refused) {
    // A new request for each case keeps fields read before an earlier refusal from carrying over.
    pb::trd_place_order::Request r;
    EXPECT_EQ(futu_opend::read_json_form(JsonValue::parse(text), r), std::optional<std::string>(failure)) << text;
  }
  pb::qot_request_history_kl::S2c history;
  ASSERT_FALSE(futu_opend::read_json_form(JsonValue::parse(R"({"next_req_key":[1,255]})"), history));
  EXPECT_EQ(history.next_req_key(), std::string("\x01\xff", 2));
  // 256 is one past the largest byte value and must be refused; cutting it to eight bits would
  // silently store 0.
  EXPECT_EQ(futu_opend::read_json_form(JsonValue::parse(R"({"next_req_key":[256]})"), history),
            std::optional<std::string>("next_req_key: expected an array of byte values"));
  pb::qot_request_history_kl::S2c list;
  // List positions in the path count from 0, so [1] is the second element. The first one passes
  // with only its time given, which shows that absent fields are no error when reading.
  EXPECT_EQ(futu_opend::read_json_form(JsonValue::parse(R"({"kl_list":[{"time":"a"},{"volume":"x"}]})"), list),
            std::optional<std::string>("kl_list[1].volume: expected an integer"));
}

}  // namespace
