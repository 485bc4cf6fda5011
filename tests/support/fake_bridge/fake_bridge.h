#pragma once
// FakeBridge: a scriptable stand-in for a broker bridge process, for tests
// (in process) and for checks by hand (build/fake-bridge). It binds
// 127.0.0.1 only: a ROUTER socket that takes commands and answers each with
// a text acknowledgement (an acknowledgement withheld or delayed blocks no
// other client), and a PUB socket that publishes [topic, payload] messages.
//
// Script (JSON):
//   {"bridge": "tws" | "futu", "first_order_id": 17, "rules": [RULE...], "timeline": [ITEM...],
//    "account": ACCOUNT}
// The bridge names the command schema buffers are verified against and
// printed with (ib_cmd or futu_cmd).
// RULE:
//   "on"            {"dotted.path": value, ...} matched against the command's
//                   text form (flatc's JSON of the buffer: enum identifiers,
//                   stored fields only; the root's command type, "type"
//                   (Futu: "type_"), also when it holds its default),
//                   values compared exactly; or {"invalid": true}
//                   for a buffer that fails verification. No "on": every
//                   command that verifies.
//   "times"         how often the rule serves (default: always)
//   "ack"           the acknowledgement text (default "OK"; "ERR:INVALID_CMD"
//                   for an {"invalid": true} rule), "ack_hex" raw bytes
//   "ack_delay_ms"  wait before acknowledging; "no_ack": true withholds it
//   "publish"       [ITEM...] sent after the acknowledgement
// ITEM: {"topic": T, one of "json" | "text" | "hex", "delay_ms", "repeat",
//        "every_ms"} or {"frames": [{"json"|"text"|"hex": ...}, ...], ...};
//        timeline items take "at_ms" (after start) instead of "delay_ms".
// The first matching rule with times left serves a command; a command no
// rule serves gets "OK" and nothing else. An empty frame gets
// "ERR:EMPTY_CMD", a buffer that does not verify "ERR:INVALID_CMD" (unless a
// rule serves it). In texts and JSON strings ${req_id} and ${order_id} (the
// command's; an order id of 0 takes the next from "first_order_id", one per
// command), ${now_s}, ${now_ms}, ${now_iso} and ${cmd.PATH} (the value at a
// dotted path of the command's text form, e.g. ${cmd.order.order_ref}) are
// replaced; a JSON string that is only a numeric placeholder, or only a
// ${cmd.PATH} of a number or boolean, becomes that value.
//
// Simulated account ("account": {...}): commands no rule serves go to an
// account the bridge keeps for as long as it runs, so that a client started
// again meets what an earlier one sent.
//   tws   "id" (default "DU1"), "currency" ("USD"), "cash" (100000),
//         "min_tick" (0.01). PlaceOrder (order id 0: the next of
//         "first_order_id") is answered on "ibtws:orders:request"; the order
//         is listed on "ibtws:orders:open" (ReqOpenOrders) with its orderRef
//         until it fills or is cancelled, then on "ibtws:orders:completed".
//         It is "PendingSubmit" for its first "ack_polls" listings (default
//         0), then acknowledged; an order held by transmit false waits for a
//         transmitting child. With "fill_price" (a number, or symbol ->
//         number) an acknowledged order without parent fills in full at that
//         price (executions on ReqExecutions, commission 0, the position and
//         cash booked) and cancels the rest of its OCA group; children rest
//         until cancelled, and go with a cancelled parent. A PlaceOrder with
//         a working order's id changes it. SubAccountUpdates publishes the
//         account on "ibtws:acct:updates"; ReqAccounts, ReqCurrentTime and
//         ReqContractDetails answer on "ibtws:sync".
//   futu  a simulated (paper) account: "id" (281756), "cash". Replies on
//         "futu:sync"; GetAccList lists the account as simulated; PlaceOrder
//         keeps the order under its remark, listed by GetOrderList as
//         working (status 5) until CancelOrder (15); ModifyOrder changes qty
//         and price; GetOrderFillList is refused, as the gateway refuses fill
//         queries of simulated accounts. Orders never fill.
//   both  "drop_replies": {"CommandType": N}: the first N such commands are
//         acknowledged and carried out, but their reply is lost; a list
//         [P, ...] instead names their 1-based places among the commands of
//         that type ({"PlaceOrder": [2]}: only the second order's reply).
//
// Launch token (optional): a request is [command] or [token, command], as
// the real bridges take them (common/bridge_intake). With a token given,
// a token frame that is not it, or a money-moving command without one
// (tws: PlaceOrder, CancelOrder, ReqFuturesMarginPreview; futu:
// UnlockTrade, PlaceOrder, ModifyOrder, CancelOrder, PlaceBracket,
// PlaceTimedMarket, PlaceTimedBracket), is answered "ERR:UNAUTHORIZED" and
// served by no rule; more than two frames "ERR:INVALID_CMD". Without one,
// a token frame is taken and ignored.
//
// Log (optional file): one line per command, {"at_ms": ..., "ack": text or
// null, "command": text form or null}.
//
// Errors: the constructor throws std::runtime_error for a bad script or a
// port that cannot be bound.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlor::testing {

struct FakeBridgeCommand {
  std::int64_t at_ms = 0;
  std::optional<std::string> ack;  // none: withheld
  std::string command;             // compact JSON of the text form, "null" when it has none
};

// The text form of a TWS command buffer (compact JSON of the stored
// fields, enum identifiers), "null" when it does not verify.
std::string tws_command_text(std::string_view bytes);

// The text form of a Futu command buffer (compact JSON of the stored
// fields, enum identifiers), "null" when it does not verify.
std::string futu_command_text(std::string_view bytes);

// A command buffer of the bridge's schema ("tws" or "futu") from its text
// form (flatc's JSON: {"type_":"GetGlobalState","req_id":7}); throws
// std::invalid_argument with the parser's text.
std::string command_from_text(std::string_view bridge, std::string_view text);

class FakeBridge {
 public:
  explicit FakeBridge(std::string_view script_json, std::uint16_t pub_port = 0, std::uint16_t cmd_port = 0,
                      std::optional<std::filesystem::path> log = std::nullopt, std::string launch_token = {});
  ~FakeBridge();
  FakeBridge(const FakeBridge&) = delete;
  FakeBridge& operator=(const FakeBridge&) = delete;

  std::uint16_t pub_port() const noexcept;
  std::uint16_t cmd_port() const noexcept;

  // The commands received so far, in arrival order.
  std::vector<FakeBridgeCommand> commands() const;
  // Waits until `count` commands have arrived; false when `timeout` passed.
  bool wait_for_commands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Publishes one message now (from any thread).
  void publish(std::string topic, std::string payload);
  // Stops serving; the destructor does it too.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlor::testing
