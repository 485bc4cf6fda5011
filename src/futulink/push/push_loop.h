#pragma once
// The push loop: every push of the current connection, taken from the
// supervisor's forwarding channel one at a time in arrival order, becomes
// one document on the topic of its kind (all through publish_json):
//   3005 futu:quote:basic  3007 futu:quote:kl  3009 futu:quote:rt
//   3011 futu:quote:ticker  3013 futu:quote:orderbook
//   2208 futu:trade:order  2218 futu:trade:fill
//     {"ok": ret_type is 0 (absent: -400), "proto_id", "serial_no", "data":
//      the Response's JSON form}, or when the body does not decode
//     {"ok":false, "proto_id", "serial_no", "error": "decode {NAME} failed: {e}"}
//   1003 futu:notify, any other id futu:push
//     {"proto_id", "serial_no", "body_len"} (the body is not published)
// An order push with a remark and a fill push whose status is neither 1 nor
// 2 first feed the engines (push_hooks.h), under each registry's lock in
// turn (never both), then, with no lock held, drive_bracket_actions with the
// actions (engine_tasks.h); a failed engine operation publishes a notice on
// "futu:timed" or "futu:bracket". The next push is taken only after all of
// that, so documents keep the pushes' order. For one order push: the timed
// notice, the bracket step's publications, then the order; for a fill: the
// bracket step's, then the fill.
#include <boost/asio/awaitable.hpp>

#include "futu_opend/client.h"
#include "futulink/publish.h"
#include "futulink/shared_state.h"

namespace futulink::push {

struct PushLoopParts {
  PublishSender publisher;
  futu_opend::PushReceiver forwarded;
  SharedClientHandle client;
  BracketRegistryHandle brackets;
  TimedRegistryHandle timed;
};

boost::asio::awaitable<void> run_push_loop(PushLoopParts parts);

// One push, as the loop handles it.
boost::asio::awaitable<void> handle_push(PushLoopParts& parts, const futu_opend::PushEvent& push);

}  // namespace futulink::push
