// GetStaticInfo, GetPlateSet and GetPlateSecurity: the requests each builds
// from the command, their refusals, and their replies against the fake
// gateway.
#include <gtest/gtest.h>

#include "futu_opend/json_form.h"
#include "futulink/cmd/reference_queries.h"
#include "loop_fixtures.h"

namespace {

using futulink_test::command;
using futulink_test::Json;
using futulink_test::typed_command;
using quenlor::testing::FakeOpend;

// A request needs securities or a market. sec_type only narrows a market, so alone it is refused,
// and what was not given is dumped as null. The table's list is used when it has entries,
// otherwise the command's list is.
TEST(ReferenceQueryRequests, StaticInfoSelectorsAndLists) {
  struct Case {
    const char* name;
    std::string command;
    std::string want;
  };
  // Shared by the row without a table and the row whose table list is empty, which must both give
  // the same request.
  const std::string a_b = R"("securities":[{"market":"HK","code":"A"},{"market":"US","code":"B"}])";
  const std::vector<Case> cases = {
      {"no table: the command's list, no selector", "{" + a_b + "}",
       R"({"market":null,"sec_type":null,"security_list":[{"market":1,"code":"A"},{"market":11,"code":"B"}]})"},
      {"market and type, no list", R"({"get_static_info":{"market":"US","sec_type":3}})",
       R"({"market":11,"sec_type":3,"security_list":[]})"},
      {"market alone", R"({"get_static_info":{"market":"US"}})", R"({"market":11,"sec_type":null,"security_list":[]})"},
      {"a type alone is not enough", R"({"get_static_info":{"sec_type":3}})",
       "error: missing securities (or market/sec_type selector)"},
      {"nothing at all", "{}", "error: missing securities (or market/sec_type selector)"},
      {"market and the table's list", R"({"get_static_info":{"market":"HK","securities":[{"market":"HK","code":"A"}]}})",
       R"({"market":1,"sec_type":null,"security_list":[{"market":1,"code":"A"}]})"},
      // The table's list is chosen on its entries, before the codeless one
      // is dropped: the command's list is not used.
      {"a codeless entry keeps the command's list out, with a market",
       R"({"securities":[{"market":"HK","code":"A"}],"get_static_info":{"market":"HK","securities":[{"market":"HK"}]}})",
       R"({"market":1,"sec_type":null,"security_list":[]})"},
      {"a codeless entry keeps the command's list out, without one",
       R"({"securities":[{"market":"HK","code":"A"}],"get_static_info":{"securities":[{"market":"HK"}]}})",
       "error: missing securities (or market/sec_type selector)"},
      {"an empty table list falls back", "{" + a_b + R"(,"get_static_info":{"securities":[]}})",
       R"({"market":null,"sec_type":null,"security_list":[{"market":1,"code":"A"},{"market":11,"code":"B"}]})"},
      {"the market byte as stored", R"({"get_static_info":{"market":7}})",
       R"({"market":7,"sec_type":null,"security_list":[]})"},
  };
  for (const Case& c : cases) {
    // Kept in a local for the whole pass, so that the root and all that is read through it have
    // live bytes behind them.
    const std::string bytes = command(c.command);
    const auto built = futulink::cmd::build_static_info_request(futulink::command_root(bytes));
    EXPECT_EQ(built ? futu_opend::json_form(built.value().c2s()).dump() : "error: " + built.error(), c.want) << c.name;
  }
}

// Neither builder gives a reason when it cannot build. The plate set builder returns a request for
// whatever table it gets, and the plate security builder returns an empty result when there is no
// plate code.
TEST(ReferenceQueryRequests, PlateSetAndPlateSecurity) {
  // The table pointer is dereferenced unchecked, which holds here because each command built by
  // this lambda contains get_plate_set, even if only as an empty object.
  const auto plate_set = [](const std::string& arg) {
    const std::string bytes = command(R"({"get_plate_set":)" + arg + "}");
    return futu_opend::json_form(futulink::cmd::build_plate_set_request(*futulink::command_root(bytes).get_plate_set()).c2s())
        .dump();
  };
  // Values that are not known become 0 instead of being refused: market 5 and type 9 are both sent
  // as 0. This differs from GetStaticInfo above, where the market 7 goes out as stored.
  EXPECT_EQ(plate_set(R"({"market":5,"plate_set_type":9})"), R"({"market":0,"plate_set_type":0})");
  EXPECT_EQ(plate_set(R"({"market":"HK","plate_set_type":2})"), R"({"market":1,"plate_set_type":2})");
  // Fields left out end at the same 0, so the request does not tell an absent value from an
  // unknown one.
  EXPECT_EQ(plate_set("{}"), R"({"market":0,"plate_set_type":0})");

  const auto plate = [](const std::string& arg) {
    const std::string bytes = command(R"({"get_plate_security":)" + arg + "}");
    const auto request = futulink::cmd::build_plate_security_request(*futulink::command_root(bytes).get_plate_security());
    // "none" stands for the empty result; no request can dump to that text.
    return request ? futu_opend::json_form(request->c2s()).dump() : std::string("none");
  };
  EXPECT_EQ(plate(R"({"plate":{"market":"HK","code":""}})"), R"({"plate":{"market":1,"code":""},"sort_field":null,"ascend":true})");
  // A market does not make a plate: without a code there is no request.
  EXPECT_EQ(plate(R"({"plate":{"market":"HK"}})"), "none");
  EXPECT_EQ(plate("{}"), "none");
  // A sort field of 0 is treated as not given and becomes null, and ascend is true unless the
  // command says otherwise.
  EXPECT_EQ(plate(R"({"plate":{"code":"BK1"},"sort_field":0})"), R"({"plate":{"market":0,"code":"BK1"},"sort_field":null,"ascend":true})");
  // A negative sort field is dropped like 0, but the explicit false of ascend still goes through.
  EXPECT_EQ(plate(R"({"plate":{"code":"BK1"},"sort_field":-1,"ascend":false})"),
            R"({"plate":{"market":0,"code":"BK1"},"sort_field":null,"ascend":false})");
  // A positive sort field is passed on unchanged.
  EXPECT_EQ(plate(R"({"plate":{"code":"BK1"},"sort_field":4})"), R"({"plate":{"market":0,"code":"BK1"},"sort_field":4,"ascend":true})");
}

// The rule for BK1001 stands before the general rule for 3205, so one plate gets an empty list and
// the others a refusal. The numbers 3202, 3204 and 3205 are the static info, plate set and plate
// security requests.
const char* const kReferenceScript = R"({"rules": [
  {"on": {"proto_id": 3202}, "reply": {"ret_type": 0, "s2c": {"static_info_list": [{"basic": {"security":
    {"market": 1, "code": "00700"}, "id": 54047868453564, "lot_size": 100, "sec_type": 3, "name": "TENCENT",
    "list_time": "2004-06-16"}}]}}},
  {"on": {"proto_id": 3204}, "reply": {"ret_type": 0, "s2c": {"plate_info_list": [{"plate": {"market": 1,
    "code": "BK1001"}, "name": "Banks", "plate_type": 1}]}}},
  {"on": {"proto_id": 3205, "c2s.plate.code": "BK1001"}, "reply": {"ret_type": 0, "s2c": {"static_info_list": []}}},
  {"on": {"proto_id": 3205}, "reply": {"ret_type": -1, "ret_msg": "unknown plate"}}
]})";

// Half of the commands must never reach the gateway, which the request counts at the end confirm.
TEST(ReferenceQueryCommands, PublishOpenDsWholeReply) {
  FakeOpend opend(kReferenceScript);
  const auto published = futulink_test::run_commands(
      opend, {typed_command("GetStaticInfo", 1, R"(,"securities":[{"market":"HK","code":"00700"}])"),
              typed_command("GetStaticInfo", 2, R"(,"get_static_info":{"sec_type":3})"),
              typed_command("GetPlateSet", 3, R"(,"get_plate_set":{"market":"HK","plate_set_type":1})"),
              typed_command("GetPlateSet", 4, ""),
              typed_command("GetPlateSecurity", 5, R"(,"get_plate_security":{"plate":{"market":"HK","code":"BK1001"}})"),
              typed_command("GetPlateSecurity", 6, R"(,"get_plate_security":{"plate":{"market":"HK","code":"BK9"}})"),
              typed_command("GetPlateSecurity", 7, R"(,"get_plate_security":{"plate":{"market":"HK"}})"),
              typed_command("GetPlateSecurity", 8, "")});
  // Fatal, since reply() below indexes without a check of its own.
  ASSERT_EQ(published.size(), 8u);
  // Messages come in the order of the commands and req_id counts from 1, so the answer to req_id 5
  // is published[4].
  const auto reply = [&](int req_id) -> const Json& { return published[req_id - 1].payload; };
  EXPECT_EQ(reply(1)["ok"], true) << reply(1);
  EXPECT_EQ(reply(1)["type"], "GetStaticInfo");
  // The published basic names its security type, its number last.
  const Json& basic = reply(1)["data"]["s2c"]["static_info_list"][0]["basic"];
  // The gateway sent the number 3. The published text has the name in its place and keeps the
  // number under sec_type_id.
  EXPECT_EQ(basic["sec_type"], "Eqty");
  EXPECT_EQ(basic.items().begin().key(), "security");
  // The added key goes to the end of the object, so the keys that were there before keep their
  // places.
  EXPECT_EQ((--basic.end()).key(), "sec_type_id");
  EXPECT_EQ(basic["sec_type_id"], 3);
  // The raw string needs its own delimiter x: the message ends in a bracket followed by a quote,
  // which would close a plain raw string too early.
  EXPECT_EQ(reply(2).dump(),
            R"x({"ok":false,"req_id":2,"type":"GetStaticInfo","error":"missing securities (or market/sec_type selector)"})x");
  EXPECT_EQ(reply(3)["ok"], true);
  EXPECT_EQ(reply(3)["data"]["s2c"]["plate_info_list"][0]["name"], "Banks");
  // A missing table is refused before the builder runs, because the builder needs a table to read.
  EXPECT_EQ(reply(4).dump(), R"({"ok":false,"req_id":4,"type":"GetPlateSet","error":"missing get_plate_set arg"})");
  EXPECT_EQ(reply(5)["ok"], true);
  // An empty list is a successful answer, published as an array.
  EXPECT_EQ(reply(5)["data"]["s2c"]["static_info_list"], Json::array());
  EXPECT_EQ(reply(6)["ok"], false);
  // A refusal by the gateway is reported inside "data" with ret_msg; the "error" key is kept for
  // failures on this side.
  EXPECT_FALSE(reply(6).contains("error"));
  EXPECT_EQ(reply(6)["data"]["ret_msg"], "unknown plate");
  // The table is there but its plate has no code, so the text differs from that of the missing
  // table in the next check.
  EXPECT_EQ(reply(7).dump(), R"({"ok":false,"req_id":7,"type":"GetPlateSecurity","error":"missing plate security"})");
  EXPECT_EQ(reply(8).dump(),
            R"({"ok":false,"req_id":8,"type":"GetPlateSecurity","error":"missing get_plate_security arg"})");
  // Only req_id 1 was sent; the sec_type without a market stopped at the builder.
  EXPECT_EQ(opend.requests(3202).size(), 1u);
  EXPECT_EQ(opend.requests(3204)[0]["request"]["c2s"].dump(), R"({"market":1,"plate_set_type":1})");
  // These are req_id 5 and 6. The two commands without a usable plate sent nothing.
  EXPECT_EQ(opend.requests(3205).size(), 2u);
}

}  // namespace
