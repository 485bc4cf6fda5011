/*
 * Carries calls from a page to the native handler, and replies and events back, all as JSON text.
 * The page script numbers a call and passes it to the bridge script, which adds the frame's
 * details and posts it. On the native side read_bridge_message parses that text, sender_allowed
 * judges the added details, and bridge_reply_text shapes the answer that settles the page's
 * promise. Events skip this round trip: event_script yields a statement that calls the page script
 * directly. The C++ functions keep no state; open calls live in the page script's pending map.
 */
#include "app/shell/gtk/web_view_bridge.h"

#include "app/shell/app_error.h"
#include "app/shell/gtk/app_scheme.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::app {
namespace bridge_detail {

std::string json_text(const codec::JsonValue& value) {
  std::string text;
  codec::JsonTextWriter writer(text);
  writer.json_value(value);
  return text;
}

// A call enters pending before its event is dispatched, because dispatchEvent runs listeners
// synchronously and the bridge may answer before it returns. The number advances only once the
// message has serialised, so a cyclic argument rejects without using one. Each listen wraps fn in
// a fresh entry: the same function registered twice is called twice, and each returned function
// stops its own registration. __deliver walks a copy of the set, so listeners may come and go
// during delivery, and it must be defined before Object.freeze closes the object.
constexpr std::string_view kPageScript = R"JS((() => {
  if (window.__QUENLOR__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  const send = (message) => new Promise((resolve, reject) => {
    let detail;
    try {
      detail = JSON.stringify({ id: next, message });
    } catch (error) {
      reject(String(error));
      return;
    }
    pending.set(next++, { resolve, reject });
    document.dispatchEvent(new CustomEvent('quenlor:send', { detail }));
  });
  document.addEventListener('quenlor:answer', (e) => {
    let answer;
    try { answer = JSON.parse(e.detail); } catch (error) { return; }
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    if (answer.type === 'resolve') waiting.resolve(answer.value); else waiting.reject(answer.error);
  });
  const api = {
    invoke: (cmd, args) => send({ type: 'invoke', cmd, args: args === undefined ? {} : args }),
    listen: (event, fn) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = { fn };
      listeners.get(event).add(entry);
      return () => { const set = listeners.get(event); if (set) set.delete(entry); };
    },
    emit: (event, payload) => send({ type: 'emit', event, payload: payload === undefined ? null : payload }),
    log: (level, message) => send({ type: 'log', level, message: String(message) }),
  };
  Object.defineProperty(api, '__deliver', {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return;
      for (const entry of [...set]) {
        try { entry.fn({ event, payload }); } catch (error) { console.error(error); }
      }
    },
  });
  Object.defineProperty(window, '__QUENLOR__', { value: Object.freeze(api), enumerable: true });
})();
)JS";

// The order in Object.assign matters: top and url come last and overwrite members of the same name
// sent by the page, so a subframe's {type:'log', top:true} still arrives with top false. The
// call's id stays on this side and is put on the parsed reply.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const top = window === window.top;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quenlor;
  document.addEventListener('quenlor:send', (e) => {
    let call;
    try { call = JSON.parse(e.detail); } catch (error) { return; }
    if (typeof call !== 'object' || call === null || typeof call.message !== 'object' || call.message === null) return;
    const answer = (text) => {
      let reply;
      try { reply = JSON.parse(text); } catch (error) { reply = { type: 'reject', error: 'the reply does not read' }; }
      reply.id = call.id;
      document.dispatchEvent(new CustomEvent('quenlor:answer', { detail: JSON.stringify(reply) }));
    };
    if (!handler) {
      answer(JSON.stringify({ type: 'reject', error: 'IPC is only available to the application\'s pages' }));
      return;
    }
    const message = Object.assign({}, call.message, { top, url: String(location.href) });
    handler.postMessage(JSON.stringify(message)).then(answer, (error) => {
      answer(JSON.stringify({ type: 'reject', error: String((error && error.message) || error) }));
    });
  });
})();
)JS";

}  // namespace bridge_detail

BridgeMessage read_bridge_message(std::string_view text) {
  // The limit is 16 * 1048576 = 16777216 bytes; a text of exactly that size still passes.
  if (text.size() > kMaxBridgeMessageBytes) {
    throw AppError("a message of " + std::to_string(text.size()) + " bytes is longer than " +
                   std::to_string(kMaxBridgeMessageBytes) + " bytes");
  }
  codec::JsonValue object;
  try {
    object = codec::read_json_text<codec::JsonValue>(text);
  } catch (const codec::CodecError& e) {
    throw AppError(e.what());
  }
  if (!object.is_object()) throw AppError("a message must be a JSON object");
  BridgeMessage out;
  out.message = read_view_message(object);
  const codec::JsonValue* top = view_member(object, "top");
  // A missing or mistyped "top" counts as false and a missing "url" stays empty, so an incomplete
  // message is read but sender_allowed then refuses it.
  out.top_frame = top != nullptr && top->is_boolean() && top->get<bool>();
  const codec::JsonValue* url = view_member(object, "url");
  if (url != nullptr && url->is_string()) out.url = url->get<std::string>();
  return out;
}

bool sender_allowed(const BridgeMessage& message, std::string_view view_uri) {
  return message.top_frame && is_app_uri(message.url) && is_app_uri(view_uri);
}

std::string bridge_reply_text(bool ok, const codec::JsonValue& value) {
  codec::JsonValue reply = codec::JsonValue::object();
  reply["type"] = ok ? "resolve" : "reject";
  reply[ok ? "value" : "error"] = value;
  return bridge_detail::json_text(reply);
}

std::string event_script(std::string_view event, const codec::JsonValue& payload) {
  using bridge_detail::json_text;
  // The leading test makes the script do nothing where the page script has not run. The event name
  // is written as JSON, so quotes in it cannot end the literal early.
  return "window.__QUENLOR__ && window.__QUENLOR__.__deliver(" + json_text(codec::JsonValue(std::string(event))) +
         ", " + json_text(payload) + ");";
}

std::string_view page_script() { return bridge_detail::kPageScript; }
std::string_view bridge_script() { return bridge_detail::kBridgeScript; }

}  // namespace quenlor::app
