#pragma once
// The connection-level messages: the InitConnect handshake, KeepAlive and
// GetGlobalState, and the reply check that turns a failed Response into an
// Error.
//
// Reply check, for callers that need a reply's payload as the success
// value: ret_type 0 with s2c present is success; ret_type 0 without s2c is
// Protocol "{Message}.Response missing s2c on success"; any other ret_type
// (a reply without one reads as -400) is Api with ret_type, err_code and
// ret_msg, or "unknown" when the reply has no ret_msg.
//
// The handshake's settings are fixed: client_ver 101, client_id "quenlor-"
// and the UTC time in milliseconds when the settings were made (each
// connection attempt makes new ones), recv_notify true, and
// programming_language "cpp"; encryption and push format are left to the
// gateway's defaults (no encryption, protobuf pushes).

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"
#include "futu_opend/proto/get_global_state.pb.h"
#include "futu_opend/proto/init_connect.pb.h"
#include "futu_opend/proto/keep_alive.pb.h"

namespace futu_opend::api {

inline constexpr std::string_view kProgrammingLanguage = "cpp";

struct InitConnectConfig {
  std::int32_t client_ver = 101;
  std::string client_id;
  bool recv_notify = true;
};

// The settings of one connection attempt made at `now`.
InitConnectConfig make_init_connect_config(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

pb::init_connect::Request init_connect_request(const InitConnectConfig& config);
pb::keep_alive::Request keep_alive_request(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
pb::get_global_state::Request get_global_state_request(std::uint64_t user_id = 0);

// The reply check above; `message` names the message in the Protocol text.
template <class Response>
Result<typename std::decay_t<decltype(std::declval<Response>().s2c())>> check_reply(const Response& reply,
                                                                                  std::string_view message) {
  if (reply.ret_type() != 0) {
    return Error::api(reply.ret_type(), reply.has_err_code() ? std::optional<std::int32_t>(reply.err_code()) : std::nullopt,
                      reply.has_ret_msg() ? reply.ret_msg() : std::string("unknown"));
  }
  if (!reply.has_s2c()) return Error::protocol(std::string(message) + ".Response missing s2c on success");
  return reply.s2c();
}

// Sends InitConnect and checks the reply; on success stores the connection
// id in the client.
boost::asio::awaitable<Result<pb::init_connect::S2c>> init_connect(FutuClient client,
                                                                   InitConnectConfig config);

// One KeepAlive carrying the time `now`, checked.
boost::asio::awaitable<Result<pb::keep_alive::S2c>> keep_alive(
    FutuClient client, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// GetGlobalState for `user_id`, checked.
boost::asio::awaitable<Result<pb::get_global_state::S2c>> get_global_state(FutuClient client,
                                                                           std::uint64_t user_id = 0);

}  // namespace futu_opend::api
