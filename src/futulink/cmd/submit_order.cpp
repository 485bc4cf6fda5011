// The order requests' packet ids and the one Trd_PlaceOrder of an order: the
// parts of order_request.h that talk to a client.
#include "futu_opend/messages.h"
#include "futulink/cmd/order_request.h"

namespace futulink::cmd {

futu_opend::pb::common::PacketID next_packet_id(const futu_opend::FutuClient& client) {
  futu_opend::pb::common::PacketID id;
  id.set_conn_id(client.conn_id());
  id.set_serial_no(client.next_serial());
  return id;
}

boost::asio::awaitable<FutuResult<trd_place_order::Response>> submit_place_order(
    const futu_opend::FutuClient& client, const FutuOrderSpec& spec, double qty) {
  co_return co_await submit_place_order(client, spec, qty, next_packet_id(client));
}

boost::asio::awaitable<FutuResult<trd_place_order::Response>> submit_place_order(
    const futu_opend::FutuClient& client, const FutuOrderSpec& spec, double qty,
    futu_opend::pb::common::PacketID packet_id) {
  const trd_place_order::Request request = place_order_request(spec, qty, std::move(packet_id));
  auto response =
      co_await client.request<trd_place_order::Response>(futu_opend::proto_id::kTrdPlaceOrder, request);
  if (!response) co_return FutuError{response.error().display()};
  co_return std::move(*response);
}

}  // namespace futulink::cmd
