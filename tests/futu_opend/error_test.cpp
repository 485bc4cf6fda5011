// The client's errors: display texts, causes, and the reply check.
#include <gtest/gtest.h>

#include "futu_opend/api/init.h"
#include "futu_opend/error.h"

namespace {

using futu_opend::Error;
namespace pb = futu_opend::pb;

// The display text of an API error shows ret_type and the message but leaves out the error code,
// so 1003 does not appear.
TEST(Error, DisplayTexts) {
  const std::pair<Error, std::string> cases[] = {
      {Error::io(std::make_error_code(std::errc::broken_pipe)), "IO error: Broken pipe"},
      {Error::encode("too big"), "Protobuf encode error: too big"},
      {Error::decode("failed to decode Protobuf message: buffer underflow"),
       "Protobuf decode error: failed to decode Protobuf message: buffer underflow"},
      {Error::api(-1, 1003, "unknown"), "Futu API error (retType=-1): unknown"},
      {Error::protocol("KeepAlive.Response missing s2c on success"),
       "Protocol error: KeepAlive.Response missing s2c on success"},
      {Error::connection_closed(), "Connection closed by server"},
      {Error::timeout("await response"), "Timeout: await response"},
      {Error::incomplete(), "Frame incomplete"},
      {Error::invalid_header("reserved bytes not zero"), "Invalid frame header: reserved bytes not zero"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

// For these three kinds the cause is the bare detail, without the prefix that display() puts
// before it. The other kinds return an empty optional.
TEST(Error, OnlyIoEncodeAndDecodeHaveACause) {
  EXPECT_EQ(Error::io(std::make_error_code(std::errc::broken_pipe)).cause(), "Broken pipe");
  EXPECT_EQ(Error::decode("d").cause(), "d");
  EXPECT_EQ(Error::encode("e").cause(), "e");
  EXPECT_FALSE(Error::api(-1, std::nullopt, "x").cause());
  EXPECT_FALSE(Error::timeout("write request").cause());
  EXPECT_FALSE(Error::connection_closed().cause());
}

// Unlike the display text, this form includes err_code, written as none when absent. Quotes inside
// a message are escaped.
TEST(Error, DebugFormNamesTheVariantAndItsFields) {
  EXPECT_EQ(Error::api(-1, 1003, "unknown").debug(), "Api { ret_type: -1, err_code: 1003, message: \"unknown\" }");
  EXPECT_EQ(Error::api(2, std::nullopt, "a \"b\"").debug(), "Api { ret_type: 2, err_code: none, message: \"a \\\"b\\\"\" }");
  EXPECT_EQ(Error::timeout("await response").debug(), "Timeout(\"await response\")");
  EXPECT_EQ(Error::connection_closed().debug(), "ConnectionClosed");
}

// The result code is judged before the payload: a non-zero ret_type is an API error whether or not
// s2c is there, and only a zero ret_type makes a missing s2c a protocol error.
TEST(ReplyCheck, TurnsResultCodesIntoErrors) {
  pb::keep_alive::Response ok;
  ok.set_ret_type(0);
  ok.mutable_s2c()->set_time(5);
  // On success the caller gets the s2c payload itself and not the surrounding response, so time()
  // can be read directly.
  auto success = futu_opend::api::check_reply(ok, "KeepAlive");
  ASSERT_TRUE(success);
  EXPECT_EQ(success->time(), 5);

  pb::keep_alive::Response missing;
  missing.set_ret_type(0);
  auto protocol = futu_opend::api::check_reply(missing, "KeepAlive");
  ASSERT_FALSE(protocol);
  EXPECT_EQ(protocol.error().display(), "Protocol error: KeepAlive.Response missing s2c on success");

  // No ret_msg is set here, so the text falls back to "unknown". The error code is still carried
  // in the error for callers that need it.
  pb::init_connect::Response refused;
  refused.set_ret_type(-1);
  refused.set_err_code(1003);
  auto api = futu_opend::api::check_reply(refused, "InitConnect");
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().display(), "Futu API error (retType=-1): unknown");
  EXPECT_EQ(api.error().err_code(), 1003);

  // The payload is present but empty, and must not turn a reply with ret_type 2 into a success.
  pb::get_global_state::Response failed_with_payload;
  failed_with_payload.set_ret_type(2);
  failed_with_payload.set_ret_msg("busy");
  failed_with_payload.mutable_s2c();
  auto still_api = futu_opend::api::check_reply(failed_with_payload, "GetGlobalState");
  ASSERT_FALSE(still_api);
  EXPECT_EQ(still_api.error().display(), "Futu API error (retType=2): busy");

  pb::keep_alive::Response empty;  // no ret_type at all: the default -400
  auto default_code = futu_opend::api::check_reply(empty, "KeepAlive");
  ASSERT_FALSE(default_code);
  // Because the default is not zero, a reply that never set its ret_type is treated as a failure
  // and cannot pass for a success.
  EXPECT_EQ(default_code.error().ret_type(), -400);
}

}  // namespace
