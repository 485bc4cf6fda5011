/*
 * Builds the connection-level requests and runs each as one exchange on a client. The coroutines
 * send what a builder made, pass a failed exchange on as its error, and otherwise let check_reply
 * choose between payload and error. The handshake alone also changes the client, by storing the
 * connection id.
 */
#include "futu_opend/api/init.h"

#include "futu_opend/messages.h"

namespace futu_opend::api {

namespace asio = boost::asio;

InitConnectConfig make_init_connect_config(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  InitConnectConfig config;
  // An attempt made 1700000000123 ms after the epoch is named "quenlor-1700000000123".
  config.client_id = "quenlor-" + std::to_string(ms);
  return config;
}

pb::init_connect::Request init_connect_request(const InitConnectConfig& config) {
  pb::init_connect::Request request;
  auto& c2s = *request.mutable_c2s();
  c2s.set_client_ver(config.client_ver);
  c2s.set_client_id(config.client_id);
  c2s.set_recv_notify(config.recv_notify);
  c2s.set_programming_language(std::string(kProgrammingLanguage));
  return request;
}

pb::keep_alive::Request keep_alive_request(std::chrono::system_clock::time_point now) {
  pb::keep_alive::Request request;
  // Whole seconds, rounded down: 12.9 s is sent as 12.
  request.mutable_c2s()->set_time(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
  return request;
}

pb::get_global_state::Request get_global_state_request(std::uint64_t user_id) {
  pb::get_global_state::Request request;
  request.mutable_c2s()->set_user_id(user_id);
  return request;
}

// Client and config are taken by value, so the coroutine's frame owns them while it is suspended.
asio::awaitable<Result<pb::init_connect::S2c>> init_connect(FutuClient client, InitConnectConfig config) {
  auto reply = co_await client.request<pb::init_connect::Response>(proto_id::kInitConnect, init_connect_request(config));
  // The exchange itself failed; a reply that arrived but reports a failure is left to check_reply.
  if (!reply) co_return std::move(reply).error();
  auto checked = check_reply(*reply, "InitConnect");
  // Stored only from a checked reply, so a refused handshake leaves the client's earlier id in
  // place.
  if (checked) client.set_conn_id(checked->conn_id());
  co_return checked;
}

asio::awaitable<Result<pb::keep_alive::S2c>> keep_alive(FutuClient client,
                                                        std::chrono::system_clock::time_point now) {
  auto reply = co_await client.request<pb::keep_alive::Response>(proto_id::kKeepAlive, keep_alive_request(now));
  if (!reply) co_return std::move(reply).error();
  co_return check_reply(*reply, "KeepAlive");
}

asio::awaitable<Result<pb::get_global_state::S2c>> get_global_state(FutuClient client, std::uint64_t user_id) {
  auto reply =
      co_await client.request<pb::get_global_state::Response>(proto_id::kGetGlobalState, get_global_state_request(user_id));
  if (!reply) co_return std::move(reply).error();
  co_return check_reply(*reply, "GetGlobalState");
}

}  // namespace futu_opend::api
