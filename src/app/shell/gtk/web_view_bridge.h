#pragma once
// WebViewBridge: how a page of the web view reaches the dispatcher, with no
// socket. Two scripts go into every frame of every page:
//
//   page_script (the page's own world) defines window.__QUENLOR__:
//     invoke(cmd, args)  a promise, resolved with the reply's value or
//                        rejected with its error
//     listen(event, fn)  fn({event, payload}) on each event to the views;
//                        returns the function that stops it
//     emit(event, payload), log(level, message)   promises of null
//   bridge_script (an isolated world of its own, "quenlor", out of the
//     page's reach) carries each of them to the script message handler
//     "quenlor", registered in that world only, adding whether it comes
//     from the top frame and the frame's address, which the page cannot
//     forge; the reply comes back on the engine's own promise.
//
// The two worlds meet through DOM events of the frame's document carrying
// JSON text ("quenlor:send" with {id, message}, "quenlor:answer" with
// {id, type, value|error}).
//
// What reaches the handler (read_bridge_message): the view's message
// objects (view_messages.h) with "top" (bool) and "url" (text). Only the
// top frame of a page of "quenlor://app/" may send (sender_allowed: the
// frame's address and the view's); every other sender is rejected with
// "IPC is only available to the application's pages".
//
// Events go into the page's world by evaluating event_script, which calls
// every listener of the event.
//
// No GTK here: the window layer registers the scripts and the handler.

#include <cstddef>
#include <string>
#include <string_view>

#include "app/shell/view_messages.h"

namespace quenlor::app {

inline constexpr std::string_view kBridgeWorld = "quenlor";
inline constexpr std::string_view kBridgeHandler = "quenlor";
inline constexpr std::string_view kNotAppPageText = "IPC is only available to the application's pages";
// A message longer than this is refused before it is read.
inline constexpr std::size_t kMaxBridgeMessageBytes = 16u << 20;

struct BridgeMessage {
  ViewMessage message;
  bool top_frame = false;
  std::string url;
};

// The handler's message text; AppError with the reason when it does not
// read (not JSON, not an object, too long, or as read_view_message).
BridgeMessage read_bridge_message(std::string_view text);

// Whether the message may reach the application: from the top frame, whose
// address and the view's both are pages of "quenlor://app/".
bool sender_allowed(const BridgeMessage& message, std::string_view view_uri);

// The handler's answer: {"type":"resolve","value":V} or
// {"type":"reject","error":E}.
std::string bridge_reply_text(bool ok, const codec::JsonValue& value);

// The script that hands one event to the page's listeners.
std::string event_script(std::string_view event, const codec::JsonValue& payload);

std::string_view page_script();
std::string_view bridge_script();

}  // namespace quenlor::app
