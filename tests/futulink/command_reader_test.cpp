// futulink's command reader: verification, the normalised enumerations, the
// names, and the conversions into OpenD records.
#include <gtest/gtest.h>

#include "futu_opend/json_form.h"
#include "futulink/command_convert.h"
#include "futulink/command_reader.h"
#include "loop_fixtures.h"

namespace {

using futu_cmd::CmdType;
using futulink_test::command;

// The reader works directly on the received bytes, so verification has to reject an empty buffer,
// unrelated text, a truncated command and a bad root before command_root is used on them.
TEST(CommandReader, VerificationRefusesWhatCannotBeReadInPlace) {
  const std::string good = command(R"({"type_":"GetKL","req_id":3,"get_kl":{"security":{"code":"X"}}})");
  EXPECT_TRUE(futulink::verify_command(good));
  EXPECT_FALSE(futulink::verify_command(""));
  EXPECT_FALSE(futulink::verify_command("abc"));
  // Cuts four bytes off the end, so part of what the offsets describe now lies outside the buffer.
  EXPECT_FALSE(futulink::verify_command(good.substr(0, good.size() - 4)));
  std::string bad_root = good;
  // A FlatBuffer begins with a little-endian offset to its root table. Overwriting its lowest byte
  // sends the root somewhere else while the rest stays intact.
  bad_root[0] = static_cast<char>(0xff);
  EXPECT_FALSE(futulink::verify_command(bad_root));
}

TEST(CommandReader, EnumerationsKeepTheirKnownValuesAndReadAnyOtherAsZero) {
  // Pairs a normalising function with the bytes it must pass through unchanged; every other byte
  // has to come back as 0.
  struct Case {
    std::int32_t (*read)(std::uint8_t);
    std::vector<std::uint8_t> kept;
  };
  const std::vector<Case> cases = {
      {futulink::qot_market, {1, 11, 21, 22, 31, 41}},
      {futulink::kl_type, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {futulink::rehab_type, {1, 2}},
      {futulink::trd_market, {1, 2, 3, 4, 5, 6, 8, 15}},
      // Stop, stop-limit and trailing legs keep their types.
      {futulink::order_type, {1, 2, 5, 6, 10, 11, 14, 15}},
      {futulink::session_edge, {1, 2}},
      {futulink::plate_set_type, {1, 2, 3, 4}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    // Tries all 256 byte values. The counter is wider than a byte because a std::uint8_t would
    // wrap from 255 to 0 and the loop would never end.
    for (unsigned value = 0; value < 256; ++value) {
      const bool kept = std::find(cases[c].kept.begin(), cases[c].kept.end(), value) != cases[c].kept.end();
      EXPECT_EQ(cases[c].read(static_cast<std::uint8_t>(value)), kept ? static_cast<std::int32_t>(value) : 0)
          << "case " << c << " value " << value;
    }
  }
  // The trading environment follows another rule than the table above: 0 stays 0 and an unknown
  // value such as 7 becomes 1, not 0.
  EXPECT_EQ(futulink::trd_env(0), 0);
  EXPECT_EQ(futulink::trd_env(1), 1);
  EXPECT_EQ(futulink::trd_env(7), 1);
  // An absent trd_env reads as real (1); a stored 0 as simulated.
  const std::string absent = command(R"({"type_":"GetFunds","get_funds":{"header":{}}})");
  const std::string simulated = command(R"({"type_":"GetFunds","get_funds":{"header":{"trd_env":0}}})");
  EXPECT_EQ(futulink::trd_env(futulink::command_root(absent).get_funds()->header()->trd_env()), 1);
  EXPECT_EQ(futulink::trd_env(futulink::command_root(simulated).get_funds()->header()->trd_env()), 0);
}

TEST(CommandReader, FieldsThatReadAsNotSet) {
  // The static-info market is the raw byte (2 is kept), 0 not set.
  const std::string odd = command(R"({"get_static_info":{"market":2,"sec_type":3},
                                      "get_plate_security":{"plate":{"code":"BK1"},"sort_field":0}})");
  // The counterpart with the static-info table empty and a non-zero sort field, so that each
  // accessor is seen in both its set and its unset form.
  const std::string plain = command(R"({"get_static_info":{},"get_plate_security":{"sort_field":4}})");
  const futu_cmd::Command& a = futulink::command_root(odd);
  const futu_cmd::Command& b = futulink::command_root(plain);
  // qot_market would turn byte 2 into 0; this accessor hands it on as it is.
  EXPECT_EQ(futulink::static_info_market(*a.get_static_info()), 2);
  EXPECT_EQ(futulink::static_info_sec_type(*a.get_static_info()), 3);
  // Nothing was stored, so the byte reads as 0 and the accessor reports it as not set instead of
  // passing on a zero.
  EXPECT_EQ(futulink::static_info_market(*b.get_static_info()), std::nullopt);
  EXPECT_EQ(futulink::static_info_sec_type(*b.get_static_info()), std::nullopt);
  // A sort field written explicitly as 0 is treated like an absent one, while 4 comes through.
  EXPECT_EQ(futulink::plate_sort_field(*a.get_plate_security()), std::nullopt);
  EXPECT_EQ(futulink::plate_sort_field(*b.get_plate_security()), 4);
  EXPECT_TRUE(a.get_plate_security()->ascend());  // true when absent
}

TEST(CommandReader, TypesNamesAndWhichMoveMoney) {
  EXPECT_EQ(futulink::command_type(futulink::command_root(command("{}"))), CmdType::Ping);
  EXPECT_EQ(futulink::command_type(futulink::command_root(command(R"({"type_":"GetFutureInfo"})"))),
            CmdType::GetFutureInfo);
  // There are two name functions, and they are not interchangeable: both give GetKl for GetKL, but
  // for GetRT one gives GetRt and the other GetRT. Merging them would change one of the published
  // spellings.
  EXPECT_EQ(futulink::cmd_type_name(CmdType::GetKL), "GetKl");
  EXPECT_EQ(futulink::reply_type_name(CmdType::GetKL), "GetKl");
  EXPECT_EQ(futulink::cmd_type_name(CmdType::GetRT), "GetRt");
  EXPECT_EQ(futulink::reply_type_name(CmdType::GetRT), "GetRT");
  EXPECT_EQ(futulink::cmd_type_name(CmdType::GetHistoryOrderFillList), "GetHistoryOrderFillList");
  std::vector<int> money;
  // Walks the type numbers 0 to 32 and collects those flagged as moving money, so a type added to
  // or dropped from that group by mistake shows up as a changed list.
  for (int type = 0; type <= 32; ++type) {
    if (futulink::moves_money(static_cast<CmdType>(type))) money.push_back(type);
  }
  EXPECT_EQ(money, (std::vector<int>{17, 21, 22, 23, 29, 30, 31}));
  EXPECT_EQ(futulink::market_display_name(22), "CNSZ");
  // Byte 2 has no display name here even though the static-info accessor keeps it.
  EXPECT_EQ(futulink::market_display_name(2), "Unknown");
  EXPECT_EQ(futulink::kl_type_display_name(9), "Min60");
  EXPECT_EQ(futulink::rehab_type_display_name(7), "None");
}

TEST(CommandConvert, SecuritiesDropEntriesWithoutACodeAndFallBackToTheCommands) {
  // The lists cover the cases that differ: a security with no code field, one whose code is
  // present but empty, one with no market, an empty list and a filled one.
  const std::string bytes = command(R"({"securities":[{"market":"US","code":"AAPL"}],
      "sub_quote":{"securities":[{"market":"HK"},{"market":"HK","code":""},{"code":"X"}]},
      "get_static_info":{"securities":[]}, "get_future_info":{"securities":[{"market":"HK","code":"HSImain"}]}})");
  const futu_cmd::Command& root = futulink::command_root(bytes);
  const auto list = futulink::pb_security_list_from_fb(root.sub_quote()->securities());
  ASSERT_TRUE(list.has_value());
  // Only the entry without a code field is dropped. An empty code counts as present, and an absent
  // market becomes 0, so three entries give two.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].market(), 1);
  EXPECT_EQ((*list)[0].code(), "");
  EXPECT_EQ((*list)[1].market(), 0);
  // A null list yields no value, which callers can tell apart from a list that is there but
  // converts to nothing.
  EXPECT_FALSE(futulink::pb_security_list_from_fb(nullptr).has_value());
  // These compare pointers, so they show which list was chosen and not just equal content. The
  // empty static-info list gives way to the command's general one; the filled future-info list is
  // used itself.
  EXPECT_EQ(futulink::selected_security_args(root.get_static_info()->securities(), root), root.securities());
  EXPECT_EQ(futulink::selected_security_args(root.get_future_info()->securities(), root),
            root.get_future_info()->securities());
  EXPECT_EQ(futulink::first_security_arg(root.securities())->code()->str(), "AAPL");
  EXPECT_EQ(futulink::first_security_arg(nullptr), nullptr);
  EXPECT_EQ(futulink::command_security_list(root).size(), 1u);
  const auto pairs = futulink::registry_pairs_from_securities(*list);
  // The pairs keep the order of the list, and converting them back gives X at position 1 again, so
  // the registry form loses neither market nor code.
  EXPECT_EQ(pairs, (std::vector<futulink::SubKey>{{1, ""}, {0, "X"}}));
  EXPECT_EQ(futulink::securities_from_registry_pairs(pairs).at(1).code(), "X");
  // A market byte the reader does not keep is Unknown.
  const std::string odd = command(R"({"get_kl":{"security":{"market":"Unknown","code":"Y"}}})");
  EXPECT_EQ(futulink::pb_security_from_fb(futulink::command_root(odd).get_kl()->security())->market(), 0);
}

TEST(CommandConvert, SubTypesKeepOneToElevenWithThreeAsFour) {
  const std::string bytes = command(R"({"sub_quote":{"sub_types":[0,1,2,3,4,5,11,12,255]}})");
  // Of the nine bytes, 0, 12 and 255 are dropped. Byte 3 becomes 4, and the real 4 follows it, so
  // 4 appears twice: order is kept and duplicates are not merged.
  EXPECT_EQ(futulink::sub_types_from_fb(futulink::command_root(bytes).sub_quote()->sub_types()),
            (std::vector<std::int32_t>{1, 2, 4, 4, 5, 11}));
  EXPECT_TRUE(futulink::sub_types_from_fb(nullptr).empty());
}

TEST(CommandConvert, ScreeningFiltersSendOnlyTheBoundsAndFlagsThatAreSet) {
  // Each entry tests a way for a value to count as unset: the field is absent, a bound or field
  // value is 1e308, is_no_filter is neither 0 nor 1, sort_dir is -3, or consecutive_period is 0 or
  // -1.
  const std::string bytes = command(R"({"stock_filter":{
      "base_filter_list":[{"field":5},{"field":6,"filter_min":0,"filter_max":1e308,"is_no_filter":1,"sort_dir":0},
                          {"field":7,"is_no_filter":2,"sort_dir":-3}],
      "accumulate_filter_list":[{"field":1,"days":20,"filter_max":3.5}],
      "financial_filter_list":[{"field":2,"quarter":4,"is_no_filter":0}],
      "pattern_filter_list":[{"field":3,"kl_type":10,"consecutive_period":0},{"field":4,"kl_type":"Day","consecutive_period":3}],
      "custom_indicator_filter_list":[{"first_field":1,"second_field":2,"relative_position":3,"field_value":1e308,
        "kl_type":"Min5","first_field_para_list":[5,10],"consecutive_period":-1}]}})");
  const futu_cmd::StockFilterArg& filter = *futulink::command_root(bytes).stock_filter();
  // The JSON form prints unset fields as null, which makes a field left out distinguishable from
  // one sent as zero or false.
  const auto text = [](const google::protobuf::Message& message) { return futu_opend::json_form(message).dump(); };
  const auto base = futulink::convert_all<futulink::pb_filter::BaseFilter>(filter.base_filter_list(),
                                                                           futulink::pb_base_filter_from_fb);
  ASSERT_EQ(base.size(), 3u);
  EXPECT_EQ(text(base[0]), R"({"field_name":5,"filter_min":null,"filter_max":null,"is_no_filter":null,"sort_dir":null})");
  // A lower bound of 0 and a sort_dir of 0 are real values and are sent. The 1e308 upper bound is
  // not.
  EXPECT_EQ(text(base[1]), R"({"field_name":6,"filter_min":0.0,"filter_max":null,"is_no_filter":true,"sort_dir":0})");
  EXPECT_EQ(text(base[2]), R"({"field_name":7,"filter_min":null,"filter_max":null,"is_no_filter":null,"sort_dir":null})");
  EXPECT_EQ(text(futulink::pb_accumulate_filter_from_fb(*filter.accumulate_filter_list()->Get(0))),
            R"({"field_name":1,"filter_min":null,"filter_max":3.5,"is_no_filter":null,"sort_dir":null,"days":20})");
  // An explicit is_no_filter of 0 is sent as false, whereas an absent one stays null.
  EXPECT_EQ(text(futulink::pb_financial_filter_from_fb(*filter.financial_filter_list()->Get(0))),
            R"({"field_name":2,"filter_min":null,"filter_max":null,"is_no_filter":false,"sort_dir":null,"quarter":4})");
  const auto patterns = futulink::convert_all<futulink::pb_filter::PatternFilter>(filter.pattern_filter_list(),
                                                                                  futulink::pb_pattern_filter_from_fb);
  // kl_type 10 is not a kept value, so it is sent as 0, but the filter itself survives. A
  // consecutive_period of 0 is left unset.
  EXPECT_EQ(text(patterns[0]), R"({"field_name":3,"kl_type":0,"is_no_filter":null,"consecutive_period":null})");
  EXPECT_EQ(text(patterns[1]), R"({"field_name":4,"kl_type":2,"is_no_filter":null,"consecutive_period":3})");
  EXPECT_EQ(text(futulink::pb_custom_indicator_filter_from_fb(*filter.custom_indicator_filter_list()->Get(0))),
            R"({"first_field_name":1,"second_field_name":2,"relative_position":3,"field_value":null,"kl_type":6,"is_no_filter":null,"first_field_para_list":[5,10],"second_field_para_list":[],"consecutive_period":null})");
  // The cast gives the null pointer its full vector type; a null list converts to an empty result.
  EXPECT_TRUE(futulink::convert_all<futulink::pb_filter::BaseFilter>(
                  static_cast<const flatbuffers::Vector<flatbuffers::Offset<futu_cmd::StockFilterBaseFilterArg>>*>(nullptr),
                  futulink::pb_base_filter_from_fb)
                  .empty());
}

TEST(CommandConvert, TradeHeadersAreRequiredByName) {
  const std::string with = command(R"({"get_funds":{"header":{"acc_id":5}}})");
  const std::string without = command(R"({"get_funds":{}})");
  // No value means the header is there. Otherwise the result is the error text, built from the
  // argument name passed in.
  EXPECT_EQ(futulink::require_trd_header(*futulink::command_root(with).get_funds(), "get_funds"), std::nullopt);
  EXPECT_EQ(futulink::require_trd_header(*futulink::command_root(without).get_funds(), "get_funds"),
            "missing get_funds.header");
}

}  // namespace
