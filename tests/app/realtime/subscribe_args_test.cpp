// The request side of a tick stream: the arguments as the view sends them,
// futures symbols rewritten into the dated IB contract, the tick-by-tick
// subscribe command and the Futu quote subscription.
#include "app/realtime/subscribe_args.h"

#include "app/realtime/realtime_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "support/scoped_env.h"
#include "zir/bridge/schemas/futu_cmd_generated.h"
#include "zir/instruments/reference_tables.h"

namespace {

using quenlor::app::SubscribeArgs;
using quenlor::codec::JsonValue;

// The text has to be valid JSON: the cases are about decoding the arguments from a parsed value,
// not about parsing.
SubscribeArgs decoded(const std::string& json) {
  return quenlor::codec::read_json_value<SubscribeArgs>(JsonValue::parse(json));
}

// Gives the codec's message, or "decoded" when nothing was thrown, so that a case which wrongly
// succeeds shows up as a plain text mismatch. Other exceptions pass through and fail the test.
std::string decode_failure(const std::string& json) {
  try {
    (void)decoded(json);
  } catch (const quenlor::codec::CodecError& e) {
    return e.what();
  }
  return "decoded";
}

// The smallest TWS request: only the id, the provider and the symbol are set. The other optional
// fields stay empty, which differs from being given as an empty text.
SubscribeArgs tws(std::string symbol) {
  SubscribeArgs args;
  args.subscription_id = "s";
  args.provider = "tws";
  args.symbol = std::move(symbol);
  return args;
}

// The command's flatc JSON, or the builder's refusal.
std::string payload_text(const SubscribeArgs& args, const std::optional<zir::FuturesMeta>& meta = std::nullopt,
                         std::int32_t req_id = 50001) {
  // Both outcomes come back as text, so one table can hold commands and refusals side by side. The
  // command is built as bytes and then turned back into JSON, so the comparisons see what was
  // really written.
  auto payload = quenlor::app::tws_tick_subscription_payload(req_id, args, meta);
  if (!payload) return payload.error();
  return quenlor::app::command_text(quenlor::app::BridgeSchema::Tws, payload.value());
}

TEST(SubscribeArgsDecoding, ObjectsAndTheElevenElementForm) {
  const SubscribeArgs full = decoded(
      R"({"subscriptionId":"s","provider":"tws","conId":-9223372036854775808,"symbol":"AAPL","secType":null,
          "futuCode":"00700","unknown":[1]})");
  // The lowest 64-bit value must survive exactly; a detour through a double would not be able to
  // refuse its neighbours beyond the range.
  EXPECT_EQ(full.con_id, INT64_MIN);
  EXPECT_EQ(full.symbol, "AAPL");
  EXPECT_FALSE(full.sec_type);  // null is not given
  EXPECT_EQ(full.futu_code, "00700");
  // In the array form the place decides the field: the tenth element is the Futu market and the
  // eleventh the Futu code. A new field in the struct changes the length and so breaks callers
  // that use this form.
  EXPECT_EQ(decoded(R"(["s","futu",null,null,null,null,null,null,null,"HK","00700"])").futu_market, "HK");

  struct Case {
    const char* json;
    const char* failure;
  };
  // The number 9223372036854775808 is one above the largest signed 64-bit value, so it is refused
  // as a value, while 1.5 is refused as a type. An array that is too short is refused by its
  // length and not filled up with nulls.
  const std::vector<Case> cases = {
      {R"({"provider":"tws"})", "missing field `subscriptionId`"},
      {R"({"subscriptionId":"s"})", "missing field `provider`"},
      {R"({"subscriptionId":"s","provider":"tws","conId":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"subscriptionId":"s","provider":"tws","conId":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["s","tws"])", "invalid length 2, expected struct SubscribeArgs with 11 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_failure(c.json), c.failure) << c.json;
  // Twelve elements are one too many. Here and for the bare string only the refusal is fixed, not
  // its wording.
  EXPECT_NE(decode_failure(R"(["s","tws",null,null,null,null,null,null,null,null,null,null])"), "decoded");
  EXPECT_NE(decode_failure(R"("s")"), "decoded");
}

TEST(TickSubscriptionPayload, FieldsTrimmedDefaultedAndMapped) {
  struct Case {
    std::string what;
    SubscribeArgs args;
    std::string text;  // the command, or the refusal
  };
  // Starts from the plain AAPL request and applies one change, so each case differs from the
  // default command only in what it names.
  auto with = [](auto change) {
    SubscribeArgs args = tws("AAPL");
    change(args);
    return args;
  };
  // There is no conid in this text: an id that is missing, zero or negative ends up as 0, and the
  // JSON leaves it out. The empty primary exchange, in contrast, is written.
  const std::string stock =
      R"({"type":"ReqTickByTickData","req_id":50001,"contract":{"symbol":"AAPL","sec_type":"STK","currency":"USD",)"
      R"("exchange":"SMART","primary_exchange":""},"tick_by_tick":{"tick_type":"Last"}})";
  // Two rules for blanks meet here. A blank currency or exchange counts as not given and takes its
  // default, but a security type or tick type that is given and blank is refused. Both of these
  // are trimmed before the lookup, which then minds the case, so "stk" and "bid_ask" fail.
  const std::vector<Case> cases = {
      {"a plain stock takes every default", tws("AAPL"), stock},
      {"blanks around the symbol go", tws(" \tAAPL  "), stock},
      {"a symbol of blanks", tws("   "), "symbol is required for TWS subscriptions"},
      {"no symbol", with([](SubscribeArgs& a) { a.symbol.reset(); }), "symbol is required for TWS subscriptions"},
      {"a type in lower case", with([](SubscribeArgs& a) { a.sec_type = "stk"; }),
       "Unsupported secType for TWS subscription: stk"},
      {"a given, empty type", with([](SubscribeArgs& a) { a.sec_type = " "; }),
       "Unsupported secType for TWS subscription: "},
      {"BID_ASK", with([](SubscribeArgs& a) { a.tick_type = "BID_ASK"; }),
       R"({"type":"ReqTickByTickData","req_id":50001,"contract":{"symbol":"AAPL","sec_type":"STK","currency":"USD",)"
       R"("exchange":"SMART","primary_exchange":""},"tick_by_tick":{"tick_type":"BidAsk"}})"},
      {"bid_ask", with([](SubscribeArgs& a) { a.tick_type = "bid_ask"; }),
       "Unsupported tickType for TWS subscription: bid_ask"},
      {"a given, empty kind", with([](SubscribeArgs& a) { a.tick_type = ""; }),
       "Unsupported tickType for TWS subscription: "},
      {"a negative contract id is 0", with([](SubscribeArgs& a) { a.con_id = -4; }), stock},
      {"blank currency and exchange take the defaults, the rest is trimmed", with([](SubscribeArgs& a) {
         a.currency = " ";
         a.exchange = "";
         a.primary_exchange = " NASDAQ ";
         a.sec_type = " OPT ";
         a.tick_type = " MID_POINT";
         // A positive contract id is written, ahead of the symbol, and the symbol is still sent
         // along with it.
         a.con_id = 265598;
       }),
       R"({"type":"ReqTickByTickData","req_id":50001,"contract":{"conid":265598,"symbol":"AAPL","sec_type":"OPT",)"
       R"("currency":"USD","exchange":"SMART","primary_exchange":"NASDAQ"},"tick_by_tick":{"tick_type":"MidPoint"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(payload_text(c.args), c.text) << c.what;
  // Every spelling of the table, and the whole list of security types.
  for (const auto& [spelling, sent] : std::vector<std::pair<std::string, std::string>>{
           {"Last", "Last"}, {"LAST", "Last"}, {"BidAsk", "BidAsk"}, {"BIDASK", "BidAsk"}, {"AllLast", "AllLast"},
           {"ALLLAST", "AllLast"}, {"ALL_LAST", "AllLast"}, {"MidPoint", "MidPoint"}, {"MIDPOINT", "MidPoint"}}) {
    // These names go straight to the lookup. BID_ASK and MID_POINT, the spellings with an
    // underscore not listed here, are covered by the commands above.
    EXPECT_EQ(quenlor::app::tws_tick_kind_named(spelling), sent) << spelling;
  }
  const std::vector<std::string> types = {"STK", "OPT",  "FUT", "CONTFUT", "FOP",   "BAG",    "CASH",
                                          "IND", "FUND", "WAR", "CFD",     "CMDTY", "CRYPTO", "FIGI"};
  // The order of the list matters: the value sent is the place in it plus one, so STK is 1, OPT is
  // 2 and FIGI is 14.
  for (std::size_t i = 0; i < types.size(); ++i) EXPECT_EQ(quenlor::app::tws_sec_type_named(types[i]), int(i) + 1);
  EXPECT_FALSE(quenlor::app::tws_sec_type_named("Stk"));
}

TEST(TickSubscriptionPayload, FuturesTermsAddClassMonthAndMultiplier) {
  zir::FuturesMeta meta;
  meta.trading_class = "ES";
  // The blanks are there to be trimmed; the command has to carry 20250321 alone.
  meta.last_trade_date_or_contract_month = " 20250321 ";
  SubscribeArgs args = tws("ES");
  args.sec_type = "FUT";
  args.exchange = "CME";
  struct Case {
    std::optional<std::int64_t> con_id;
    std::optional<double> multiplier;
    std::optional<std::string> trading_class;
    std::string contract_tail;  // what follows "primary_exchange":""
  };
  // The month is written only when no positive contract id is given, so an id of 0 or -1 keeps it
  // and 900201 drops it. The multiplier is a number here but a text in the command, in its short
  // form: 50 becomes "50" and 12.5 stays "12.5". Without a multiplier the field is left out.
  const std::vector<Case> cases = {
      {std::nullopt, 50, "ES", R"(,"trading_class":"ES","last_trade_date_or_contract_month":"20250321","multiplier":"50"})"},
      {0, 12.5, "ES", R"(,"trading_class":"ES","last_trade_date_or_contract_month":"20250321","multiplier":"12.5"})"},
      {900201, 5, "ES", R"(,"trading_class":"ES","multiplier":"5"})"},  // an id names the contract: no month
      {-1, 0.1, "", R"(,"last_trade_date_or_contract_month":"20250321","multiplier":"0.1"})"},  // empty class: none
      {900201, std::nullopt, " ES ", R"(,"trading_class":" ES "})"},  // the class as stored
  };
  for (const Case& c : cases) {
    // The same args and meta are reused, so each round sets all three varying fields, the empty
    // ones too; otherwise a value of the round before would leak in.
    args.con_id = c.con_id;
    meta.multiplier = c.multiplier;
    meta.trading_class = c.trading_class;
    const std::string text = payload_text(args, meta);
    const std::string lead = R"("primary_exchange":"")";
    const auto at = text.find(lead);
    // This has to stop the test, because the next line adds to the position found and would
    // otherwise cut at a meaningless place.
    ASSERT_NE(at, std::string::npos) << text;
    // Only as many characters as expected are compared. The closing brace at the end of each
    // expected tail makes sure that no further contract field follows.
    EXPECT_EQ(text.substr(at + lead.size(), c.contract_tail.size()), c.contract_tail) << text;
  }
  // A blank month is none.
  meta.last_trade_date_or_contract_month = "  ";
  // The last case left a positive id, which would suppress the month by itself. Clearing it makes
  // the blank month the only reason for its absence.
  args.con_id.reset();
  EXPECT_EQ(payload_text(args, meta).find("last_trade_date_or_contract_month"), std::string::npos);
}

// The symbol index is shared by the whole process, so each test loads the one it needs and the
// fixture puts the usual one back afterwards.
class CanonicalTickArgs : public ::testing::Test {
 protected:
  void use_index(const std::filesystem::path& file) {
    // The variable must name the file before the reload, which is what reads it. A file that is
    // not taken over fails here with its reason, before the test could work on the previous index.
    index.emplace("QUENLOR_SYMBOL_INDEX_FILE", file.string());
    const zir::SymbolIndexReload reload = zir::reload_local_symbol_index();
    ASSERT_TRUE(reload.replaced) << reload.reason;
  }
  void TearDown() override {
    // The order matters: with the variable still set, the reload would load the test's index again
    // and leave it to the tests that follow.
    index.reset();
    (void)zir::reload_local_symbol_index();
  }
  static std::filesystem::path fixture() {
    // The path starts at the source directory fixed at build time, so the test does not depend on
    // the directory it is run from.
    return std::filesystem::path(QUENLOR_SOURCE_DIR) / "tests" / "fixtures" / "realtime" / "tick_index.json";
  }
  std::optional<test_support::ScopedEnv> index;
};

TEST_F(CanonicalTickArgs, APlainSymbolPassesUnchanged) {
  use_index(fixture());
  // None of these has the "=" form of a futures symbol. Even ES, a futures root, stays as it is,
  // as do the blanks of " SYM ". The empty symbol is no error at this step; the command builder
  // refuses it later.
  for (const char* symbol : {"AAPL", " SYM ", "", "ES"}) {
    SubscribeArgs args = tws(symbol);
    // Set so that the comparison can show it is kept here; for a futures symbol a given primary
    // exchange is dropped.
    args.primary_exchange = "NASDAQ";
    auto canonical = quenlor::app::canonical_tws_tick_args(args);
    ASSERT_TRUE(canonical) << canonical.error();
    EXPECT_EQ(canonical->args, args) << symbol;
    EXPECT_FALSE(canonical->meta) << symbol;
  }
}

// The sample index of the tree: a listed dated contract becomes its IB
// contract; one it does not list is made from its root's terms.
TEST_F(CanonicalTickArgs, FuturesSymbolsOfTheSampleIndexBecomeTheirDatedContracts) {
  use_index(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data" / "reference" / "symbol_search_index.json");
  // The symbol is trimmed before it is looked up. H is the futures letter for March, so H25 means
  // March 2025.
  SubscribeArgs args = tws(" ES=H25 ");
  args.primary_exchange = "SMART";
  args.tick_type = "AllLast";
  args.futu_code = "kept";
  auto canonical = quenlor::app::canonical_tws_tick_args(args);
  ASSERT_TRUE(canonical) << canonical.error();
  // The contract's fields are replaced: id, symbol, type, currency and exchange come from the
  // index, and the given primary exchange SMART is gone. The tick type and the Futu code, which do
  // not describe the IB contract, stay as the caller gave them.
  EXPECT_EQ(quenlor::codec::to_json_value(canonical->args).dump(),
            R"({"subscriptionId":"s","provider":"tws","conId":900201,"symbol":"ES","secType":"FUT","currency":"USD",)"
            R"("exchange":"CME","tickType":"AllLast","futuCode":"kept"})");
  ASSERT_TRUE(canonical->meta);
  // The id 900201 names the contract, so the month is left out, while the class and the multiplier
  // of the terms are still sent.
  EXPECT_EQ(payload_text(canonical->args, canonical->meta, 7),
            R"({"type":"ReqTickByTickData","req_id":7,"contract":{"conid":900201,"symbol":"ES","sec_type":"FUT",)"
            R"("currency":"USD","exchange":"CME","primary_exchange":"","trading_class":"ES","multiplier":"50"},)"
            R"("tick_by_tick":{"tick_type":"AllLast"}})");

  // No listed contract gives an id here, so it becomes 0 and the command must name the month
  // instead. Z stands for December, so Z26 turns into 202612; the class, exchange and multiplier
  // come from the terms of the root ES.
  auto unlisted = quenlor::app::canonical_tws_tick_args(tws("ES=Z26"));
  ASSERT_TRUE(unlisted) << unlisted.error();
  EXPECT_EQ(unlisted->args.con_id, 0);
  EXPECT_EQ(payload_text(unlisted->args, unlisted->meta, 7),
            R"({"type":"ReqTickByTickData","req_id":7,"contract":{"symbol":"ES","sec_type":"FUT","currency":"USD",)"
            R"("exchange":"CME","primary_exchange":"","trading_class":"ES","last_trade_date_or_contract_month":"202612",)"
            R"("multiplier":"50"},"tick_by_tick":{"tick_type":"Last"}})");
}

TEST_F(CanonicalTickArgs, FuturesSymbolsThatCannotBeMadeExactAreRefused) {
  use_index(fixture());
  struct Case {
    const char* symbol;
    std::string outcome;  // the canonical exchange, or its refusal
  };
  // Each symbol stops at a different point, and the message tells which: not in the index, no IB
  // mapping, no resolved contract, no dated contract, or missing terms, symbol or venue. The
  // messages name the symbol without its blanks, as " ZN=H25" shows.
  const std::vector<Case> cases = {
      {"NQ=H25", "GLOBEX"},  // the terms' exchange wins over the primary one
      {"CL=H25", "Symbol 'CL=H25' has no IB mapping in index"},
      {"ZZ=H25", "Symbol 'ZZ=H25' not found in index"},
      {"QQ=F", "No resolved IB futures contract for tick subscription 'QQ=F'"},
      {"ZB=H25", "Tick subscription 'ZB=H25' requires a dated FUT contract"},
      {"HG=H25", "Missing IB futures metadata for tick subscription 'HG=H25'"},
      {" ZN=H25", "Missing IB futures symbol for tick subscription 'ZN=H25'"},
      {"GC=H25", "Missing IB futures venue for tick subscription 'GC=H25'"},
  };
  for (const Case& c : cases) {
    auto canonical = quenlor::app::canonical_tws_tick_args(tws(c.symbol));
    // Success is told by the exchange and a refusal by its message, so one column covers both. The
    // "?" stands for a success without an exchange and matches no case.
    EXPECT_EQ(canonical ? canonical->args.exchange.value_or("?") : canonical.error(), c.outcome) << c.symbol;
  }
  // A security type stored in lower case passes here and fails the
  // command's table.
  auto lower = quenlor::app::canonical_tws_tick_args(tws("EU=H25"));
  ASSERT_TRUE(lower) << lower.error();
  // The rewriting takes the type from the index as stored. The exact lookup in the builder is the
  // step that refuses "fut", so the error comes one call later.
  EXPECT_EQ(payload_text(lower->args, lower->meta), "Unsupported secType for TWS subscription: fut");
  auto tenth = quenlor::app::canonical_tws_tick_args(tws("MX=H25"));
  ASSERT_TRUE(tenth) << tenth.error();
  // The multiplier follows the class directly, so no month was written between them, and 0.1 comes
  // out as "0.1" without the digits of its binary form.
  EXPECT_NE(payload_text(tenth->args, tenth->meta).find(R"("trading_class":"MXX","multiplier":"0.1")"),
            std::string::npos);
}

TEST(FutuRtSubscription, TheCodeAsGivenInItsMarket) {
  struct Case {
    std::optional<std::string> market;
    int value;
  };
  // The market is matched exactly. A missing one, an unknown one, "hk" in lower case and " HK"
  // with a blank all fall back to 11, the value of US, and are not refused.
  const std::vector<Case> cases = {{std::nullopt, 11}, {"HK", 1},  {"US", 11},  {"CNSH", 21}, {"CNSZ", 22},
                                   {"SG", 31},         {"JP", 41}, {"hk", 11},  {" HK", 11},  {"XX", 11}};
  for (const Case& c : cases) {
    SubscribeArgs args;
    args.subscription_id = "s";
    args.provider = "futu";
    // The leading blank is deliberate: unlike the TWS symbol, the code is sent without trimming,
    // as checked below.
    args.futu_code = " 00700";
    args.futu_market = c.market;
    auto command = quenlor::app::futu_rt_subscription_command(9, args);
    ASSERT_TRUE(command) << command.error();
    // The root points into the command's own bytes and copies nothing, so the command has to
    // outlive every read through it.
    const auto* root = futu_cmd::GetCommand(command.value().data());
    EXPECT_EQ(root->type_(), futu_cmd::CmdType::SubQuote);
    EXPECT_EQ(root->req_id(), 9);
    ASSERT_EQ(root->sub_quote()->securities()->size(), 1u);
    EXPECT_EQ(static_cast<int>(root->sub_quote()->securities()->Get(0)->market()), c.value) << c.market.value_or("-");
    EXPECT_EQ(root->sub_quote()->securities()->Get(0)->code()->str(), " 00700");
    ASSERT_EQ(root->sub_quote()->sub_types()->size(), 1u);
    EXPECT_EQ(root->sub_quote()->sub_types()->Get(0), 5);
  }
  SubscribeArgs none;
  // Only the code is missed: the empty subscription id plays no part in building the command.
  none.provider = "futu";
  EXPECT_EQ(quenlor::app::futu_rt_subscription_command(9, none).error(), "futu_code is required for Futu subscriptions");
  // It is sent unchecked: a code the command check would refuse is written all the same.
  none.futu_code = "\xff";
  auto unchecked = quenlor::app::futu_rt_subscription_command(9, none);
  ASSERT_TRUE(unchecked);
  // The byte 0xff cannot occur in valid UTF-8. The builder writes it and only the separate check
  // refuses it, so a caller that needs this guarantee has to run the check itself.
  EXPECT_FALSE(quenlor::app::check_bridge_command(quenlor::app::BridgeSchema::Futu, unchecked.value()));
}

// `quenlor dev bridge-commands`: what a subscription sends, from outside.
TEST(RealtimeBridgeCommandsDev, TickPayloadsAndCanonicalArguments) {
  using quenlor::app::realtime_bridge_commands_dev_op;
  const JsonValue args = {{"subscriptionId", "s"}, {"provider", "tws"}, {"symbol", "ES"}, {"conId", 0}};
  const JsonValue meta = {{"multiplier", 50}, {"trading_class", "ES"}, {"last_trade_date_or_contract_month", "202503"}};
  // The terms do not change the type: none is given, so STK is sent even with futures terms beside
  // it. The conId of 0 leaves the contract unnamed, so the month 202503 is written.
  const JsonValue payload = realtime_bridge_commands_dev_op({{"op", "tick_payload"}, {"reqId", 7}, {"args", args}, {"meta", meta}});
  EXPECT_EQ(payload["text"],
            R"({"type":"ReqTickByTickData","req_id":7,"contract":{"symbol":"ES","sec_type":"STK","currency":"USD",)"
            R"("exchange":"SMART","primary_exchange":"","trading_class":"ES","last_trade_date_or_contract_month":"202503",)"
            R"("multiplier":"50"},"tick_by_tick":{"tick_type":"Last"}})");
  // The bytes are the command itself, as the check reads them.
  EXPECT_EQ(realtime_bridge_commands_dev_op({{"op", "check"}, {"bridge", "tws"}, {"bytes", payload["bytes"]}}).dump(),
            R"({"type":"ReqTickByTickData"})");
  // A request that is well formed but cannot become a command is answered with an error member.
  // Exceptions are kept for requests that are themselves malformed, as in the last two checks.
  EXPECT_EQ(realtime_bridge_commands_dev_op(
                {{"op", "tick_payload"}, {"reqId", 7}, {"args", {{"subscriptionId", "s"}, {"provider", "tws"}}}})
                .dump(),
            R"({"error":"symbol is required for TWS subscriptions"})");
  // ES has no "=" form, so the arguments return unchanged, with the conId of 0 still present and
  // no terms. Fields not given are left out, but the missing meta is written as null.
  EXPECT_EQ(realtime_bridge_commands_dev_op({{"op", "canonical"}, {"args", args}}).dump(),
            R"({"args":{"subscriptionId":"s","provider":"tws","conId":0,"symbol":"ES"},"meta":null})");
  // A request id must be a whole number; 1.5 is refused and not cut down to 1.
  EXPECT_THROW(realtime_bridge_commands_dev_op({{"op", "tick_payload"}, {"reqId", 1.5}, {"args", args}}),
               std::invalid_argument);
  EXPECT_THROW(realtime_bridge_commands_dev_op({{"op", "canonical"}}), std::invalid_argument);
}

}  // namespace
