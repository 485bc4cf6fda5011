// The bridge command check (its verdicts and the names of its refusals),
// the command type text, the commands the application writes, and the
// developer subcommand over them.
#include "app/bridges/bridge_commands.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "app/bridges/bridge_commands_dev.h"
#include "zir/bridge/schemas/futu_cmd_generated.h"
#include "zir/bridge/schemas/ib_cmd_generated.h"

namespace {

using quenlor::app::BridgeSchema;
using quenlor::app::CommandBytes;

// Copies the finished buffer out of the builder, which owns its memory and frees it when it goes
// out of scope. Finish must have been called first, since FlatBuffers asserts on reading an
// unfinished buffer.
CommandBytes bytes_of(const flatbuffers::FlatBufferBuilder& builder) {
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  return CommandBytes(data, data + builder.GetSize());
}

const std::uint8_t* raw(const CommandBytes& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

// Turns a pointer that a generated accessor returned into a position from the buffer's start, the
// form in which refusals give positions. The pointer must lead into these same bytes: one taken
// from a copy of the buffer gives a meaningless number.
std::size_t at(const CommandBytes& bytes, const void* inside) {
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(inside) - raw(bytes));
}

// Where a table's field lies in the buffer (read from the table's vtable).
std::size_t field_at(const CommandBytes& bytes, const void* table, flatbuffers::voffset_t slot) {
  // A table begins with a signed 32-bit distance back to its vtable, and the vtable holds a 16-bit
  // distance from the table's start for each field slot. An entry of 0 means the field is not
  // stored, and the result would then be the table's own position, so ask for stored fields only.
  const std::size_t table_at = at(bytes, table);
  std::int32_t soffset = 0;
  std::memcpy(&soffset, raw(bytes) + table_at, 4);
  // The distance is negative when the vtable lies after its table. Widening it with its sign makes
  // the unsigned subtraction wrap to the right place: for a table at 40 and a distance of -8, the
  // vtable is at 48.
  const std::size_t vtable_at = table_at - static_cast<std::size_t>(static_cast<std::int64_t>(soffset));
  std::uint16_t entry = 0;
  std::memcpy(&entry, raw(bytes) + vtable_at + slot, 2);
  return table_at + entry;
}

// Folds both outcomes into one string, so a single comparison covers them and a command accepted
// by mistake shows its type in the failure message.
std::string refusal(BridgeSchema schema, const CommandBytes& bytes) {
  auto checked = quenlor::app::check_bridge_command(schema, bytes);
  return checked ? std::string("accepted as ") + checked->type_text : checked.error();
}

// A TWS command with a string, a nested table and a vector.
CommandBytes rich_tws_command(const std::string& search, const std::string& symbol) {
  flatbuffers::FlatBufferBuilder builder;
  // Strings, vectors and nested tables have to be complete before the CommandBuilder starts its
  // table: FlatBuffers asserts when another object is begun inside an open one.
  const auto symbol_text = builder.CreateString(symbol);
  const auto currency = builder.CreateString("USD");
  const auto contract = ibcmd::CreateContractArg(builder, 265598, symbol_text, ibcmd::SecType::STK, currency);
  const auto search_text = builder.CreateString(search);
  const std::vector<ibcmd::AccountSummaryTag> tags = {ibcmd::AccountSummaryTag::NetLiquidation};
  // The tags are written as their underlying one-byte integers, and the offset is wrapped again
  // below in the enum's vector type, which is what the generated add method takes.
  const auto tag_vector = builder.CreateVector(reinterpret_cast<const std::int8_t*>(tags.data()), tags.size());
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::SearchStocks);
  command.add_req_id(7);
  command.add_account_summary_tags(
      flatbuffers::Offset<flatbuffers::Vector<ibcmd::AccountSummaryTag>>(tag_vector.o));
  command.add_contract(contract);
  command.add_stk_search(search_text);
  builder.Finish(command.Finish());
  return bytes_of(builder);
}

TEST(BridgeCommandCheck, BuffersTooShortForAnyTableAreRefusedByName) {
  struct Case {
    std::size_t size;
    std::string text;
  };
  // Reading the root offset takes four bytes, so sizes 0 and 3 fail on the range itself. From 4 to
  // 11 that offset can be read, but no table fits, and the refusal names the size instead.
  const std::vector<Case> cases = {
      {0, "range [0, 4) is out of bounds"},
      {3, "range [0, 4) is out of bounds"},
      {4, "buffer of 4 bytes is shorter than the smallest table (12 bytes)"},
      {8, "buffer of 8 bytes is shorter than the smallest table (12 bytes)"},
      {11, "buffer of 11 bytes is shorter than the smallest table (12 bytes)"},
  };
  for (const Case& c : cases) {
    // With every byte 1 the root offset would lead far outside the buffer. That the text still
    // speaks of the size shows that the length is judged before the offset is followed.
    CommandBytes bytes(c.size, std::byte{1});
    for (const BridgeSchema schema : {BridgeSchema::Tws, BridgeSchema::Futu}) {
      EXPECT_FALSE(quenlor::app::library_verifies(schema, bytes)) << c.size;
      EXPECT_EQ(refusal(schema, bytes), c.text) << c.size;
    }
  }
  // Other content of the same length gets the same refusal, so the verdict here depends on the
  // size alone.
  EXPECT_EQ(refusal(BridgeSchema::Tws, {std::byte{1}, std::byte{2}, std::byte{3}}), "range [0, 4) is out of bounds");
}

TEST(BridgeCommandCheck, TypeIsReadWithItsTextForm) {
  struct Case {
    // Held as an int so that a case can give 200, which does not fit the signed byte it is stored
    // in. An empty value leaves the field out of the table.
    std::optional<int> stored;
    std::int8_t type;
    std::string text;
  };
  // The type is a signed byte, so 200 is stored and read back as 200 - 256 = -56. Numbers past the
  // last named one, 21, are accepted and shown as unknown: an unnamed type is no reason for
  // refusal.
  const std::vector<Case> cases = {
      {std::nullopt, 0, "Ping"},  // not stored: its default
      {1, 1, "ReqCurrentTime"},
      {14, 14, "PlaceOrder"},
      {21, 21, "ReqFuturesMarginPreview"},
      {22, 22, "<UNKNOWN 22>"},
      {200, -56, "<UNKNOWN -56>"},
  };
  for (const Case& c : cases) {
    flatbuffers::FlatBufferBuilder builder;
    ibcmd::CommandBuilder command(builder);
    // Written through the builder's raw call so that numbers the enum does not name can be stored.
    // The last argument is the default: a value equal to it is left out of the buffer, so a stored
    // 0 could not be told from the missing field.
    if (c.stored) builder.AddElement<std::int8_t>(ibcmd::Command::VT_TYPE, static_cast<std::int8_t>(*c.stored), 0);
    builder.Finish(command.Finish());
    auto checked = quenlor::app::check_bridge_command(BridgeSchema::Tws, bytes_of(builder));
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->type, c.type);
    EXPECT_EQ(checked->type_text, c.text);
  }
  EXPECT_EQ(quenlor::app::command_type_text(BridgeSchema::Futu, 16), "GetAccList");
  EXPECT_EQ(quenlor::app::command_type_text(BridgeSchema::Futu, 77), "<UNKNOWN 77>");
}

TEST(BridgeCommandCheck, RefusalsNameTheFailingCheckAndTheFieldsAroundIt) {
  // A string whose terminating zero byte is overwritten.
  {
    CommandBytes bytes = rich_tws_command("abc", "AAPL");
    const auto* command = ibcmd::GetCommand(bytes.data());
    // The accessor's pointer leads to the string's length word, not to its first character. The
    // refusal gives this position, while the trace gives the place of the offset that led there.
    const std::size_t string_at = at(bytes, command->stk_search());
    const std::size_t field = field_at(bytes, command, ibcmd::Command::VT_STK_SEARCH);
    // Four bytes of length and the three characters of \"abc\" come before the terminator, so this
    // hits the zero byte and leaves the length and the text intact.
    bytes[string_at + 4 + 3] = std::byte{'x'};
    EXPECT_FALSE(quenlor::app::library_verifies(BridgeSchema::Tws, bytes));
    EXPECT_EQ(refusal(BridgeSchema::Tws, bytes), "string at " + std::to_string(string_at) +
                                                     " lacks its terminating zero byte; trace: field `stk_search` at " +
                                                     std::to_string(field));
  }
  // Inside a nested table: the innermost field comes first.
  {
    CommandBytes bytes = rich_tws_command("abc", "AAPL");
    const auto* command = ibcmd::GetCommand(bytes.data());
    const auto* contract = command->contract();
    const std::size_t symbol_at = at(bytes, contract->symbol());
    // The same damage one level down: \"AAPL\" has four characters, so its zero byte lies 4 + 4
    // bytes after the length word.
    bytes[symbol_at + 4 + 4] = std::byte{'!'};
    // Each field's position is worked out from its own table: `symbol` from the contract's vtable,
    // `contract` from the command's. The trace then leads outwards from the damaged string to the
    // root.
    const std::size_t symbol_field = field_at(bytes, contract, ibcmd::ContractArg::VT_SYMBOL);
    const std::size_t contract_field = field_at(bytes, command, ibcmd::Command::VT_CONTRACT);
    EXPECT_EQ(refusal(BridgeSchema::Tws, bytes),
              "string at " + std::to_string(symbol_at) + " lacks its terminating zero byte; trace: field `symbol` at " +
                  std::to_string(symbol_field) + ", field `contract` at " + std::to_string(contract_field));
  }
  // A scalar field moved off its alignment through the vtable.
  {
    CommandBytes bytes = rich_tws_command("abc", "AAPL");
    const auto* command = ibcmd::GetCommand(bytes.data());
    const std::size_t table_at = at(bytes, command);
    std::int32_t soffset = 0;
    std::memcpy(&soffset, raw(bytes) + table_at, 4);
    const std::size_t vtable_at = table_at - static_cast<std::size_t>(soffset);
    std::uint16_t entry = 0;
    std::memcpy(&entry, raw(bytes) + vtable_at + ibcmd::Command::VT_REQ_ID, 2);
    // A 32-bit integer has to lie on a multiple of 4, so moving it on by one byte breaks its
    // alignment while it stays inside the buffer.
    entry = static_cast<std::uint16_t>(entry + 1);
    std::memcpy(reinterpret_cast<std::uint8_t*>(bytes.data()) + vtable_at + ibcmd::Command::VT_REQ_ID, &entry, 2);
    // A scalar is stored in the table itself, with no offset to follow, so the failing position
    // and the field's position in the trace are the same number.
    const std::string position = std::to_string(table_at + entry);
    EXPECT_EQ(refusal(BridgeSchema::Tws, bytes), "misaligned int at " + position + "; trace: field `req_id` at " + position);
  }
  // The root table's vtable offset leading out of the buffer.
  {
    CommandBytes bytes = rich_tws_command("abc", "AAPL");
    const std::size_t table_at = at(bytes, ibcmd::GetCommand(bytes.data()));
    // The vtable's place is the table's position minus this value, so it comes out as -64, before
    // the buffer's start, wherever the table lies.
    const std::int32_t value = static_cast<std::int32_t>(table_at) + 64;
    std::memcpy(reinterpret_cast<std::uint8_t*>(bytes.data()) + table_at, &value, 4);
    EXPECT_FALSE(quenlor::app::library_verifies(BridgeSchema::Tws, bytes));
    EXPECT_EQ(refusal(BridgeSchema::Tws, bytes), "table offset at " + std::to_string(table_at) + " has value " +
                                                     std::to_string(value) + ", which points out of bounds");
  }
  // The root offset zeroed, then made odd.
  {
    CommandBytes bytes = rich_tws_command("abc", "AAPL");
    // Kept so that the second change starts from a good buffer and not from the zeroed one.
    const CommandBytes original = bytes;
    std::memset(bytes.data(), 0, 4);
    EXPECT_EQ(refusal(BridgeSchema::Tws, bytes), "zero offset at 0");
    bytes = original;
    // The root offset is little-endian and a multiple of 4, so adding 1 to its first byte makes it
    // odd. The expected text reads the position from that byte alone, which holds while the root
    // table starts below position 256.
    bytes[0] = static_cast<std::byte>(static_cast<unsigned>(bytes[0]) + 1);
    EXPECT_EQ(refusal(BridgeSchema::Tws, bytes),
              "misaligned table offset at " + std::to_string(static_cast<unsigned>(bytes[0])));
  }
}

TEST(BridgeCommandCheck, StringsThatAreNotUtf8AreRefusedThoughTheLibraryTakesThem) {
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The library's verifier looks at a
  // string's bounds and its terminator, not at its encoding, so this refusal is the application's
  // own rule.
  const CommandBytes bytes = rich_tws_command("\xff\xfe", "AAPL");
  EXPECT_TRUE(quenlor::app::library_verifies(BridgeSchema::Tws, bytes));
  const auto* command = ibcmd::GetCommand(bytes.data());
  EXPECT_EQ(refusal(BridgeSchema::Tws, bytes),
            "invalid UTF-8 in string at " + std::to_string(at(bytes, command->stk_search())) +
                "; trace: field `stk_search` at " +
                std::to_string(field_at(bytes, command, ibcmd::Command::VT_STK_SEARCH)));
}

// A vector element whose offset is zero names its own slot: the library
// reads it as an empty string when the next byte is zero. The walk must go
// on from there to what follows.
TEST(BridgeCommandCheck, AZeroElementOffsetDoesNotEndTheWalkBeforeALaterBadString) {
  flatbuffers::FlatBufferBuilder builder;
  // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte. This is the bad string
  // that the walk has to reach after the zeroed element.
  const auto begin = builder.CreateString("\xc3\x28");  // not UTF-8
  const auto empty = builder.CreateString("");
  const auto codes = builder.CreateVector(std::vector<flatbuffers::Offset<flatbuffers::String>>{empty});
  const auto filter = futu_cmd::CreateTrdFilterConditionsArg(builder, codes, 0, begin);
  const auto list = futu_cmd::CreateGetOrderListArg(builder, 0, filter);
  futu_cmd::CommandBuilder command(builder);
  command.add_type_(futu_cmd::CmdType::GetOrderList);
  command.add_get_order_list(list);
  builder.Finish(command.Finish());
  CommandBytes bytes = bytes_of(builder);
  const auto* vector = futu_cmd::GetCommand(bytes.data())->get_order_list()->filter()->code_list();
  // A vector starts with its four-byte length, so the first element's offset comes right after it.
  const std::size_t slot = at(bytes, vector) + 4;
  // Offsets count from their own place, so zero makes the element point at itself. The four zero
  // bytes then read as a string length of 0.
  std::memset(reinterpret_cast<std::uint8_t*>(bytes.data()) + slot, 0, 4);
  // Confirms the premise: if the library refused this buffer, the walk's refusal below would not
  // show that it had gone on past the element.
  ASSERT_TRUE(quenlor::app::library_verifies(BridgeSchema::Futu, bytes));
  const std::string text = refusal(BridgeSchema::Futu, bytes);
  // Only the start of the text is compared, and the field name is looked for separately. Finding
  // `begin_time` shows that the refusal comes from the filter's later string and not from the code
  // list.
  EXPECT_EQ(text.rfind("invalid UTF-8 in string at ", 0), 0u) << text;
  EXPECT_NE(text.find("field `begin_time`"), std::string::npos) << text;
}

TEST(BridgeCommandCheck, MoreTablesThanTheLimitAreRefused) {
  flatbuffers::FlatBufferBuilder builder;
  const auto code = builder.CreateString("00700");
  const auto security = futu_cmd::CreateSecurityArg(builder, static_cast<futu_cmd::QotMarket>(1), code);
  // All elements point to one shared table, which keeps the buffer to about four megabytes of
  // offsets. The limit counts visits and not distinct tables, so the shared one counts once per
  // element.
  const std::vector<flatbuffers::Offset<futu_cmd::SecurityArg>> many(1000001, security);
  const auto securities = builder.CreateVector(many);
  futu_cmd::CommandBuilder command(builder);
  command.add_type_(futu_cmd::CmdType::SubQuote);
  command.add_securities(securities);
  builder.Finish(command.Finish());
  const CommandBytes bytes = bytes_of(builder);
  EXPECT_FALSE(quenlor::app::library_verifies(BridgeSchema::Futu, bytes));
  const std::string text = refusal(BridgeSchema::Futu, bytes);
  // The root is the first table counted, so element 0 is the second and element 999998 the
  // 1,000,000th. Element 999999 is the first one over the limit, and the trace names it.
  EXPECT_EQ(text.rfind("too many tables; trace: element 999999 at ", 0), 0u) << text;
  EXPECT_NE(text.find(", field `securities` at "), std::string::npos) << text;
}

// The walk names a check whenever the library refuses, and refuses what
// the library takes only for a string that is not UTF-8.
TEST(BridgeCommandCheck, EverySingleByteChangeAgreesWithTheLibrary) {
  const CommandBytes original = rich_tws_command("abc", "AAPL");
  for (std::size_t i = 0; i < original.size(); ++i) {
    // Fixed values cover zero, small, and the edges of signed and unsigned bytes. Flipping the bit
    // worth 4 can move an offset by four bytes and keep its alignment, which gets past the
    // alignment checks to the ones behind them.
    for (const unsigned value : {0x00u, 0x01u, 0x7fu, 0x80u, 0xffu, static_cast<unsigned>(original[i]) ^ 0x04u}) {
      CommandBytes bytes = original;
      bytes[i] = static_cast<std::byte>(value);
      const bool library = quenlor::app::library_verifies(BridgeSchema::Tws, bytes);
      const auto walked = quenlor::app::walk_bridge_command(BridgeSchema::Tws, bytes);
      // The walk returns a text when it finds a fault and nothing otherwise. A library refusal
      // without a text would leave the caller with no reason to show, while a text without a
      // library refusal may only concern UTF-8.
      if (!library) {
        EXPECT_TRUE(walked.has_value()) << "byte " << i << " = " << value;
      } else if (walked) {
        EXPECT_EQ(walked->rfind("invalid UTF-8", 0), 0u) << "byte " << i << " = " << value << ": " << *walked;
      }
    }
  }
}

// What the Futu account request's check lets through and refuses: it adds
// no rule of the schema's own (no value ranges, no required fields).
TEST(FutuCommandCheck, OnlyTheBuffersShapeIsChecked) {
  using quenlor::app::futu_plain_command;
  EXPECT_EQ(refusal(BridgeSchema::Futu, futu_plain_command(16)), "accepted as GetAccList");
  // 77 names no command, yet the buffer is well formed, so it passes. Whoever handles the command
  // has to deal with a type it does not know.
  EXPECT_EQ(refusal(BridgeSchema::Futu, futu_plain_command(77)), "accepted as <UNKNOWN 77>");
  {
    flatbuffers::FlatBufferBuilder builder;
    futu_cmd::CommandBuilder command(builder);
    // A table without any stored field is still a whole command: the type falls back to its
    // default 0, which is Ping.
    builder.Finish(command.Finish());
    EXPECT_EQ(refusal(BridgeSchema::Futu, bytes_of(builder)), "accepted as Ping");
  }
  for (std::size_t size = 0; size < 4; ++size) {
    EXPECT_EQ(refusal(BridgeSchema::Futu, CommandBytes(size)), "range [0, 4) is out of bounds") << size;
  }
  // A string that runs to the buffer's very end, without its zero byte.
  {
    flatbuffers::FlatBufferBuilder builder;
    const auto code = builder.CreateString("abc");  // written first: it ends the buffer
    const auto security = futu_cmd::CreateSecurityArg(builder, futu_cmd::QotMarket::HK, code);
    const auto securities = builder.CreateVector(&security, 1);
    futu_cmd::CommandBuilder command(builder);
    command.add_type_(futu_cmd::CmdType::GetSecuritySnapshot);
    command.add_securities(securities);
    builder.Finish(command.Finish());
    CommandBytes bytes = bytes_of(builder);
    // The builder fills its buffer from the back, and \"abc\" with its zero byte takes exactly
    // four bytes, so no padding follows it. A text of another length could end in padding, and
    // removing the last byte would then not touch the terminator.
    ASSERT_EQ(bytes.back(), std::byte{0});
    bytes.pop_back();
    EXPECT_FALSE(quenlor::app::library_verifies(BridgeSchema::Futu, bytes));
    EXPECT_NE(refusal(BridgeSchema::Futu, bytes).find("lacks its terminating zero byte"), std::string::npos)
        << refusal(BridgeSchema::Futu, bytes);
  }
  // An acc_ids vector whose first element is not on a multiple of 8: the
  // offset to it moved on by 4, its length word copied there.
  {
    flatbuffers::FlatBufferBuilder builder;
    // Two ids leave room for the shift: the moved vector claims one element, which still ends
    // inside the old data, so bounds cannot be what refuses it.
    const std::vector<std::uint64_t> ids = {1, 2};
    const auto vector = builder.CreateVector(ids);
    const auto push = futu_cmd::CreateSubAccPushArg(builder, vector);
    futu_cmd::CommandBuilder command(builder);
    command.add_type_(futu_cmd::CmdType::SubAccPush);
    command.add_sub_acc_push(push);
    builder.Finish(command.Finish());
    CommandBytes bytes = bytes_of(builder);
    ASSERT_EQ(refusal(BridgeSchema::Futu, bytes), "accepted as SubAccPush");
    const auto* table = futu_cmd::GetCommand(bytes.data())->sub_acc_push();
    const std::size_t vector_at = at(bytes, table->acc_ids());
    // The elements start after the four-byte length word and are aligned to 8 as built. This has
    // to hold for the shift by 4 to put them off their alignment.
    ASSERT_EQ((vector_at + 4) % 8, 0u);
    const std::size_t field = field_at(bytes, table, futu_cmd::SubAccPushArg::VT_ACC_IDS);
    std::uint32_t offset = 0;
    std::memcpy(&offset, raw(bytes) + field, 4);
    offset += 4;
    std::memcpy(reinterpret_cast<std::uint8_t*>(bytes.data()) + field, &offset, 4);
    const std::uint32_t one = 1;
    // The moved length word lands on the first half of the first id. Its value 1 gives a vector
    // whose element starts at the old vector position + 8, four bytes off a multiple of 8.
    std::memcpy(reinterpret_cast<std::uint8_t*>(bytes.data()) + vector_at + 4, &one, 4);
    EXPECT_TRUE(quenlor::app::library_verifies(BridgeSchema::Futu, bytes)) << "the library asks the length word only";
    EXPECT_EQ(refusal(BridgeSchema::Futu, bytes), "misaligned ulong at " + std::to_string(vector_at + 8) +
                                                      "; trace: field `acc_ids` at " + std::to_string(field) +
                                                      ", field `sub_acc_push` at " +
                                                      std::to_string(field_at(bytes, futu_cmd::GetCommand(bytes.data()),
                                                                              futu_cmd::Command::VT_SUB_ACC_PUSH)));
  }
}

TEST(BridgeCommandWriters, CommandsTheApplicationWritesReadBackAsWritten) {
  using namespace quenlor::app;
  // The text lists the fields that are stored, so a plain command without a request id shows its
  // type alone. This also checks that the writers add nothing unasked.
  EXPECT_EQ(command_text(BridgeSchema::Tws, tws_plain_command(tws_cmd_type::kReqCurrentTime)),
            R"({"type":"ReqCurrentTime"})");
  EXPECT_EQ(command_text(BridgeSchema::Tws, tws_plain_command(tws_cmd_type::kReqAccounts)), R"({"type":"ReqAccounts"})");
  EXPECT_EQ(command_text(BridgeSchema::Tws, tws_plain_command(tws_cmd_type::kCancelTickByTickData, 50001)),
            R"({"type":"CancelTickByTickData","req_id":50001})");
  EXPECT_EQ(command_text(BridgeSchema::Tws, tws_search_stocks_command(" ")), R"({"type":"SearchStocks","stk_search":" "})");
  EXPECT_EQ(command_text(BridgeSchema::Futu, futu_plain_command(futu_cmd_type::kGetAccList)), R"({"type_":"GetAccList"})");
  // The market number 1 comes back under its enum name HK, while the subscription type stays the
  // number 5.
  EXPECT_EQ(command_text(BridgeSchema::Futu, futu_sub_quote_command(50001, 1, "00700", 5)),
            R"({"type_":"SubQuote","req_id":50001,"sub_quote":{"securities":[{"market":"HK","code":"00700"}],"sub_types":[5]}})");
  TwsTickContract contract;
  contract.conid = 900201;
  contract.symbol = "ES";
  contract.sec_type = 3;
  contract.currency = "USD";
  contract.exchange = "CME";
  contract.trading_class = "ES";
  contract.last_trade_date_or_contract_month = "20250321";
  contract.multiplier = "50";
  // The primary exchange is not set above but appears as an empty string: the writer stores it all
  // the same. The security type 3 reads back as FUT.
  EXPECT_EQ(command_text(BridgeSchema::Tws, tws_tick_by_tick_command(7, contract, "AllLast")),
            R"({"type":"ReqTickByTickData","req_id":7,"contract":{"conid":900201,"symbol":"ES","sec_type":"FUT",)"
            R"("currency":"USD","exchange":"CME","primary_exchange":"","trading_class":"ES",)"
            R"("last_trade_date_or_contract_month":"20250321","multiplier":"50"},"tick_by_tick":{"tick_type":"AllLast"}})");
  // 14 is PlaceOrder and 21 is ReqFuturesMarginPreview, so a preview counts as moving money too.
  // The type is printed as an int because a signed byte would be streamed as a character.
  for (const std::int8_t type : {14, 15, 21}) EXPECT_TRUE(tws_command_moves_money(type)) << int(type);
  // 13, 16 and 20 are direct neighbours of the numbers above, so a check written as too wide a
  // range would fail here.
  for (const std::int8_t type : {0, 1, 2, 8, 12, 13, 16, 20}) EXPECT_FALSE(tws_command_moves_money(type)) << int(type);
}

TEST(BridgeCommandsDev, EncodeCheckAndTextFromOutside) {
  using quenlor::app::bridge_commands_dev_op;
  using nlohmann::ordered_json;
  // Here the command is given as JSON text, and further down as a JSON object; the operation takes
  // both forms.
  const ordered_json encoded =
      bridge_commands_dev_op({{"op", "encode"}, {"bridge", "futu"}, {"command", R"({"type_":"GetAccList","req_id":7})"}});
  // Stops here with the whole answer printed if encoding failed, since the checks below pass these
  // bytes on.
  ASSERT_TRUE(encoded.contains("bytes")) << encoded.dump();
  EXPECT_EQ(bridge_commands_dev_op({{"op", "check"}, {"bridge", "futu"}, {"bytes", encoded["bytes"]}}),
            ordered_json({{"type", "GetAccList"}}));
  EXPECT_EQ(bridge_commands_dev_op({{"op", "text"}, {"bridge", "futu"}, {"bytes", encoded["bytes"]}}),
            ordered_json({{"text", R"({"type_":"GetAccList","req_id":7})"}}));
  const ordered_json as_object = bridge_commands_dev_op(
      {{"op", "encode"}, {"bridge", "tws"}, {"command", {{"type", "PlaceOrder"}, {"order_id", 5}}}});
  EXPECT_EQ(bridge_commands_dev_op({{"op", "check"}, {"bridge", "tws"}, {"bytes", as_object["bytes"]}}),
            ordered_json({{"type", "PlaceOrder"}}));
  // A buffer that fails the check is an ordinary answer with an `error` member, for `check` and
  // `text` alike. Exceptions are kept for requests that are themselves malformed.
  EXPECT_EQ(bridge_commands_dev_op({{"op", "check"}, {"bridge", "tws"}, {"bytes", {1, 2, 3}}}),
            ordered_json({{"error", "range [0, 4) is out of bounds"}}));
  EXPECT_EQ(bridge_commands_dev_op({{"op", "text"}, {"bridge", "tws"}, {"bytes", {1, 2, 3}}}),
            ordered_json({{"error", "range [0, 4) is out of bounds"}}));
  // The malformed requests: a command type with no such name, a bridge other than `tws` or `futu`,
  // a number that does not fit a byte (256), and an unknown operation.
  EXPECT_THROW(bridge_commands_dev_op({{"op", "encode"}, {"bridge", "tws"}, {"command", R"({"type":"Nope"})"}}),
               std::invalid_argument);
  EXPECT_THROW(bridge_commands_dev_op({{"op", "check"}, {"bridge", "ib"}, {"bytes", {1}}}), std::invalid_argument);
  EXPECT_THROW(bridge_commands_dev_op({{"op", "check"}, {"bridge", "tws"}, {"bytes", {256}}}), std::invalid_argument);
  EXPECT_THROW(bridge_commands_dev_op({{"op", "nothing"}}), std::invalid_argument);
}

}  // namespace
