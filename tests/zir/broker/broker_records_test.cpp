// Broker records: vendor status texts, and the JSON forms' left-out keys,
// defaults, null rules, positional form and time text.
#include <gtest/gtest.h>

#include <limits>

#include "broker_test_support.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/json_value_codec.h"
#include "zir/broker/broker_records.h"

namespace zir {
namespace {

using broker_test::read_failure;
using quenlor::codec::read_json_text;
using quenlor::codec::to_json_text;

// Vendor text is matched as a whole after trimming outer whitespace and ignoring case. Only known
// spellings count: ALL_FILLED is Filled but Filled_All is Unknown, and a known word inside a
// longer text does not match either.
TEST(BrokerOrderStatus, FromVendorText) {
  struct Case {
    const char* text;
    BrokerOrderStatus expected;
  };
  // Unrecognised text maps to Unknown and raises no error, and the same holds for empty and blank
  // text. An inner space is not removed, and both spellings of a pending cancel are Unknown and
  // not Cancelled, since such an order may still fill.
  const Case cases[] = {
      {"PreSubmitted", BrokerOrderStatus::Submitted},
      {" SUBMITTED ", BrokerOrderStatus::Submitted},
      {"\tSubmitted\n", BrokerOrderStatus::Submitted},
      {"new", BrokerOrderStatus::Submitted},
      {"NORMAL", BrokerOrderStatus::Submitted},
      {"ApiCancelled", BrokerOrderStatus::Cancelled},
      {"Canceled", BrokerOrderStatus::Cancelled},
      {"deleted", BrokerOrderStatus::Cancelled},
      {"DISABLED", BrokerOrderStatus::Inactive},
      {"failed", BrokerOrderStatus::Rejected},
      {"partiallyfilled", BrokerOrderStatus::PartiallyFilled},
      {"Partial_Filled", BrokerOrderStatus::PartiallyFilled},
      {"pending_submit", BrokerOrderStatus::PendingSubmit},
      {"ALL_FILLED", BrokerOrderStatus::Filled},
      {"Filled_All", BrokerOrderStatus::Unknown},
      {"pending cancel", BrokerOrderStatus::Unknown},
      {"PendingCancel", BrokerOrderStatus::Unknown},
      {"Pending", BrokerOrderStatus::Unknown},
      {"Partially_Filled_Or_Something_Longer", BrokerOrderStatus::Unknown},
      {"", BrokerOrderStatus::Unknown},
      {"   ", BrokerOrderStatus::Unknown},
  };
  // The text is streamed into the failure message because the rows share one assertion and would
  // otherwise be hard to tell apart.
  for (const Case& c : cases) EXPECT_EQ(broker_order_status_from_vendor(c.text), c.expected) << c.text;
}

// Currency is the one optional key left out when absent. The others, such as account and raw, are
// written as null.
TEST(BrokerRecordsJson, PositionLeavesOutAnAbsentCurrency) {
  BrokerPosition position;
  position.ticker = Ticker::symbol("AAPL");
  position.qty = -5;
  position.avg_cost = 12.5;
  position.adopted = true;
  // The full literal fixes the key order and the number format as well as the values: a whole
  // double keeps its fraction, so -5 is written as -5.0.
  EXPECT_EQ(to_json_text(position),
            R"({"market_value":null,"pnl_currency":null,"ticker":{"Symbol":"AAPL"},"account":null,"qty":-5.0,)"
            R"("avg_cost":12.5,"market_price":null,"unrealized_pnl":null,"realized_pnl":null,"adopted":true,)"
            R"("run_id":null,"raw":null})");
  position.currency = "USD";
  const std::string text = to_json_text(position);
  // Once set, the currency takes its place between realized_pnl and adopted and is not appended at
  // the end.
  EXPECT_NE(text.find(R"("realized_pnl":null,"currency":"USD","adopted":true)"), std::string::npos);
  EXPECT_EQ(read_json_text<BrokerPosition>(text), position);
  // Optional keys may be missing from the input, but adopted has no default. Text written without
  // it fails to read and does not count as false.
  EXPECT_EQ(read_failure<BrokerPosition>(R"({"ticker":{"Symbol":"A"},"qty":1,"avg_cost":1})"),
            "missing field `adopted`");
}

// An empty fx_rates list is left out along with an absent currency, while empty positions and
// open_orders are still written as []. The reader mirrors this: it fills in the first two and
// insists on the other two.
TEST(BrokerRecordsJson, SnapshotLeavesOutEmptyRatesAndAbsentCurrency) {
  BrokerAccountSnapshot snapshot;
  snapshot.cash_balance = 250;
  EXPECT_EQ(to_json_text(snapshot),
            R"({"account":null,"cash_balance":250.0,"daily_pnl":null,"unrealized_pnl":null,"realized_pnl":null,)"
            R"("gross_position_value":null,"available_funds":null,"excess_liquidity":null,"positions":[],)"
            R"("open_orders":[]})");
  EXPECT_EQ(read_json_text<BrokerAccountSnapshot>(to_json_text(snapshot)), snapshot);
  EXPECT_EQ(read_failure<BrokerAccountSnapshot>(R"({"open_orders":[]})"), "missing field `positions`");
  EXPECT_EQ(read_failure<BrokerAccountSnapshot>(R"({"positions":[]})"), "missing field `open_orders`");
  // Leaving fx_rates out gives an empty list, but an explicit null is refused. A writer must omit
  // the key and not write null.
  EXPECT_EQ(read_failure<BrokerAccountSnapshot>(R"({"positions":[],"open_orders":[],"fx_rates":null})"),
            "invalid type: null, expected a sequence");

  snapshot.currency = "USD";
  // The last argument is in nanoseconds: 250'000'000 is a quarter of a second, which the text form
  // below shows as .250Z.
  snapshot.fx_rates.push_back(BrokerFxRate{"USD", "EUR", 1.1, "accountUpdates.ExchangeRate",
                                           make_utc(2024, 3, 1, 12, 0, 0, 250'000'000)});
  const std::string text = to_json_text(snapshot);
  EXPECT_NE(text.find(R"("excess_liquidity":null,"currency":"USD","fx_rates":[{"base_currency":"USD")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("as_of":"2024-03-01T12:00:00.250Z")"), std::string::npos);
  // Reading back compares whole records, so the fraction of a second in as_of has to survive as
  // well.
  EXPECT_EQ(read_json_text<BrokerAccountSnapshot>(text), snapshot);
}

TEST(BrokerRecordsJson, FxRateDefaultsAndTimes) {
  // The time carries an offset and base_currency is missing. 14:00 at +02:00 is stored as 12:00
  // UTC, and the missing text becomes an empty string.
  const auto rate = read_json_text<BrokerFxRate>(
      R"({"currency":"EUR","base_per_unit":1.1,"source":"s","as_of":"2024-03-01T14:00:00+02:00"})");
  EXPECT_EQ(rate.base_currency, "");
  EXPECT_EQ(rate.as_of, make_utc(2024, 3, 1, 12));
  // The default covers only a missing key. A null base_currency is an error, unlike the null that
  // optional fields accept.
  EXPECT_EQ(read_failure<BrokerFxRate>(
                R"({"base_currency":null,"currency":"EUR","base_per_unit":1.1,"source":"s","as_of":"2024-03-01T12:00:00Z"})"),
            "invalid type: null, expected a string");
}

TEST(BrokerRecordsJson, OrderNullsStatusesAndRaw) {
  BrokerOrder order;
  order.order_id = "41";
  order.qty = 10;
  order.status = BrokerOrderStatus::PartiallyFilled;
  // The vendor payload mixes nesting, whole numbers, a fraction and text. The check below looks
  // for it embedded as JSON and unchanged, not as a quoted string and not with 17 turned into
  // 17.0.
  order.raw = RawJson::parse(R"({"order":{"parentId":17,"b":[1,2.5,"x"]}})");
  const std::string text = to_json_text(order);
  EXPECT_NE(text.find(R"("limit_price":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("status":"PartiallyFilled")"), std::string::npos);
  EXPECT_NE(text.find(R"("raw":{"order":{"parentId":17,"b":[1,2.5,"x"]}})"), std::string::npos);
  const BrokerOrder read = read_json_text<BrokerOrder>(text);
  EXPECT_EQ(read, order);
  EXPECT_FALSE(read.limit_price);

  // The vendor payload survives the indented form and JSON values too.
  std::string pretty;
  quenlor::codec::write_json_text_pretty(pretty, order);
  EXPECT_EQ(read_json_text<BrokerOrder>(pretty), order);
  // This path goes through an in-memory JSON value and no text, so the raw payload needs its own
  // conversion there.
  EXPECT_EQ(quenlor::codec::read_json_value<BrokerOrder>(quenlor::codec::to_json_value(order)), order);

  // A status is also accepted as an object with the variant name as its only key and null as its
  // value.
  EXPECT_EQ(read_json_text<BrokerOrder>(R"({"order_id":"1","qty":1,"filled_qty":0,"status":{"Filled":null}})").status,
            BrokerOrderStatus::Filled);
  // The record reader takes only exact variant names. Both spellings differ from PartiallyFilled,
  // although broker_order_status_from_vendor accepts partiallyfilled. Vendor text has to be mapped
  // before it goes into a record's JSON.
  for (const char* status : {"partiallyfilled", "Partially_Filled"}) {
    EXPECT_EQ(read_failure<BrokerOrder>(std::string(R"({"order_id":"1","qty":1,"filled_qty":0,"status":")") +
                                        status + "\"}"),
              std::string("unknown variant `") + status +
                  "`, expected one of `Unknown`, `PendingSubmit`, `Submitted`, `PartiallyFilled`, `Filled`, "
                  "`Cancelled`, `Inactive`, `Rejected`");
  }
  // JSON has no NaN, so writing yields null without an error and only the later read fails,
  // because qty is not optional. Code that needs the record back has to check all_finite() before
  // writing.
  order.qty = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(order.all_finite());
  EXPECT_NE(to_json_text(order).find(R"("qty":null)"), std::string::npos);
  EXPECT_EQ(read_failure<BrokerOrder>(to_json_text(order)), "invalid type: null, expected f64");
}

TEST(BrokerRecordsJson, ExecutionsAndPositionalForms) {
  // Ticker, side and time are missing here and the record still reads. Price is required, as the
  // next failure shows.
  const auto execution = read_json_text<BrokerExecution>(
      R"({"execution_id":"e1","order_id":"41","qty":5,"price":101.25,"exchange":"NYSE",)"
      R"("commission":{"amount":1.0,"currency":"USD"}})");
  EXPECT_EQ(execution.commission, (BrokerCommission{1.0, "USD"}));
  EXPECT_EQ(execution.price, 101.25);
  EXPECT_EQ(read_failure<BrokerExecution>(R"({"execution_id":"e1","order_id":"41","qty":5})"),
            "missing field `price`");

  // An array gives the fields by position, so each of the ten slots must be present and an absent
  // optional value is written as null.
  const std::string positional = R"([null,"e1","41",null,"Sell",5,101.25,"20240301 10:00:00",null,null])";
  const auto from_array = read_json_text<BrokerExecution>(positional);
  EXPECT_EQ(from_array.side, BrokerSide::Sell);
  EXPECT_EQ(from_array.time, "20240301 10:00:00");
  // Nine elements are refused although the tenth slot may be null: the array form fills in no
  // trailing defaults, unlike the object form.
  EXPECT_EQ(read_failure<BrokerExecution>(R"([null,"e1","41",null,"Sell",5,101.25,null,null])"),
            "invalid length 9, expected struct BrokerExecution with 10 elements");
  // An extra element is refused even when the first ten are valid, and the message differs from
  // the one for a short array.
  EXPECT_EQ(read_failure<BrokerExecution>(R"([null,"e1","41",null,"Sell",5,101.25,null,null,null,1])"),
            "invalid length 11, expected 10 elements in sequence");
}

}  // namespace
}  // namespace zir
