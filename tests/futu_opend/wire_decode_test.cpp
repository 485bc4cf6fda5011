// Our decoder: what it accepts, what it refuses and how a refusal names
// the place it happened; and what the encoder writes.
#include <gtest/gtest.h>

#include <string>

#include "futu_opend/proto/qot_common.pb.h"
#include "futu_opend/proto/qot_request_history_kl.pb.h"
#include "futu_opend/proto/trd_common.pb.h"
#include "futu_opend/proto/trd_sub_acc_push.pb.h"
#include "futu_opend/proto/trd_update_order.pb.h"
#include "futu_opend/wire_decode.h"

namespace {

namespace pb = futu_opend::pb;
using futu_opend::decode_message;
using futu_opend::encode_message;

// Protobuf bytes written by hand.
std::string varint(std::uint64_t value) {
  std::string out;
  // Seven bits go into each byte, lowest first, and the high bit says that more follow. For 300
  // the bytes are AC 02: the low seven bits 2C with the high bit set, then 300 >> 7 = 2. Zero
  // still gives one byte.
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
  return out;
}
// The shift binds tighter than the |, so field 4 with wire type 2 gives 4 * 8 + 2 = 34. Nothing
// checks the arguments, which lets the tests build invalid keys too.
std::string key(std::uint32_t number, int wire) { return varint(static_cast<std::uint64_t>(number) << 3 | wire); }
// Strings, nested records and packed lists share this form, so a message is built from the inside
// out.
std::string len_field(std::uint32_t number, const std::string& bytes) { return key(number, 2) + varint(bytes.size()) + bytes; }
std::string varint_field(std::uint32_t number, std::uint64_t value) { return key(number, 0) + varint(value); }
std::string double_field(std::uint32_t number, double value) {
  std::string out = key(number, 1);
  // Copies the value as it lies in memory; the wire format is little-endian, so this helper needs
  // a little-endian host.
  out.append(reinterpret_cast<const char*>(&value), 8);
  return out;
}

std::string kl_response(const std::string& kline) {
  return varint_field(1, 0) + len_field(4, len_field(3, kline));
}

TEST(WireDecode, ReadsFieldsInAnyOrderAndSkipsUnknownOnes) {
  // An Order with an unknown field of every wire type between known ones.
  std::string fixed32 = key(99, 5) + std::string(4, '\x01');
  std::string fixed64 = key(98, 1) + std::string(8, '\x02');
  // Wire types 3 and 4 open and close the group. The field 1 inside belongs to the group and has
  // to be skipped with it, not read as the order's own field 1.
  std::string group = key(97, 3) + varint_field(1, 5) + key(97, 4);
  // The known fields come as 6, 4, 8, 1, each separated from the next by unknown ones, so a wrong
  // skip length would spoil whatever follows.
  const std::string order = len_field(6, "00700") + varint_field(100, 7) + fixed32 + varint_field(4, 42) + fixed64 +
                            len_field(96, "new") + group + double_field(8, 100.5) + varint_field(1, 1);
  const std::string body = varint_field(1, 0) + len_field(4, len_field(2, order));
  auto push = decode_message<pb::trd_update_order::Response>(body);
  ASSERT_TRUE(push) << push.error().display();
  const auto& o = push->s2c().order();
  EXPECT_EQ(o.code(), "00700");
  EXPECT_EQ(o.order_id(), 42u);
  EXPECT_EQ(o.qty(), 100.5);
  EXPECT_EQ(o.trd_side(), 1);
}

TEST(WireDecode, LastScalarWinsRecordsMergeListsAppend) {
  const std::string first = len_field(1, "2024-01-01") + double_field(6, 1.0);
  const std::string kline_a = first + double_field(6, 2.0);
  // The s2c record holds a security with only a market, a K-line, a security with only a code, and
  // another K-line. The halves of the security must join, while the K-lines stay two entries. In
  // the first K-line the price 1.0 is followed by 2.0, which wins.
  const std::string body = varint_field(1, 0) +
                           len_field(4, len_field(1, varint_field(1, 1)) + len_field(3, kline_a) +
                                            len_field(1, len_field(2, "00700")) + len_field(3, first));
  auto reply = decode_message<pb::qot_request_history_kl::Response>(body);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(reply->s2c().kl_list_size(), 2);
  EXPECT_EQ(reply->s2c().kl_list(0).close_price(), 2.0);
  EXPECT_EQ(reply->s2c().security().market(), 1) << "the two security records are merged";
  EXPECT_EQ(reply->s2c().security().code(), "00700");
}

TEST(WireDecode, RepeatedNumbersReadPackedAndUnpacked) {
  // Packed means one length-delimited record with the bare numbers in it; unpacked repeats the key
  // before each number. Joined, they must read as 5, 2^64 - 1, 6, 7, which is why indexes 1 and 3
  // are checked below.
  const std::string packed = len_field(1, varint(5) + varint(18446744073709551615ull));
  const std::string unpacked = varint_field(1, 6) + varint_field(1, 7);
  auto request = decode_message<pb::trd_sub_acc_push::C2s>(packed + unpacked);
  ASSERT_TRUE(request) << request.error().display();
  ASSERT_EQ(request->acc_id_list_size(), 4);
  EXPECT_EQ(request->acc_id_list(1), 18446744073709551615ull);
  EXPECT_EQ(request->acc_id_list(3), 7u);
}

// Absent fields are no error. A missing ret_type reads as -400, so an empty reply cannot pass for
// one that reports 0.
TEST(WireDecode, AnEmptyBodyHoldsTheDefaults) {
  auto reply = decode_message<pb::qot_request_history_kl::Response>("");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ret_type(), -400);
  EXPECT_FALSE(reply->has_s2c());
}

TEST(WireDecode, FailuresNameTheRecordsInnermostFirst) {
  struct Case {
    const char* name;
    std::string body;
    std::string description;
  };
  const std::string prefix = "failed to decode Protobuf message: ";
  // The path starts at the field that failed and ends at the outermost record, and the cause
  // follows it.
  const std::string in_kline = "KLine.close_price: S2c.kl_list: Response.s2c: ";
  std::string deep;
  // The bodies break one rule each. 15 is field 1 with wire type 7 (1 * 8 + 7). The length 50 is
  // followed by one byte, and the double has three of its eight. Ten bytes are the most a 64-bit
  // varint can take. C3 opens a two-byte UTF-8 sequence that 28 cannot continue. Failures in the
  // key itself name no record, since no field is known yet.
  const Case cases[] = {
      {"wrong wire type", kl_response(varint_field(6, 1)), prefix + in_kline + "invalid wire type: Varint (expected I64)"},
      {"truncated double", kl_response(key(6, 1) + "abc"), prefix + in_kline + "buffer underflow"},
      {"length past the end", varint_field(1, 0) + key(4, 2) + varint(50) + "x",
       prefix + "Response.s2c: buffer underflow"},
      {"broken varint", varint_field(1, 0) + key(3, 0) + "\xff\xff", prefix + "Response.err_code: invalid varint"},
      {"eleven-byte varint", key(1, 0) + std::string(10, '\xff') + "\x01",
       prefix + "Response.ret_type: invalid varint"},
      {"tag 0", varint(0), prefix + "invalid tag value: 0"},
      {"wire type 7", varint(15), prefix + "invalid wire type value: 7"},
      {"stray end of group", key(50, 4), prefix + "unexpected end group tag"},
      {"not UTF-8", kl_response(len_field(1, "\xc3\x28")),
       prefix + "KLine.time: S2c.kl_list: Response.s2c: invalid string value: data is not UTF-8 encoded"},
      {"text as a number", len_field(1, "x"), prefix + "Response.ret_type: invalid wire type: Len (expected Varint)"},
  };
  for (const Case& c : cases) {
    auto reply = decode_message<pb::qot_request_history_kl::Response>(c.body);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().kind(), futu_opend::ErrorKind::Decode) << c.name;
    EXPECT_EQ(reply.error().text(), c.description) << c.name;
  }
}

TEST(WireDecode, QuantityAsAVarintFailsTheWholeMessage) {
  // Field 8 is a double, so a varint there is refused, not converted, and the valid ret_type
  // before it does not save the message. display() puts the kind of error in front of what text()
  // gives.
  const std::string body = varint_field(1, 0) + len_field(4, len_field(2, varint_field(8, 100)));
  auto push = decode_message<pb::trd_update_order::Response>(body);
  ASSERT_FALSE(push);
  EXPECT_EQ(push.error().display(),
            "Protobuf decode error: failed to decode Protobuf message: Order.qty: S2c.order: Response.s2c: invalid wire "
            "type: Varint (expected I64)");
}

TEST(WireDecode, UnknownGroupsNestOnlySoDeep) {
  std::string body;
  // The 150 groups are all closed properly, so depth alone is the reason for the refusal.
  for (int i = 0; i < 150; ++i) body += key(60, 3);
  for (int i = 0; i < 150; ++i) body += key(60, 4);
  auto reply = decode_message<pb::trd_sub_acc_push::Response>(body);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "failed to decode Protobuf message: recursion limit reached");
  // Two levels are within the limit. The 2 inside is skipped with its group, and the 0 read after
  // it shows that decoding went on at the right byte, as an absent ret_type would be -400.
  std::string shallow = key(60, 3) + key(61, 3) + varint_field(1, 2) + key(61, 4) + key(60, 4) + varint_field(1, 0);
  auto fine = decode_message<pb::trd_sub_acc_push::Response>(shallow);
  ASSERT_TRUE(fine) << fine.error().display();
  EXPECT_EQ(fine->ret_type(), 0);
  // A group must be closed by its own field number; 61 cannot close 60.
  std::string mismatched = key(60, 3) + key(61, 4);
  EXPECT_EQ(decode_message<pb::trd_sub_acc_push::Response>(mismatched).error().text(),
            "failed to decode Protobuf message: unexpected end group tag");
}

TEST(Encode, WritesRequiredFieldsEvenWhenZero) {
  pb::trd_common::TrdHeader header;
  header.set_trd_env(0);
  header.set_acc_id(281756);
  header.set_trd_market(1);
  // A field that was set to zero is still written, here as the bytes 08 00. Leaving it out would
  // make it look absent to the receiver.
  EXPECT_EQ(encode_message(header), varint_field(1, 0) + varint_field(2, 281756) + varint_field(3, 1));

  pb::qot_common::Security security;
  security.set_market(0);
  // An empty string that was set is written as its key and a length of 0.
  security.set_code("");
  EXPECT_EQ(encode_message(security), varint_field(1, 0) + len_field(2, ""));
}

TEST(Encode, WritesRepeatedNumbersUnpackedAndRoundTrips) {
  pb::trd_sub_acc_push::Request request;
  // 2^53 + 1 is the first whole number a double cannot hold, so an account id that passed through
  // floating point on the way would come back changed.
  request.mutable_c2s()->add_acc_id_list(9007199254740993ull);
  request.mutable_c2s()->add_acc_id_list(2);
  const std::string bytes = encode_message(request);
  EXPECT_EQ(bytes, len_field(1, varint_field(1, 9007199254740993ull) + varint_field(1, 2)));
  auto back = decode_message<pb::trd_sub_acc_push::Request>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->c2s().acc_id_list(0), 9007199254740993ull);
}

}  // namespace
