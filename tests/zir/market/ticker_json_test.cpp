/*
 * Pins the JSON text of a ticker in both directions. Accepted texts go through read_ticker_json
 * and ticker_json_key and are compared byte for byte, while refused texts go through
 * read_ticker_error, which turns a thrown CodecError into a string that a table can hold. The last
 * test sends tickers through the generic JSON tree and, inside Holder, through BSON, so that the
 * other routes must agree with the direct one. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/market_codecs.h"

namespace zir {
namespace {

using quenlor::codec::CodecError;
using quenlor::codec::JsonValue;

// A record that holds tickers, as other areas' records will.
struct Holder {
  std::vector<Ticker> tickers;
  // When empty, this member is left out of the JSON text altogether, unlike the optional texts
  // inside a ticker, which are written as null.
  std::optional<Ticker> current;
  QUENLOR_RECORD(Holder, QUENLOR_FIELD(tickers, "tickers"), QUENLOR_FIELD(current, "current"))
};

// Returns the message of the CodecError, or "accepted" when the text parses, so a text that should
// have been refused shows up as a plain mismatch in the table. An exception of another type is not
// caught here and fails the test.
std::string read_ticker_error(const std::string& json) {
  try {
    (void)read_ticker_json(json);
  } catch (const CodecError& error) {
    return error.message();
  }
  return "accepted";
}

TEST(TickerJson, CompactTextIsTheIdentityKey) {
  struct Case {
    Ticker ticker;
    const char* json;
  };
  // The expected members stand in one fixed order, and absent optionals appear as null. Both
  // belong to the key: another order or a dropped null would give the same ticker a second text.
  // The id -42 covers the signed range.
  const Case cases[] = {
      {Ticker::symbol("AAPL"), R"({"Symbol":"AAPL"})"},
      {Ticker::custom("x/y"), R"({"Custom":"x/y"})"},
      {Ticker(IbContract{"ES", -42, "FUT", "CME", "USD", std::nullopt}),
       R"({"IbContract":{"symbol":"ES","contract_id":-42,"security_type":"FUT","primary_exchange":"CME",)"
       R"("currency":"USD","description":null}})"},
      {Ticker(IbContract{"ES", 1, "FUT", "CME", "USD", "E-mini"}),
       R"({"IbContract":{"symbol":"ES","contract_id":1,"security_type":"FUT","primary_exchange":"CME",)"
       R"("currency":"USD","description":"E-mini"}})"},
      {Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}),
       R"({"FutuSecurity":{"market":"HK","code":"00700","name":null}})"},
      {Ticker(FutuSecurity{FutuMarket::JP, "7203", "Toyota"}),
       R"({"FutuSecurity":{"market":"JP","code":"7203","name":"Toyota"}})"},
      // Escapes: quote, reverse solidus, the five short forms, other controls as \u00xx;
      // solidus, DEL and non-ASCII unchanged.
      {Ticker::symbol("a\"b\\c\b\t\n\f\r\x01\x1f/\x7f\xC3\xA9"),
       "{\"Symbol\":\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xC3\xA9\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ticker_json_key(c.ticker), c.json);
    // Reading the text and writing it again must reproduce it, so a loss on either side shows even
    // if the other side hides it.
    const Ticker back = read_ticker_json(c.json);
    EXPECT_EQ(back, c.ticker);
    EXPECT_EQ(ticker_json_key(back), c.json);
    // The generic tree must dump to the same bytes. Indent -1 asks for the compact form, and the
    // final false keeps non-ASCII text as it is; with true, \xC3\xA9 would come out as an escape.
    EXPECT_EQ(quenlor::codec::to_json_value(c.ticker).dump(-1, ' ', false), c.json);
  }
}

TEST(TickerJson, OptionalTextsMissingOrNullReadAsAbsent) {
  const Ticker without = read_ticker_json(
      R"({"IbContract":{"symbol":"ES","contract_id":1,"security_type":"FUT","primary_exchange":"CME","currency":"USD"}})");
  // Besides the explicit null, the members are shuffled here, so the equality below also shows
  // that member order has no effect on reading.
  const Ticker with_null = read_ticker_json(
      R"({"IbContract":{"currency":"USD","description":null,"symbol":"ES","primary_exchange":"CME","contract_id":1,"security_type":"FUT"}})");
  EXPECT_EQ(without, with_null);
  // Writing settles the differences: whichever text was read, the key has the fixed order and an
  // explicit null.
  EXPECT_EQ(ticker_json_key(without),
            R"({"IbContract":{"symbol":"ES","contract_id":1,"security_type":"FUT","primary_exchange":"CME",)"
            R"("currency":"USD","description":null}})");
  EXPECT_EQ(read_ticker_json(R"({"FutuSecurity":{"code":"00700","market":"HK"}})"),
            Ticker(FutuSecurity{FutuMarket::HK, "00700", std::nullopt}));
}

// The unknown member holds an object with an array inside, so the reader has to skip a whole
// nested value, not just a scalar, and still find the end of the contract.
TEST(TickerJson, ExtraMembersAreDropped) {
  EXPECT_EQ(read_ticker_json(R"({"IbContract":{"symbol":"ES","contract_id":1,"security_type":"FUT",)"
                             R"("primary_exchange":"CME","currency":"USD","extra":{"deep":[1,2]}}})"),
            Ticker(IbContract{"ES", 1, "FUT", "CME", "USD", std::nullopt}));
}

// Values are taken by position, in the order in which the members are written. An absent text
// needs its null here: five values for a contract are refused in the error table below, whereas
// the object form may leave the member out.
TEST(TickerJson, ArrayForm) {
  const Ticker array = read_ticker_json(R"({"IbContract":["ES",1,"FUT","CME","USD",null]})");
  EXPECT_EQ(array, Ticker(IbContract{"ES", 1, "FUT", "CME", "USD", std::nullopt}));
  EXPECT_EQ(read_ticker_json(R"({"FutuSecurity":["US","AAPL","Apple"]})"),
            Ticker(FutuSecurity{FutuMarket::US, "AAPL", "Apple"}));
}

TEST(TickerJson, ReadingErrors) {
  struct Case {
    const char* json;
    // The message without its position, which the loop appends.
    const char* message;
  };
  // Numbers are judged by their spelling before their value: 1e2 is refused as floating point
  // `100.0` although it is whole. 9223372036854775808 is one above the largest i64, so it is an
  // invalid value rather than an invalid type.
  const Case cases[] = {
      {R"("Symbol")", "invalid type: unit variant, expected newtype variant"},
      {R"("Foo")",
       "unknown variant `Foo`, expected one of `Symbol`, `IbContract`, `FutuSecurity`, `Custom`"},
      {R"({"Foo":"x"})",
       "unknown variant `Foo`, expected one of `Symbol`, `IbContract`, `FutuSecurity`, `Custom`"},
      {R"({"Symbol":"A","Custom":"B"})", "invalid value: map, expected map with a single key"},
      {R"({"Symbol":5})", "invalid type: integer `5`, expected a string"},
      {"[1]", "invalid type: sequence, expected string or map"},
      {R"({"IbContract":{"symbol":"ES","security_type":"FUT","primary_exchange":"CME","currency":"USD"}})",
       "missing field `contract_id`"},
      {R"({"IbContract":{"symbol":"ES","contract_id":"1","security_type":"FUT","primary_exchange":"CME","currency":"USD"}})",
       "invalid type: string \"1\", expected i64"},
      {R"({"IbContract":{"symbol":"ES","contract_id":1.0,"security_type":"FUT","primary_exchange":"CME","currency":"USD"}})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"IbContract":{"symbol":"ES","contract_id":1e2,"security_type":"FUT","primary_exchange":"CME","currency":"USD"}})",
       "invalid type: floating point `100.0`, expected i64"},
      {R"({"IbContract":{"symbol":"ES","contract_id":9223372036854775808,"security_type":"FUT","primary_exchange":"CME","currency":"USD"}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"IbContract":{"symbol":"ES","symbol":"NQ","contract_id":1,"security_type":"FUT","primary_exchange":"CME","currency":"USD"}})",
       "duplicate field `symbol`"},
      {R"({"IbContract":["ES",1,"FUT","CME","USD"]})",
       "invalid length 5, expected struct variant Ticker::IbContract with 6 elements"},
      {R"({"IbContract":["ES",1,"FUT","CME","USD",null,7]})",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"FutuSecurity":["HK","00700"]})",
       "invalid length 2, expected struct variant Ticker::FutuSecurity with 3 elements"},
      {R"({"IbContract":"ES"})", "invalid type: string \"ES\", expected struct variant Ticker::IbContract"},
      {R"({"FutuSecurity":{"market":"hk","code":"1"}})",
       "unknown variant `hk`, expected one of `HK`, `US`, `CNSH`, `CNSZ`, `SG`, `JP`"},
      {R"({"Symbol":"A")", "EOF while parsing an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Decoding errors are placed at the end of the value read.
    EXPECT_EQ(read_ticker_error(c.json), std::string(c.message) + " at line 1 column " + std::to_string(std::strlen(c.json)));
  }
}

// Market index 3 counts from zero through HK, US, CNSH, CNSZ, so it must read as the same ticker
// as the name does. Reordering the enumerators would change what such a stored index means.
TEST(TickerJson, JsonValueAndBsonReadTheSameTickers) {
  const Ticker futu(FutuSecurity{FutuMarket::CNSZ, "000001", std::nullopt});
  EXPECT_EQ(quenlor::codec::read_json_value<Ticker>(quenlor::codec::to_json_value(futu)), futu);
  // A generic tree may carry the market as its index.
  EXPECT_EQ(quenlor::codec::read_json_value<Ticker>(
                JsonValue::parse(R"({"FutuSecurity":{"market":3,"code":"000001","name":null}})")),
            futu);
  // Three different alternatives in one list, so the codec has to choose the alternative per
  // element.
  const std::vector<Ticker> list = {Ticker::symbol("A"), futu,
                                    Ticker(IbContract{"ES", 1, "FUT", "CME", "USD", std::nullopt})};
  const Holder holder{list, std::nullopt};
  const Holder back = quenlor::codec::read_bson<Holder>(quenlor::codec::to_bson(holder));
  EXPECT_EQ(back.tickers, list);
  EXPECT_FALSE(back.current.has_value());
  // The text ends after the list: the empty current adds neither a key nor a null, while name and
  // description inside the tickers stay as null.
  EXPECT_EQ(quenlor::codec::to_json_text(holder),
            R"({"tickers":[{"Symbol":"A"},{"FutuSecurity":{"market":"CNSZ","code":"000001","name":null}},)"
            R"({"IbContract":{"symbol":"ES","contract_id":1,"security_type":"FUT","primary_exchange":"CME",)"
            R"("currency":"USD","description":null}}]})");
}

}  // namespace
}  // namespace zir
